// GAMES.DAT, PLAYERS.DAT and the event files with any content (seats, turns, cells, counts,
// tags and room numbers out of range, records cut off), driven through the game's operations
// in an order the input chooses, now and then on a disk that fills up. Every operation ends
// normally or, on the full disk, with its runtime error; a game is credited at most once;
// events come out whole, oldest first; no line another caller wrote reaches the screen with a
// control byte in it; and what the files held before stays readable.
#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "door/caller_info.h"
#include "door/program.h"
#include "door/text.h"
#include "fuzz/fuzz_dir.h"
#include "fuzz/fuzz_input.h"
#include "game/board.h"
#include "game/computer.h"
#include "game/events.h"
#include "game/players.h"
#include "game/rooms.h"
#include "game/visit.h"
#include "platform/dos/idle.h"
#include "platform/dos/runtime.h"
#include "platform/dos/testing_faults.h"

namespace {

using flipo_fuzz::Check;
using namespace game;

flipo_fuzz::FuzzDir& Dir() {
  static flipo_fuzz::FuzzDir dir;
  return dir;
}

PlayerBytes g_current{};
PlayerBytes g_spare{};
// What the node has taken out of each mailbox and not handed on yet, as the records were.
std::map<uint16_t, std::deque<std::string>> g_taken;

// A line's colour comes from its tag; a negative tag (only a damaged file has one) may give
// any colour number, which the colour writer sends as no colour or black. What matters here is
// the text.
void WatchLine(int16_t, std::string_view text) {
  for (char c : text) {
    uint8_t b = static_cast<uint8_t>(c);
    Check(b >= 0x20 && b != 0x7F, "a control byte reached the caller's screen");
  }
}

int32_t StoredWins(uint16_t index) {
  std::string players = Dir().Read("PLAYERS.DAT");
  size_t at = size_t{index} * kPlayerRecordSize;
  if (at + kPlayerRecordSize > players.size()) return 0;
  return DecodePlayer(reinterpret_cast<const uint8_t*>(players.data() + at)).GamesWon;
}

// The whole records of an event file, in order.
std::vector<std::string> Records(const std::string& name) {
  std::string bytes = Dir().Read(name);
  std::vector<std::string> out;
  for (size_t at = 0; at + kEventRecordSize <= bytes.size(); at += kEventRecordSize) {
    out.push_back(bytes.substr(at, kEventRecordSize));
  }
  return out;
}

// The records a take keeps: all up to the bound; past it game notices, and a list change when
// none of its kind is kept already.
std::deque<std::string> KeptByTheBound(const std::vector<std::string>& records) {
  std::deque<std::string> kept;
  bool change_kept[2] = {false, false};
  for (const std::string& r : records) {
    auto kind = static_cast<uint8_t>(r[0]);
    bool change = kind == kPlayersChangedEvent || kind == kRoomsChangedEvent;
    bool keep = kept.size() < kMailboxBound || kind == kRoomNoticeEvent ||
                (change && !change_kept[kind - kPlayersChangedEvent]);
    if (!keep) continue;
    if (change) change_kept[kind - kPlayersChangedEvent] = true;
    kept.push_back(r);
  }
  return kept;
}

std::string EventName(uint16_t index) {
  return std::to_string(index) + ".EVT";
}

void Operation(flipo_fuzz::Input& in) {
  uint8_t op = in.U8();
  uint16_t index = in.U8() % 6;
  switch (op % 16) {
    case 0:
      ReadRoom(index);
      break;
    case 1:
      ReadRoom(index);
      CurrentRoom = ListedRoom;
      CurrentRoom.RoomNumber = index;
      WriteRoom();
      break;
    case 2:
      (void)LastRoomIndex();
      (void)FindFreeRoom();
      break;
    case 3: {
      uint16_t claimed = ClaimFreeRoom();
      ReadRoom(claimed);
      Check(ListedRoom.InUse == 1 && ListedRoom.BlackSeat == VacantId &&
                ListedRoom.WhiteSeat == VacantId,
            "a claimed room is not the new room");
      break;
    }
    case 4: {
      int16_t player = static_cast<int16_t>(static_cast<int8_t>(in.U8()));
      if (JoinRoom(index, player) == JoinOutcome::Joined) {
        GameRoom joined = ListedRoom;
        ReadRoom(index);
        Check(ListedRoom == joined && joined.Waiting == 0 &&
                  (joined.BlackSeat == player || joined.WhiteSeat == player),
              "a join that is not in the file");
      }
      break;
    }
    case 5: {  // both seats of a room find the game over
      ReadRoom(index);
      GameRoom seen = ListedRoom;
      int32_t winner = SeatOf(seen, GameResult(seen));
      uint16_t credited = winner >= 0 && winner <= 0xFFFF ? static_cast<uint16_t>(winner) : 0;
      int32_t before = StoredWins(credited);
      int ended = 0;
      for (int seat = 0; seat < 2; ++seat) {
        CurrentRoom = seen;
        CurrentRoom.RoomNumber = index;
        ended += EndGame().ended_here ? 1 : 0;
      }
      Check(ended <= 1, "a game ended twice");
      int32_t gained = StoredWins(credited) - before;
      Check(gained == 0 || gained == 1, "a game credited more than once");
      break;
    }
    case 6: {
      ReadRoom(index);
      CurrentRoom = ListedRoom;
      CurrentRoom.RoomNumber = index;
      GameRoom before = CurrentRoom;
      int16_t i = static_cast<int16_t>(static_cast<int8_t>(in.U8()) % 10);
      int16_t j = static_cast<int16_t>(static_cast<int8_t>(in.U8()) % 10);
      if (!MakeMove(CurrentRoom, i, j)) {
        Check(CurrentRoom == before, "a refused move changed the room");
        PassTurn(CurrentRoom);
      }
      (void)GameResult(CurrentRoom);
      (void)CountDiscs(CurrentRoom.Board);
      WriteRoom();
      break;
    }
    case 7:
      ReadRoom(index);
      CurrentRoom = ListedRoom;
      CurrentRoom.RoomNumber = index;
      ComputerMove();
      break;
    case 8: {  // a caller enters: found or added, then saved
      door::Caller.UserName = in.Bytes(in.U8() % 60);
      const std::string before = Dir().Read("PLAYERS.DAT");
      if (!FindPlayer() && !AddPlayer()) break;  // the file is full: nobody to save
      PlayerRecord me = LoadCurrentPlayer();
      me.Online = in.U8() & 1;
      me.Playing = in.U8() % 3;
      StoreCurrentPlayer(me);
      SaveCurrentPlayer();
      // Only the caller's own record changed, or one new one was added after the old ones.
      const std::string after = Dir().Read("PLAYERS.DAT");
      const size_t old_count = before.size() / kPlayerRecordSize;
      Check(after.size() <= (old_count + 1) * kPlayerRecordSize,
            "the player file grew past one record");
      const std::string wanted =
          door::UpperText(door::Caller.UserName.substr(0, kPlayerNameCapacity));
      for (size_t k = 0; k < old_count; ++k) {
        const std::string was = before.substr(k * kPlayerRecordSize, kPlayerRecordSize);
        if (after.compare(k * kPlayerRecordSize, kPlayerRecordSize, was) == 0) continue;
        Check(door::UpperText(
                  DecodePlayer(reinterpret_cast<const uint8_t*>(was.data())).PlayerName) == wanted,
              "saving the caller wrote over another player's record");
      }
      break;
    }
    case 9:
      ReadPlayer(index);
      if (in.U8() & 1) {
        PlayerRecord spare = LoadSpareRecord();
        spare.GamesWon += 1;
        StoreSpareRecord(spare);
      }
      WritePlayer();
      break;
    case 10: {
      int32_t before = StoredWins(index);
      bool credited = CreditWin(index);
      Check(StoredWins(index) - before == (credited ? 1 : 0), "a credit that is not one win");
      break;
    }
    case 11: {
      std::vector<ScoreEntry> table(1 + in.U8() % 8);
      uint16_t count = FillScoreTable(table.data(), static_cast<uint16_t>(table.size()));
      Check(count <= table.size(), "the score table overflowed");
      if (count > 1) SortScores(table.data(), 1, static_cast<int16_t>(count));
      for (uint16_t k = 1; k < count; ++k) {
        Check(table[k - 1].GamesWon <= table[k].GamesWon, "scores out of order");
      }
      for (uint16_t k = 0; k < count; ++k) Check(ScoreName(table[k]).size() <= 50, "a long name");
      break;
    }
    case 12: {
      std::vector<std::string> before = Records(EventName(index));
      std::string text = in.Bytes(in.U8());
      int32_t tag = static_cast<int32_t>(in.U32());
      uint8_t kind = in.U8() % 7;
      PostEvent(index, kind, 1, 2, tag, text);
      std::vector<std::string> after = Records(EventName(index));
      Check(after.size() == before.size() || after.size() == before.size() + 1,
            "a post added other than one record");
      Check(std::equal(before.begin(), before.end(), after.begin()), "a post changed old events");
      if (after.size() > before.size()) {
        NodeEvent got = DecodeEvent(reinterpret_cast<const uint8_t*>(after.back().data()));
        Check(got.EventText == text.substr(0, 255) && got.EventTag == tag && got.EventKind == kind,
              "a posted event reads back otherwise");
      }
      break;
    }
    case 13:
      BroadcastEvent(in.U8() % 7, 0, 0, in.Bytes(in.U8()));
      break;
    case 14: {
      // The node takes the whole file into its own queue once that queue is empty, and hands
      // the events on from there, oldest first.
      std::vector<std::string> before = Records(EventName(index));
      std::deque<std::string>& taken = g_taken[index];
      const bool refill = taken.empty();
      NodeEvent got = TakeEvent(index);
      std::vector<std::string> after = Records(EventName(index));
      if (refill) {
        Check(after.empty(), "taking the mailbox left events in its file");
        taken = KeptByTheBound(before);
      } else {
        Check(after == before, "taking from the node's queue changed the file");
      }
      if (taken.empty()) {
        Check(got.EventTag == kNoEventTag, "an event from an empty mailbox");
      } else {
        Check(got == DecodeEvent(reinterpret_cast<const uint8_t*>(taken.front().data())),
              "not the oldest event");
        taken.pop_front();
        if (got.EventTag >= 0) {
          int16_t colour = EventColour(got.EventTag);
          Check(colour >= 1 && colour <= 15, "a tag that gives no colour");
        }
      }
      break;
    }
    default: {
      PlayerRecord me = LoadCurrentPlayer();
      me.RecordIndex = index;
      me.Playing = in.U8() % 3;
      StoreCurrentPlayer(me);
      ProcessEvents();
      g_taken[index].clear();
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  flipo_fuzz::Input in(data, size);
  Dir().Clear();
  // Reading the clock counts as a poll of the idle rule, which would make the runs sleep.
  platform::SetIdleRule(false);
  platform::ResetRuntimeForTesting();
  platform::SetFileMode(platform::kOpenReadWriteShared);
  g_current.fill(0);
  g_spare.fill(0);
  door::CurrentPlayer = g_current.data();
  door::SpareRecord = g_spare.data();
  door::Caller = door::CallerInfo{};
  ResetVisit();
  SetEventLineWriter(WatchLine);
  ResetEventsForTesting();
  g_taken.clear();

  const uint8_t present = in.U8();
  if (present & 1) Dir().Write("GAMES.DAT", in.Piece());
  if (present & 2) Dir().Write("PLAYERS.DAT", in.Piece());
  if (present & 4) Dir().Write("0.EVT", in.Piece());
  if (present & 8) Dir().Write("1.EVT", in.Piece());

  while (!in.empty()) {
    uint8_t fault = in.U8();
    bool full_disk = fault >= 0xF0;
    if (full_disk) platform::testing::SetWriteBudget(fault & 0x0F ? (fault & 0x0F) * 40 : 0);
    try {
      Operation(in);
    } catch (const platform::RuntimeFault& error) {
      // Only a disk that fills up may end an operation.
      if (!full_disk) std::fprintf(stderr, "runtime error %u\n", error.code);
      Check(full_disk, "a runtime error without a fault");
    }
    platform::testing::ClearFileFaults();
  }
  SetEventLineWriter(nullptr);
  door::CurrentPlayer = nullptr;
  door::SpareRecord = nullptr;
  return 0;
}

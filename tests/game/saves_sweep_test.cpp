// The saves of rooms and players with every allocation and every write failed in turn: each run
// ends either whole or with the runtime error of its fault, and GAMES.DAT and PLAYERS.DAT hold
// whole records only, each one as it was before or as the whole save leaves it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "door/caller_info.h"
#include "door/program.h"
#include "game/players.h"
#include "game/rooms.h"
#include "platform/dos/runtime.h"
#include "tests/common/fault_sweep.h"
#include "tests/common/game_test_support.h"

namespace game {
namespace {

using flipo_test::Fault;
using testing::GameDirTest;

struct Files {
  std::vector<uint8_t> games;
  std::vector<uint8_t> players;
};

class SavesSweep : public GameDirTest {
 protected:
  // Three players; room 0 a game in play between the first two, room 1 free, room 2 a game
  // that is over (the first player won it).
  void Lay() {
    std::vector<uint8_t> players;
    for (int k = 0; k < 3; ++k) {
      PlayerRecord record;
      record.PlayerName = "PLAYER " + std::to_string(k);
      record.GamesWon = 10 * k;
      record.RecordIndex = static_cast<uint16_t>(k);
      PlayerBytes bytes = EncodePlayer(record);
      players.insert(players.end(), bytes.begin(), bytes.end());
    }
    SetBytes("PLAYERS.DAT", players);
    std::vector<uint8_t> games;
    for (uint16_t k = 0; k < 3; ++k) {
      GameRoom room;
      SetStartPosition(room);
      room.RoomNumber = k;
      if (k != 1) {
        room.BlackSeat = 0;
        room.WhiteSeat = 1;
        room.InUse = 1;
        room.Waiting = 0;
      }
      if (k == 2) {
        room.Board.fill(CellEmpty);
        room.Board[0] = room.Board[1] = CellBlack;
        room.Board[2] = CellWhite;
        room.PassCount = 2;
      }
      RoomBytes bytes = EncodeRoom(room);
      games.insert(games.end(), bytes.begin(), bytes.end());
    }
    SetBytes("GAMES.DAT", games);
    BecomeCaller("PLAYER 1");
    door::Caller.UserName = "NEWCOMER";  // whom AddPlayer adds
  }
  Files Snapshot() const { return {Bytes("GAMES.DAT"), Bytes("PLAYERS.DAT")}; }

  // Each record of `after` is the one of `before` or of `whole` (the save run without a fault);
  // records only `whole` has may be missing, never cut.
  static void ExpectWholeRecords(const std::vector<uint8_t>& before,
                                 const std::vector<uint8_t>& whole,
                                 const std::vector<uint8_t>& after, size_t size, const char* file) {
    ASSERT_EQ(after.size() % size, 0u) << file << " ends in a part record";
    ASSERT_GE(after.size(), before.size()) << file << " lost records";
    for (size_t at = 0; at < after.size(); at += size) {
      auto record = [&](const std::vector<uint8_t>& bytes) {
        return at + size <= bytes.size()
                   ? std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + size)
                   : std::vector<uint8_t>();
      };
      std::vector<uint8_t> now = record(after);
      EXPECT_TRUE(now == record(before) || now == record(whole))
          << file << " record " << at / size << " is torn";
    }
  }
};

struct Save {
  const char* what;
  std::function<void()> prepare;  // before the sweep's fault is armed
  std::function<void()> run;
};

void SetUpChoices() {
  CurrentRoom.BlackSeat = 1;
  CurrentRoom.WhiteSeat = ComputerId;
  CurrentRoom.Waiting = 0;
}

TEST_F(SavesSweep, EveryAllocationAndEveryWriteFailedInTurn) {
  const Save saves[] = {
      {"a free room claimed", [] {}, [] { ClaimFreeRoom(); }},
      // The free room taken and set up first: a node's second claim would let go of a room
      // still in set-up and take it again.
      {"a room claimed at the end",
       [] {
         ClaimFreeRoom();
         SetUpChoices();
         ASSERT_TRUE(FinishRoomSetup());
       },
       [] { ClaimFreeRoom(); }},
      {"the creator's choices written",
       [] {
         ClaimFreeRoom();
         SetUpChoices();
       },
       [] { ASSERT_TRUE(FinishRoomSetup()); }},
      {"a move", [] {},
       [] {
         ReadRoom(0);
         CurrentRoom = ListedRoom;
         CurrentRoom.Board[19] = CellBlack;
         CurrentRoom.Board[27] = CellBlack;
         CurrentRoom.Turn = CellWhite;
         CurrentRoom.MoveCount = 1;
         WriteRoom();
       }},
      {"the end of a game", [] {},
       [] {
         ReadRoom(2);
         CurrentRoom = ListedRoom;
         ASSERT_TRUE(EndGame().ended_here);
       }},
      {"a new player", [] {}, [] { (void)AddPlayer(); }},
      {"the caller's record saved", [] {},
       [] {
         PlayerRecord me = LoadCurrentPlayer();
         me.DayNumber = 3;
         me.Online = 1;
         StoreCurrentPlayer(me);
         SaveCurrentPlayer();
       }},
      {"a win credited", [] {}, [] { ASSERT_TRUE(CreditWin(2)); }},
  };
  for (const Save& save : saves) {
    SCOPED_TRACE(save.what);
    Lay();
    save.prepare();
    const Files before = Snapshot();
    save.run();
    const Files whole = Snapshot();
    ASSERT_TRUE(whole.games != before.games || whole.players != before.players)
        << "the save changes nothing";
    for (Fault fault : {Fault::Allocation, Fault::DiskFull, Fault::OneBadWrite}) {
      flipo_test::FaultSweep sweep(fault);
      while (sweep.Next()) {
        Lay();
        save.prepare();
        uint16_t code = 0;
        sweep.Arm();
        try {
          save.run();
        } catch (const platform::RuntimeFault& error) {
          code = error.code;
        } catch (const std::bad_alloc&) {
          code = platform::kErrHeapOverflow;  // what the outer frame makes of it
        }
        bool failed = sweep.Disarm();
        const Files after = Snapshot();
        if (code != 0) {
          EXPECT_TRUE(failed);
          EXPECT_EQ(code,
                    fault == Fault::Allocation ? platform::kErrHeapOverflow : platform::kDiskFull);
        } else {
          EXPECT_EQ(after.games, whole.games);
          EXPECT_EQ(after.players, whole.players);
        }
        ExpectWholeRecords(before.games, whole.games, after.games, kRoomRecordSize, "GAMES.DAT");
        ExpectWholeRecords(before.players, whole.players, after.players, kPlayerRecordSize,
                           "PLAYERS.DAT");
      }
    }
  }
}

}  // namespace
}  // namespace game

// Nodes are separate processes sharing one game directory. Each test lets several processes do
// the same read-modify-write at once, many times, and checks that no node lost another's data.
// Run with FLIPO_SHARED_MOUNT_A and FLIPO_SHARED_MOUNT_B set (scripts/shared-fs-cluster), half
// the nodes work through each mount, as nodes on two machines sharing the game directory do.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "door/caller_info.h"
#include "game/events.h"
#include "game/players.h"
#include "game/rooms.h"
#include "tests/common/game_test_support.h"

namespace game {
namespace {

using testing::GameDirTest;
using testing::RunProcesses;
using testing::RunProcessesWithResults;
class GameConcurrency : public GameDirTest {
 protected:
  bool OnSharedMounts() const override { return true; }
};

constexpr int kNodes = 8;

TEST_F(GameConcurrency, EveryEventArrivesOnceAndInOrder) {
  // Game notices, which a mailbox keeps past its bound: the senders may outrun the owner, and
  // still none may be lost. Over a network file system fewer events keep the test to seconds.
  const int kPerSender = testing::SecondMountView().empty() ? 500 : 60;
  uint16_t owner = AddRecord("OWNER");
  for (int k = 0; k < kNodes; ++k) AddRecord("SENDER" + std::to_string(k));

  // The owner's node is its own process too, taking events out while the senders post.
  std::vector<int32_t> results;
  int failures = RunProcessesWithResults(
      kNodes + 1,
      [&](int node) -> int32_t {
        if (node < kNodes) {
          for (int n = 0; n < kPerSender; ++n) {
            PostEvent(owner, kRoomNoticeEvent, 0, 0, node, std::to_string(n));
          }
          return 0;
        }
        std::vector<int> next(kNodes, 0);
        int received = 0;
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (received < kNodes * kPerSender && std::chrono::steady_clock::now() < give_up) {
          NodeEvent e = TakeEvent(owner);
          if (e.EventTag == kNoEventTag) continue;
          if (e.EventTag < 0 || e.EventTag >= kNodes) return -1;
          // In order per sender, so a lost or doubled event shows as a gap or a repeat.
          if (e.EventText != std::to_string(next[e.EventTag])) return -2;
          ++next[e.EventTag];
          ++received;
        }
        return received;
      },
      results);
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(results[kNodes], kNodes * kPerSender);
  EXPECT_FALSE(Exists(EventFileName(owner))) << "the last event taken deletes the file";
}

TEST_F(GameConcurrency, TwoNodesTradingTurnsGetEveryNotice) {
  // As two seats of a game do: each notice the one posts is taken by the other, which empties
  // and so deletes its mailbox, and answers with a notice that creates the other's mailbox anew.
  constexpr int kTurns = 150;
  uint16_t seats[2] = {AddRecord("BLACK"), AddRecord("WHITE")};
  std::vector<int32_t> taken;
  ASSERT_EQ(RunProcessesWithResults(
                2,
                [&](int me) -> int32_t {
                  int32_t received = 0;
                  for (int turn = 0; turn < kTurns; ++turn) {
                    if (turn > 0 || me == 1) {
                      auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                      NodeEvent e = TakeEvent(seats[me]);
                      for (; e.EventTag == kNoEventTag; e = TakeEvent(seats[me])) {
                        if (std::chrono::steady_clock::now() > give_up) return received;
                      }
                      if (e.EventText != std::to_string(turn - (me == 0 ? 1 : 0))) return -1;
                      ++received;
                    }
                    PostEvent(seats[1 - me], kRoomNoticeEvent, 0, 0, 0, std::to_string(turn));
                  }
                  return received;
                },
                taken),
            0);
  EXPECT_EQ(taken[0], kTurns - 1);
  EXPECT_EQ(taken[1], kTurns);
}

TEST_F(GameConcurrency, CreditsSurviveTheOwnersSaves) {
  constexpr int kWins = 100;
  uint16_t owner = AddRecord("OWNER");
  int failures = RunProcesses(kNodes + 1, [&](int node) {
    if (node < kNodes) {
      for (int n = 0; n < kWins; ++n) {
        if (node % 2 == 0) {
          if (!CreditWin(owner)) return false;
        } else {
          // The other path a screen may take: read the record, add, write it back.
          ReadPlayer(owner);
          PlayerRecord spare = LoadSpareRecord();
          spare.GamesWon += 1;
          StoreSpareRecord(spare);
          WritePlayer();
        }
      }
      return true;
    }
    door::Caller.UserName = "OWNER";
    if (!FindPlayer()) return false;
    // The owner keeps saving its own fields while the credits come in.
    for (int n = 0; n < 2000; ++n) {
      PlayerRecord me = LoadCurrentPlayer();
      me.LobbyVisits = static_cast<uint16_t>(n);
      me.VisitsToday = static_cast<uint8_t>(n % 200);
      me.DayNumber = 40000 + n;
      me.Online = static_cast<uint8_t>(n % 2);
      StoreCurrentPlayer(me);
      SaveCurrentPlayer();
    }
    return true;
  });
  EXPECT_EQ(failures, 0);
  PlayerRecord stored = StoredPlayer(owner);
  EXPECT_EQ(stored.GamesWon, kNodes * kWins);
  EXPECT_EQ(stored.LobbyVisits, 1999);
  EXPECT_EQ(stored.VisitsToday, 1999 % 200);
  EXPECT_EQ(stored.DayNumber, 41999);
  EXPECT_EQ(stored.Online, 1);
  EXPECT_EQ(stored.PlayerName, "OWNER");
}

TEST_F(GameConcurrency, NodesCreatingRoomsAtOnceGetDifferentRooms) {
  for (int round = 0; round < 50; ++round) {
    std::vector<int32_t> rooms;
    int failures = RunProcessesWithResults(
        kNodes,
        [](int node) -> int32_t {
          uint16_t index = ClaimFreeRoom();
          // The creator takes his seat, as the lobby does once the colour is chosen.
          CurrentRoom.BlackSeat = static_cast<int16_t>(node);
          WriteRoom();
          return index;
        },
        rooms);
    ASSERT_EQ(failures, 0) << "round " << round;
    std::set<int32_t> distinct(rooms.begin(), rooms.end());
    ASSERT_EQ(distinct.size(), static_cast<size_t>(kNodes)) << "round " << round;
    for (int node = 0; node < kNodes; ++node) {
      ReadRoom(static_cast<uint16_t>(rooms[node]));
      ASSERT_EQ(ListedRoom.BlackSeat, node) << "round " << round;
      ASSERT_EQ(ListedRoom.InUse, 1);
    }
    // Free every other room, so that later rounds reuse holes as well as append.
    for (int32_t index = 0; index <= LastRoomIndex(); index += 2) {
      ReadRoom(static_cast<uint16_t>(index));
      CurrentRoom = ListedRoom;
      ClearRoom(CurrentRoom);
      WriteRoom();
    }
  }
}

TEST_F(GameConcurrency, NewCallersAtOnceGetRecordsOfTheirOwn) {
  AddRecord("OLD HAND");
  std::vector<int32_t> indices;
  ASSERT_EQ(RunProcessesWithResults(
                kNodes,
                [](int node) -> int32_t {
                  door::Caller.UserName = "NEWCOMER " + std::to_string(node);
                  if (FindPlayer() || !AddPlayer()) return -1;
                  return LoadCurrentPlayer().RecordIndex;
                },
                indices),
            0);
  ASSERT_EQ(Bytes(kPlayersFile).size(), (kNodes + 1u) * kPlayerRecordSize);
  for (int node = 0; node < kNodes; ++node) {
    ASSERT_GE(indices[node], 1);
    PlayerRecord stored = StoredPlayer(static_cast<uint16_t>(indices[node]));
    EXPECT_EQ(stored.PlayerName, "NEWCOMER " + std::to_string(node));
    EXPECT_EQ(stored.RecordIndex, indices[node]);
  }
}

TEST_F(GameConcurrency, AGameEndsOnceHoweverManyScreensEndIt) {
  uint16_t winner = AddRecord("WINNER");
  uint16_t loser = AddRecord("LOSER");
  for (int round = 0; round < 20; ++round) {
    GameRoom over;
    over.BlackSeat = static_cast<int16_t>(winner);
    over.WhiteSeat = static_cast<int16_t>(loser);
    over.Board[0] = over.Board[1] = CellBlack;
    over.Board[2] = CellWhite;
    over.PassCount = 2;
    over.InUse = 1;
    RoomBytes bytes = EncodeRoom(over);
    SetBytes("GAMES.DAT", std::vector<uint8_t>(bytes.begin(), bytes.end()));
    CurrentRoom = over;
    std::vector<int32_t> ended;
    ASSERT_EQ(RunProcessesWithResults(
                  kNodes, [](int) -> int32_t { return EndGame().ended_here ? 1 : 0; }, ended),
              0);
    int total = 0;
    for (int32_t e : ended) total += e;
    ASSERT_EQ(total, 1) << "round " << round;
    ASSERT_EQ(StoredPlayer(winner).GamesWon, round + 1);
  }
  EXPECT_EQ(StoredPlayer(loser).GamesWon, 0);
}

}  // namespace
}  // namespace game

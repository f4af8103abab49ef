#include "game/computer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "game/events.h"
#include "game/rooms.h"
#include "support/random.h"
#include "tests/common/game_test_support.h"

namespace game {
namespace {

using testing::GameDirTest;

// Black to move with a single legal move, (1,3); white has (1,1)...(1,2) and nothing else.
GameRoom OneMoveRoom() {
  GameRoom room;
  room.Board[CellOffset(1, 1)] = CellBlack;
  room.Board[CellOffset(1, 2)] = CellWhite;
  room.Board[CellOffset(3, 3)] = CellWhite;
  room.Turn = CellBlack;
  return room;
}

TEST(GameComputer, PlaysItsOnlyMove) {
  for (uint32_t seed = 0; seed < 50; ++seed) {
    support::SetRandSeed(seed * 2654435761u);
    GameRoom room = OneMoveRoom();
    EXPECT_EQ(PlayComputerTurn(room), (Square{1, 3}));
    EXPECT_EQ(CellAt(room.Board, 1, 2), CellBlack);
    EXPECT_EQ(room.PassCount, 0);
  }
}

TEST(GameComputer, PassesWithoutAMoveAndEndsAfterTheHumansPass) {
  GameRoom room = OneMoveRoom();
  room.Turn = CellWhite;  // white's discs close nothing
  room.PassCount = 1;     // the human just passed
  EXPECT_EQ(PlayComputerTurn(room), kNoSquare);
  EXPECT_EQ(room.Turn, CellBlack);
  EXPECT_EQ(room.PassCount, 2);
  EXPECT_EQ(room.MoveCount, 1);
  EXPECT_NE(GameResult(room), kGameGoesOn);
}

TEST(GameComputer, ChoosesUniformlyAmongTheLegalMoves) {
  support::SetRandSeed(12345);
  GameRoom start;
  SetStartPosition(start);
  std::map<int, int> chosen;
  const int draws = 8000;
  for (int k = 0; k < draws; ++k) {
    GameRoom room = start;
    Square s = PlayComputerTurn(room);
    ++chosen[s.i * 10 + s.j];
  }
  ASSERT_EQ(chosen.size(), 4u);
  for (auto [square, count] : chosen) {
    EXPECT_NEAR(count, draws / 4, draws / 20) << square;
  }
}

class GameComputerRoom : public GameDirTest {
 protected:
  // Room 2 (shown as room 3): the human in black, the computer in white and to move.
  void SetUpRoom(uint8_t human_online, bool computer_has_a_move) {
    human_ = AddRecord("ALICE", human_online);
    for (uint16_t k = 0; k <= 2; ++k) {
      CurrentRoom = GameRoom{};
      CurrentRoom.RoomNumber = k;
      CurrentRoom.InUse = 1;
      if (k == 2) {
        SetStartPosition(CurrentRoom);
        if (!computer_has_a_move) CurrentRoom.Board = OneMoveRoom().Board;
        CurrentRoom.BlackSeat = static_cast<int16_t>(human_);
        CurrentRoom.WhiteSeat = ComputerId;
        CurrentRoom.Turn = CellWhite;
        CurrentRoom.InUse = 1;
      }
      if (k == 0) SetBytes("GAMES.DAT", {});
      WriteRoom();
    }
  }
  uint16_t human_ = 0;
};

TEST_F(GameComputerRoom, MovesWritesTheRoomAndTellsTheHuman) {
  const bool has_move[] = {true, false};
  // Every level the sysop may choose keeps the same contract.
  for (const char* level : {"", "1", "2", "3"}) {
    setenv("FLIPO_COMPUTER", level, 1);
    for (bool move : has_move) {
      SCOPED_TRACE(std::string("FLIPO_COMPUTER=") + level);
      SetUpRoom(1, move);
      EXPECT_TRUE(ComputerMove());
      ReadRoom(2);
      EXPECT_EQ(ListedRoom, CurrentRoom);
      EXPECT_EQ(ListedRoom.Turn, CellBlack);
      EXPECT_EQ(ListedRoom.PassCount, move ? 0 : 1);
      NodeEvent notice = TakeEvent(human_);
      EXPECT_EQ(notice.EventKind, kRoomNoticeEvent) << (move ? "after a move" : "after a pass");
      EXPECT_EQ(notice.EventTag, 0);
      EXPECT_EQ(notice.EventText, "ALICE it's your turn in room 3.");
      std::filesystem::remove(Path(kPlayersFile));
    }
  }
  unsetenv("FLIPO_COMPUTER");
}

TEST_F(GameComputerRoom, PlaysNothingOnAPositionTheFileNoLongerHolds) {
  SetUpRoom(1, true);
  GameRoom copy = CurrentRoom;
  // The file moved on since this copy: the computer has already answered.
  PlayComputerTurn(CurrentRoom);
  WriteRoom();
  std::vector<uint8_t> before = Bytes("GAMES.DAT");
  CurrentRoom = copy;
  EXPECT_FALSE(ComputerMove());
  EXPECT_EQ(Bytes("GAMES.DAT"), before);
  EXPECT_EQ(CurrentRoom, copy);
  ReadRoom(copy.RoomNumber);
  EXPECT_EQ(ListedRoom.MoveCount, copy.MoveCount + 1) << "the file keeps its own move";
  EXPECT_FALSE(Exists(EventFileName(human_)));
}

TEST_F(GameComputerRoom, WritesNoNoticeForAnAbsentHuman) {
  SetUpRoom(0, true);
  ComputerMove();
  EXPECT_FALSE(Exists(EventFileName(human_)));
}

}  // namespace
}  // namespace game

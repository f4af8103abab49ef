#include "game/board.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace game {
namespace {

// A board drawn as eight rows, row i = 1 first, column j = 1 first: 'B' black, 'W' white,
// '.' empty.
Board Drawn(const std::vector<std::string>& rows) {
  Board board{};
  for (int16_t i = 1; i <= 8; ++i) {
    for (int16_t j = 1; j <= 8; ++j) {
      char c = rows[i - 1][j - 1];
      board[CellOffset(i, j)] = c == 'B' ? CellBlack : c == 'W' ? CellWhite : CellEmpty;
    }
  }
  return board;
}

GameRoom RoomWith(const Board& board, uint8_t turn) {
  GameRoom room;
  room.Board = board;
  room.Turn = turn;
  room.BlackSeat = 4;
  room.WhiteSeat = 9;
  return room;
}

GameRoom StartRoom() {
  GameRoom room;
  SetStartPosition(room);
  return room;
}

TEST(GameBoard, StartPositionGivesBlackExactlyFourMoves) {
  GameRoom room = StartRoom();
  EXPECT_EQ(CellAt(room.Board, 4, 4), CellBlack);
  EXPECT_EQ(CellAt(room.Board, 4, 5), CellWhite);
  EXPECT_EQ(CellAt(room.Board, 5, 4), CellWhite);
  EXPECT_EQ(CellAt(room.Board, 5, 5), CellBlack);
  EXPECT_EQ(room.Turn, CellBlack);
  LegalMoves moves = FindLegalMoves(room.Board, CellBlack);
  std::vector<Square> found(moves.squares.begin(), moves.squares.begin() + moves.count);
  EXPECT_EQ(found, (std::vector<Square>{{3, 5}, {4, 6}, {5, 3}, {6, 4}}));
}

TEST(GameBoard, ScanLineFindsOnlyClosedLines) {
  Board board = Drawn({
      "WWB.....",
      "........",
      "..WW....",
      "........",
      ".....WWW",
      "........",
      "........",
      "........",
  });
  struct Case {
    const char* what;
    int16_t i, j, di, dj;
    Square end;
  } cases[] = {
      {"white, white, black", 1, 0, 0, 1, {1, 3}},
      {"own disc next to the start", 1, 4, 0, -1, {0, 0}},
      {"opponent's discs run into an empty cell", 3, 2, 0, 1, {0, 0}},
      {"opponent's discs run into the edge", 5, 5, 0, 1, {0, 0}},
      {"nothing there", 8, 8, -1, -1, {0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScanLine(board, c.i, c.j, c.di, c.dj, CellBlack, CellWhite), c.end) << c.what;
  }
}

TEST(GameBoard, IllegalSquaresLeaveTheRoomAlone) {
  GameRoom start = StartRoom();
  const Square squares[] = {{4, 4}, {1, 1}, {3, 4}, {0, 5}, {9, 1}, {5, 0}};
  for (Square s : squares) {
    GameRoom room = start;
    EXPECT_FALSE(MakeMove(room, s.i, s.j)) << s.i << "," << s.j;
    EXPECT_EQ(room, start);
  }
}

TEST(GameBoard, OneMoveTurnsEveryCapturedLine) {
  // Black at (4,4) closes seven lines at once; the line downwards ends in an empty cell and
  // stays white.
  GameRoom room = RoomWith(Drawn({
                               "B..B..B.",
                               ".W.W.W..",
                               "..WWW...",
                               "BWW.WWWB",
                               "..WWW...",
                               ".W.W.W..",
                               "B..W..B.",
                               "........",
                           }),
                           CellBlack);
  ASSERT_TRUE(MakeMove(room, 4, 4));
  EXPECT_EQ(room.Board, Drawn({
                            "B..B..B.",
                            ".B.B.B..",
                            "..BBB...",
                            "BBBBBBBB",
                            "..BWB...",
                            ".B.W.B..",
                            "B..W..B.",
                            "........",
                        }));
  EXPECT_EQ(room.Turn, CellWhite);
  EXPECT_EQ(room.MoveCount, 1);
}

TEST(GameBoard, PassMovePassGoesOnAndTwoPassesEnd) {
  GameRoom room = StartRoom();
  PassTurn(room);
  EXPECT_EQ(room.Turn, CellWhite);
  EXPECT_EQ(room.PassCount, 1);
  ASSERT_TRUE(MakeMove(room, 3, 4));
  EXPECT_EQ(room.PassCount, 0);
  PassTurn(room);
  EXPECT_EQ(room.MoveCount, 3);
  EXPECT_EQ(GameResult(room), kGameGoesOn);
  PassTurn(room);
  // Two passes in a row end it with cells left: white holds 4 discs, black 1.
  EXPECT_EQ(GameResult(room), CellWhite);
}

TEST(GameBoard, GameEnds) {
  const std::string b8(8, 'B');
  const std::string w8(8, 'W');
  const std::string e8(8, '.');
  struct Case {
    const char* what;
    std::vector<std::string> rows;
    uint8_t pass_count;
    int16_t result;
  } cases[] = {
      {"one pass only", {"BB......", "W.......", e8, e8, e8, e8, e8, e8}, 1, kGameGoesOn},
      {"two passes, black ahead", {"BB......", "W.......", e8, e8, e8, e8, e8, e8}, 2, CellBlack},
      {"two passes, level", {"BW......", e8, e8, e8, e8, e8, e8, e8}, 2, kDraw},
      {"no white disc left", {"BBB.....", e8, e8, e8, e8, e8, e8, e8}, 0, CellBlack},
      {"no black disc left", {"W.......", e8, e8, e8, e8, e8, e8, e8}, 0, CellWhite},
      {"full board 32-32", {b8, w8, b8, w8, b8, w8, b8, w8}, 0, kDraw},
      {"full board 39-25", {b8, w8, b8, w8, b8, w8, b8, "WBBBBBBB"}, 0, CellBlack},
  };
  for (const Case& c : cases) {
    GameRoom room = RoomWith(Drawn(c.rows), CellBlack);
    room.PassCount = c.pass_count;
    EXPECT_EQ(GameResult(room), c.result) << c.what;
  }
}

TEST(GameBoard, TakingTheLastDiscEndsTheGameAtOnce) {
  const std::string e8(8, '.');
  GameRoom room = RoomWith(Drawn({"BW......", e8, e8, e8, e8, e8, e8, e8}), CellBlack);
  ASSERT_TRUE(MakeMove(room, 1, 3));
  EXPECT_EQ(GameResult(room), CellBlack);
}

TEST(GameBoard, SeatOfColours) {
  GameRoom room;
  room.BlackSeat = 7;
  room.WhiteSeat = ComputerId;
  EXPECT_EQ(SeatOf(room, 1), 7);
  EXPECT_EQ(SeatOf(room, 2), ComputerId);
  EXPECT_EQ(SeatOf(room, 3), -10);
  EXPECT_EQ(SeatOf(room, 0), -10);
}

}  // namespace
}  // namespace game

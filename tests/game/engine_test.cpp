#include "game/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "game/computer.h"
#include "support/random.h"

namespace game {
namespace {

// A board from eight rows of "X" (black), "O" (white) and "." (empty), row i = 1 first.
Board BoardOf(const std::string& rows) {
  Board board{};
  std::size_t k = 0;
  for (char c : rows) {
    if (c == ' ') continue;
    board[k++] = c == 'X' ? CellBlack : c == 'O' ? CellWhite : CellEmpty;
  }
  EXPECT_EQ(k, 64u) << rows;
  return board;
}

// The exact value by the plainest search there is, through the game's own rules: every legal
// move, a pass only without one, the end when neither side can move.
int BruteForce(const GameRoom& room) {
  LegalMoves moves = FindLegalMoves(room.Board, room.Turn);
  if (moves.count == 0) {
    if (FindLegalMoves(room.Board, OtherColour(room.Turn)).count == 0) {
      DiscCount n = CountDiscs(room.Board);
      return room.Turn == CellBlack ? n.black - n.white : n.white - n.black;
    }
    GameRoom passed = room;
    PassTurn(passed);
    return -BruteForce(passed);
  }
  int best = -65;
  for (int16_t k = 0; k < moves.count; ++k) {
    GameRoom next = room;
    MakeMove(next, moves.squares[static_cast<std::size_t>(k)].i,
             moves.squares[static_cast<std::size_t>(k)].j);
    best = std::max(best, -BruteForce(next));
  }
  return best;
}

// A position reached by classic random play from the start with `empties` squares left, or the
// position where that game ended first.
GameRoom RandomPosition(uint32_t seed, int empties) {
  support::SetRandSeed(seed);
  GameRoom room;
  SetStartPosition(room);
  while (CountDiscs(room.Board).empty > empties && GameResult(room) == kGameGoesOn) {
    PlayComputerTurn(room);
  }
  return room;
}

TEST(GameEngine, ReadsTheSysopsLevel) {
  const struct {
    const char* value;
    ComputerLevel level;
  } cases[] = {{nullptr, ComputerLevel::kClassic},   {"", ComputerLevel::kClassic},
               {"classic", ComputerLevel::kClassic}, {"1", ComputerLevel::kPositional},
               {"2", ComputerLevel::kSearching},     {"3", ComputerLevel::kDeep},
               {"4", ComputerLevel::kClassic},       {" 3", ComputerLevel::kClassic}};
  for (const auto& c : cases) {
    EXPECT_EQ(ParseComputerLevel(c.value), c.level) << (c.value ? c.value : "(unset)");
  }
}

// The solver against the brute force on positions of 1 to 10 empty squares, from both sides.
// The table pins each value, so a change in the rules' reading shows as well.
TEST(GameEngine, SolvesEndgamesExactly) {
  const struct {
    uint32_t seed;
    int empties;
    int value;  // for the side to move
  } cases[] = {
      {20, 1, 8},  {30, 1, 16},  {1, 2, 10}, {11, 2, 42},  {2, 3, -14}, {12, 3, -18},  {3, 4, 32},
      {13, 4, 20}, {4, 5, 8},    {14, 5, 6}, {5, 6, -2},   {15, 6, 0},  {6, 7, 30},    {16, 7, -18},
      {7, 8, -16}, {17, 8, -22}, {8, 9, 28}, {18, 9, -26}, {9, 10, 8},  {19, 10, -30},
  };
  for (const auto& c : cases) {
    GameRoom room = RandomPosition(c.seed, c.empties);
    ASSERT_EQ(CountDiscs(room.Board).empty, c.empties) << "seed " << c.seed;
    EXPECT_EQ(BruteForce(room), c.value) << "seed " << c.seed;
    EXPECT_EQ(SolveExact(room.Board, room.Turn), c.value) << "seed " << c.seed;
  }
}

// Whole games of every level against the classic mover: only legal moves, a pass only without
// one, and the games end.
TEST(GameEngine, EveryLevelPlaysOnlyLegalMoves) {
  const ComputerLevel levels[] = {ComputerLevel::kPositional, ComputerLevel::kSearching,
                                  ComputerLevel::kDeep};
  for (ComputerLevel level : levels) {
    for (uint32_t game = 0; game < 4; ++game) {
      support::SetRandSeed(game + 1);
      GameRoom room;
      SetStartPosition(room);
      const uint8_t engine_colour = game % 2 ? CellWhite : CellBlack;
      int turns = 0;
      while (GameResult(room) == kGameGoesOn && turns++ < 130) {
        if (room.Turn != engine_colour) {
          PlayComputerTurn(room);
          continue;
        }
        EngineOptions options{level, game, std::chrono::milliseconds(5)};
        Square move = ChooseMove(room.Board, room.Turn, options);
        if (move == kNoSquare) {
          EXPECT_EQ(FindLegalMoves(room.Board, room.Turn).count, 0);
          PassTurn(room);
        } else {
          ASSERT_TRUE(MakeMove(room, move.i, move.j))
              << "level " << static_cast<int>(level) << " played " << move.i << "," << move.j;
        }
      }
      EXPECT_NE(GameResult(room), kGameGoesOn);
    }
  }
}

TEST(GameEngine, PositionalLevelTakesCornersAndShunsTheirEmptyNeighbours) {
  // Black may take the corner (1,1) through (2,2), or play next to the empty corner (8,8).
  Board corner = BoardOf(
      ". . . . . . . . "
      ". O . . . . . . "
      ". . X . . . . . "
      ". . . X O . . . "
      ". . . O X . . . "
      ". . . . . . . . "
      ". . . . . . O . "
      ". . . . . X . . ");
  // No corner to take, but (2,2) beside the empty (1,1) captures: it is the last choice.
  Board shun = BoardOf(
      ". . . . . . . . "
      ". . . . . . . . "
      ". . O . . . . . "
      ". . . X O . . . "
      ". . . O X . . . "
      ". . . . . . . . "
      ". . . . . . . . "
      ". . . . . . . . ");
  for (uint32_t seed = 0; seed < 20; ++seed) {
    EngineOptions options{ComputerLevel::kPositional, seed, kDeepMoveBudget};
    EXPECT_EQ(ChooseMove(corner, CellBlack, options), (Square{1, 1}));
    ASSERT_TRUE(IsLegalMove(shun, 2, 2, CellBlack));
    Square move = ChooseMove(shun, CellBlack, options);
    EXPECT_TRUE(IsLegalMove(shun, move.i, move.j, CellBlack));
    EXPECT_NE(move, (Square{2, 2}));
  }
}

TEST(GameEngine, DeepLevelPlaysTheWinningEndgameMove) {
  // Positions where the solver's answer decides: the deep level's move keeps the best value. The
  // budget is generous so that a slow build still solves rather than falls back to its search.
  for (uint32_t seed = 1; seed <= 30; ++seed) {
    GameRoom room = RandomPosition(seed, 9);
    if (GameResult(room) != kGameGoesOn) continue;
    Square move =
        ChooseMove(room.Board, room.Turn, {ComputerLevel::kDeep, seed, std::chrono::seconds(20)});
    if (move == kNoSquare) continue;
    GameRoom after = room;
    ASSERT_TRUE(MakeMove(after, move.i, move.j));
    EXPECT_EQ(-SolveExact(after.Board, after.Turn), SolveExact(room.Board, room.Turn))
        << "seed " << seed;
  }
}

}  // namespace
}  // namespace game

// The computer's stronger levels, for sysops who want an opponent worth beating: a positional
// one-ply mover, a fixed-depth alpha-beta search and an iterative-deepening search with an exact
// endgame solver. They choose a move from the board alone and keep nothing between calls, so a
// node may die between two moves and the next caller's node plays on from the file.
//
// The classic mover (game/computer.h) stays the default; FLIPO_COMPUTER picks another.
#pragma once

#include <chrono>
#include <cstdint>

#include "game/board.h"

namespace game {

enum class ComputerLevel : uint8_t {
  kClassic = 0,     // a uniform random legal move
  kPositional = 1,  // one ply, a table of square values that knows empty corners
  kSearching = 2,   // alpha-beta a few plies deep on mobility, corners and stable discs
  kDeep = 3,        // iterative deepening within a time budget, the last empties solved exactly
};

// FLIPO_COMPUTER: "classic", "1", "2" or "3"; unset, empty or anything else is classic.
ComputerLevel ComputerLevelSetting();
// The same reading of one value, for tests.
ComputerLevel ParseComputerLevel(const char* value);

// How long level 3 may think about one move. The search stops early at any depth to keep it.
inline constexpr std::chrono::milliseconds kDeepMoveBudget{100};
// Empty squares at which level 3 tries to solve the rest of the game exactly.
inline constexpr int kExactSolveEmpties = 14;

struct EngineOptions {
  ComputerLevel level = ComputerLevel::kDeep;
  // Breaks ties between equally good moves, so games against the same level differ.
  uint32_t seed = 0;
  std::chrono::microseconds budget = kDeepMoveBudget;
};

// The move `colour` plays on `board` at the given level, or kNoSquare when it has no legal move.
// Never a move that is not legal. Level kClassic is not handled here (game/computer.h has it);
// asked for it, this plays level 1.
Square ChooseMove(const Board& board, uint8_t colour, const EngineOptions& options);

// With best play by both sides from here, `colour` to move: its final disc count minus the
// other side's (empty squares left at the end count for nobody). Exact; meant for positions with
// few empty squares, as its cost grows quickly with them.
int SolveExact(const Board& board, uint8_t colour);

}  // namespace game

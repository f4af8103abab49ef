// The computer opponent. The classic mover has no evaluation at all: a uniform random choice
// among the legal moves, and a pass when there is none. A sysop may choose a stronger level
// (game/engine.h, FLIPO_COMPUTER); every level plays one move or pass per turn and keeps nothing
// between turns.
#pragma once

#include "game/board.h"
#include "game/engine.h"

namespace game {

// One computer turn on `room` with the program's random numbers as they stand: answers the
// square played, or (0, 0) for a pass.
Square PlayComputerTurn(GameRoom& room);

// The computer's turn in CurrentRoom, whose side to move must be ComputerId, at the sysop's level
// (FLIPO_COMPUTER): the generator is seeded from the time of day, one move or pass is played on the
// room as the file holds it, under its lock, and the human seat gets a kind-5 turn notice (which
// his node only writes while he is online). Only when the file still holds CurrentRoom's position
// with the computer to move; otherwise nothing is played or written, CurrentRoom stays, ListedRoom
// holds the file's record, and the answer is false.
bool ComputerMove();

}  // namespace game

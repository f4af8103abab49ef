// The board and the rules of the game: capturing lines, flipping, moves, passes and the end of
// the game. No file or screen work happens here.
//
// The position only ever exists inside a game room, so the room record is defined with the rules;
// its file is in game/rooms.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace game {

inline constexpr uint8_t CellEmpty = 0;
inline constexpr uint8_t CellBlack = 1;
inline constexpr uint8_t CellWhite = 2;

// Seat values that are not a player's record index.
inline constexpr int16_t ComputerId = -1;
inline constexpr int16_t VacantId = -2;
// What SeatOf answers for anything but a colour; it matches no player, so a draw credits nobody.
inline constexpr int32_t kNoSeat = -10;

// Cell (i, j), i and j from 1 to 8, is byte (i - 1) * 8 + (j - 1).
using Board = std::array<uint8_t, 64>;

struct Square {
  int16_t i = 0;
  int16_t j = 0;
  friend bool operator==(const Square&, const Square&) = default;
};
inline constexpr Square kNoSquare{0, 0};

struct Direction {
  int16_t di;
  int16_t dj;
};
// Always walked in this order: flips and the computer's working data follow it.
inline constexpr std::array<Direction, 8> DirectionTable{
    {{0, 1}, {0, -1}, {1, 0}, {-1, 0}, {-1, 1}, {-1, -1}, {1, -1}, {1, 1}}};

struct GameRoom {
  int16_t BlackSeat = 0;
  int16_t WhiteSeat = 0;
  game::Board Board{};
  uint8_t Turn = 0;
  uint16_t RoomNumber = 0;
  uint8_t PassCount = 0;
  uint8_t InUse = 0;
  uint8_t Waiting = 0;
  uint8_t AtBoard = 0;
  uint16_t MoveCount = 0;
  friend bool operator==(const GameRoom&, const GameRoom&) = default;
};

constexpr bool OnBoard(int16_t i, int16_t j) {
  return i >= 1 && i <= 8 && j >= 1 && j <= 8;
}
constexpr int CellOffset(int16_t i, int16_t j) {
  return (i - 1) * 8 + (j - 1);
}
inline uint8_t CellAt(const Board& board, int16_t i, int16_t j) {
  return board[CellOffset(i, j)];
}
// 1 <-> 2; anything else (a damaged record) is taken as white, so black is its opponent.
constexpr uint8_t OtherColour(uint8_t colour) {
  return colour == CellBlack ? CellWhite : CellBlack;
}

// The end square of a capturing line from (i, j) in direction (di, dj), or (0, 0) when that
// direction captures nothing. (i, j) itself is not looked at.
Square ScanLine(const Board& board, int16_t i, int16_t j, int16_t di, int16_t dj, int16_t own,
                int16_t opp);
// Sets (i, j) and every cell stepping towards (ei, ej), both included, to `colour`.
void FlipLine(Board& board, int16_t i, int16_t j, int16_t ei, int16_t ej, int16_t di, int16_t dj,
              uint8_t colour);

// The end squares of the eight directions, in DirectionTable order, for `colour` moving at (i, j).
std::array<Square, 8> CaptureEnds(const Board& board, int16_t i, int16_t j, uint8_t colour);
// An empty cell on the board that closes at least one line for `colour`.
bool IsLegalMove(const Board& board, int16_t i, int16_t j, uint8_t colour);

struct LegalMoves {
  std::array<Square, 64> squares{};
  int16_t count = 0;
};
// Every legal move of `colour`, ordered by i, then j.
LegalMoves FindLegalMoves(const Board& board, uint8_t colour);

// The start position: four discs in the middle, black to move, no passes, no moves.
void SetStartPosition(GameRoom& room);
// Plays (i, j) for the side to move; false, and the room unchanged, when the move is not legal
// (or the side to move is not a colour).
bool MakeMove(GameRoom& room, int16_t i, int16_t j);
// Allowed whether or not the side to move has a move.
void PassTurn(GameRoom& room);

// 1 gives BlackSeat, 2 WhiteSeat, anything else kNoSeat.
int32_t SeatOf(const GameRoom& room, int32_t colour);

struct DiscCount {
  int16_t black = 0;
  int16_t white = 0;
  int16_t empty = 0;
};
DiscCount CountDiscs(const Board& board);

// 0 the game goes on, 1 black has won, 2 white has won, 3 a draw.
inline constexpr int16_t kGameGoesOn = 0;
inline constexpr int16_t kDraw = 3;
int16_t GameResult(const GameRoom& room);

}  // namespace game

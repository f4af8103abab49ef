#include "game/board.h"

namespace game {

Square ScanLine(const Board& board, int16_t i, int16_t j, int16_t di, int16_t dj, int16_t own,
                int16_t opp) {
  int16_t count = 0;
  for (;;) {
    i = static_cast<int16_t>(i + di);
    j = static_cast<int16_t>(j + dj);
    if (!OnBoard(i, j)) return kNoSquare;
    uint8_t cell = CellAt(board, i, j);
    if (cell == opp) {
      ++count;
      continue;
    }
    if (cell == own && count > 0) return Square{i, j};
    return kNoSquare;
  }
}

void FlipLine(Board& board, int16_t i, int16_t j, int16_t ei, int16_t ej, int16_t di, int16_t dj,
              uint8_t colour) {
  // The caller promises the end lies on the line; the board bound keeps a broken promise from
  // writing outside the block.
  for (;;) {
    if (!OnBoard(i, j)) return;
    board[CellOffset(i, j)] = colour;
    if (i == ei && j == ej) return;
    i = static_cast<int16_t>(i + di);
    j = static_cast<int16_t>(j + dj);
  }
}

std::array<Square, 8> CaptureEnds(const Board& board, int16_t i, int16_t j, uint8_t colour) {
  std::array<Square, 8> ends{};
  uint8_t opp = OtherColour(colour);
  for (std::size_t d = 0; d < DirectionTable.size(); ++d) {
    ends[d] = ScanLine(board, i, j, DirectionTable[d].di, DirectionTable[d].dj, colour, opp);
  }
  return ends;
}

namespace {
bool AnyCapture(const std::array<Square, 8>& ends) {
  for (const Square& end : ends) {
    if (end != kNoSquare) return true;
  }
  return false;
}
}  // namespace

bool IsLegalMove(const Board& board, int16_t i, int16_t j, uint8_t colour) {
  if (!OnBoard(i, j) || CellAt(board, i, j) != CellEmpty) return false;
  return AnyCapture(CaptureEnds(board, i, j, colour));
}

LegalMoves FindLegalMoves(const Board& board, uint8_t colour) {
  LegalMoves moves;
  for (int16_t i = 1; i <= 8; ++i) {
    for (int16_t j = 1; j <= 8; ++j) {
      if (IsLegalMove(board, i, j, colour)) moves.squares[moves.count++] = Square{i, j};
    }
  }
  return moves;
}

void SetStartPosition(GameRoom& room) {
  room.Board.fill(CellEmpty);
  room.Board[CellOffset(4, 4)] = CellBlack;
  room.Board[CellOffset(4, 5)] = CellWhite;
  room.Board[CellOffset(5, 4)] = CellWhite;
  room.Board[CellOffset(5, 5)] = CellBlack;
  room.Turn = CellBlack;
  room.PassCount = 0;
  room.MoveCount = 0;
}

bool MakeMove(GameRoom& room, int16_t i, int16_t j) {
  uint8_t colour = room.Turn;
  if (colour != CellBlack && colour != CellWhite) return false;
  if (!OnBoard(i, j) || CellAt(room.Board, i, j) != CellEmpty) return false;
  std::array<Square, 8> ends = CaptureEnds(room.Board, i, j, colour);
  if (!AnyCapture(ends)) return false;
  for (std::size_t d = 0; d < ends.size(); ++d) {
    if (ends[d] == kNoSquare) continue;
    FlipLine(room.Board, i, j, ends[d].i, ends[d].j, DirectionTable[d].di, DirectionTable[d].dj,
             colour);
  }
  room.Turn = OtherColour(colour);
  ++room.MoveCount;
  room.PassCount = 0;
  return true;
}

void PassTurn(GameRoom& room) {
  room.Turn = OtherColour(room.Turn);
  ++room.MoveCount;
  ++room.PassCount;
}

int32_t SeatOf(const GameRoom& room, int32_t colour) {
  if (colour == CellBlack) return room.BlackSeat;
  if (colour == CellWhite) return room.WhiteSeat;
  return kNoSeat;
}

DiscCount CountDiscs(const Board& board) {
  DiscCount count;
  for (uint8_t cell : board) {
    if (cell == CellBlack) {
      ++count.black;
    } else if (cell == CellWhite) {
      ++count.white;
    } else if (cell == CellEmpty) {
      ++count.empty;
    }
  }
  return count;
}

int16_t GameResult(const GameRoom& room) {
  DiscCount n = CountDiscs(room.Board);
  if (room.PassCount <= 1 && n.black > 0 && n.white > 0 && n.empty > 0) return kGameGoesOn;
  if (n.black > n.white) return CellBlack;
  if (n.white > n.black) return CellWhite;
  return kDraw;
}

}  // namespace game

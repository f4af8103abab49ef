#include "game/engine.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace game {

namespace {

// A position as two 64-bit sets: bit k is board byte k, cell (k / 8 + 1, k % 8 + 1). `own` is the
// side to move.
using Bits = uint64_t;

constexpr Bits kFirstColumn = 0x0101010101010101ULL;  // j = 1
constexpr Bits kLastColumn = 0x8080808080808080ULL;   // j = 8
constexpr Bits kFirstRow = 0x00000000000000FFULL;     // i = 1
constexpr Bits kLastRow = 0xFF00000000000000ULL;      // i = 8
constexpr Bits kBorder = kFirstColumn | kLastColumn | kFirstRow | kLastRow;
constexpr Bits kCorners = 0x8100000000000081ULL;

constexpr int Count(Bits b) {
  return std::popcount(b);
}
constexpr Bits Bit(int k) {
  return Bits{1} << k;
}

// One step of every disc in direction d, dropping what would wrap round an edge. The order is
// that of the board's DirectionTable: (0,1) (0,-1) (1,0) (-1,0) (-1,1) (-1,-1) (1,-1) (1,1).
constexpr Bits Step(Bits b, int d) {
  switch (d) {
    case 0:
      return (b << 1) & ~kFirstColumn;
    case 1:
      return (b >> 1) & ~kLastColumn;
    case 2:
      return b << 8;
    case 3:
      return b >> 8;
    case 4:
      return (b >> 7) & ~kFirstColumn;
    case 5:
      return (b >> 9) & ~kLastColumn;
    case 6:
      return (b << 7) & ~kLastColumn;
    default:
      return (b << 9) & ~kFirstColumn;
  }
}

Bits LegalSet(Bits own, Bits opp) {
  const Bits empty = ~(own | opp);
  Bits moves = 0;
  for (int d = 0; d < 8; ++d) {
    Bits run = Step(own, d) & opp;
    for (int k = 0; k < 5; ++k) run |= Step(run, d) & opp;
    moves |= Step(run, d) & empty;
  }
  return moves;
}

Bits Flips(Bits own, Bits opp, int square) {
  Bits flips = 0;
  for (int d = 0; d < 8; ++d) {
    Bits line = 0;
    Bits at = Step(Bit(square), d);
    while (at & opp) {
      line |= at;
      at = Step(at, d);
    }
    if (at & own) flips |= line;
  }
  return flips;
}

struct Position {
  Bits own = 0;
  Bits opp = 0;
};

// The position after `own` plays `square` (which must be legal): the other side to move.
Position Play(const Position& p, int square) {
  const Bits flips = Flips(p.own, p.opp, square);
  return Position{p.opp & ~flips, p.own | flips | Bit(square)};
}

Position FromBoard(const Board& board, uint8_t colour) {
  Position p;
  const uint8_t other = OtherColour(colour);
  for (int k = 0; k < 64; ++k) {
    if (board[static_cast<std::size_t>(k)] == colour) p.own |= Bit(k);
    if (board[static_cast<std::size_t>(k)] == other) p.opp |= Bit(k);
  }
  return p;
}

constexpr Square SquareOf(int k) {
  return Square{static_cast<int16_t>(k / 8 + 1), static_cast<int16_t>(k % 8 + 1)};
}

// The lines through the board along each axis, for the full-line test of stability.
struct Lines {
  std::array<Bits, 8> rows{};
  std::array<Bits, 8> columns{};
  std::array<Bits, 15> diagonals{};      // i - j constant
  std::array<Bits, 15> antiDiagonals{};  // i + j constant
};

constexpr Lines MakeLines() {
  Lines lines;
  for (int k = 0; k < 64; ++k) {
    const int i = k / 8;
    const int j = k % 8;
    lines.rows[static_cast<std::size_t>(i)] |= Bit(k);
    lines.columns[static_cast<std::size_t>(j)] |= Bit(k);
    lines.diagonals[static_cast<std::size_t>(i - j + 7)] |= Bit(k);
    lines.antiDiagonals[static_cast<std::size_t>(i + j)] |= Bit(k);
  }
  return lines;
}
constexpr Lines kLines = MakeLines();

template <std::size_t N>
Bits FullLines(const std::array<Bits, N>& lines, Bits occupied) {
  Bits full = 0;
  for (Bits line : lines) {
    if ((occupied & line) == line) full |= line;
  }
  return full;
}

// Discs of `own` that can never be flipped: along each of the four axes the disc either has the
// edge beside it, a line with no empty square, or a neighbour of its own that is itself stable.
// A lower bound of the real count, found by growing from the corners.
Bits StableDiscs(Bits own, const std::array<Bits, 4>& full) {
  Bits stable = 0;
  for (;;) {
    const Bits along_row = full[0] | kFirstColumn | kLastColumn | Step(stable, 0) | Step(stable, 1);
    const Bits along_column = full[1] | kFirstRow | kLastRow | Step(stable, 2) | Step(stable, 3);
    const Bits along_diagonal = full[2] | kBorder | Step(stable, 5) | Step(stable, 7);
    const Bits along_anti = full[3] | kBorder | Step(stable, 4) | Step(stable, 6);
    const Bits next = own & along_row & along_column & along_diagonal & along_anti;
    if (next == stable) return stable;
    stable = next;
  }
}

// The squares that are bad to hold while the corner beside them is empty.
struct CornerZone {
  Bits corner;
  Bits x;  // the diagonal neighbour
  Bits c;  // the two edge neighbours
};
constexpr std::array<CornerZone, 4> kCornerZones{{
    {Bit(0), Bit(9), Bit(1) | Bit(8)},
    {Bit(7), Bit(14), Bit(6) | Bit(15)},
    {Bit(56), Bit(49), Bit(48) | Bit(57)},
    {Bit(63), Bit(54), Bit(55) | Bit(62)},
}};

Bits NextToEmptyCorners(Bits occupied) {
  Bits bad = 0;
  for (const CornerZone& zone : kCornerZones) {
    if (!(occupied & zone.corner)) bad |= zone.x | zone.c;
  }
  return bad;
}

// Squares next to any of `b` in any direction.
Bits Neighbours(Bits b) {
  Bits n = 0;
  for (int d = 0; d < 8; ++d) n |= Step(b, d);
  return n;
}

// Values in a few hundred, far inside the margin kWin leaves for finished games.
constexpr int kWin = 100000;

int FinalScore(const Position& p) {
  const int diff = Count(p.own) - Count(p.opp);
  if (diff > 0) return kWin + diff;
  if (diff < 0) return -kWin + diff;
  return 0;
}

// The middle-game judgement: mobility, corners and stable discs, with the squares beside empty
// corners and the discs facing empty squares held against their owner, and the discs themselves
// counting more as the board fills.
int Evaluate(const Position& p) {
  const Bits occupied = p.own | p.opp;
  const Bits empty = ~occupied;
  const int empties = Count(empty);
  const std::array<Bits, 4> full{
      FullLines(kLines.rows, occupied), FullLines(kLines.columns, occupied),
      FullLines(kLines.diagonals, occupied), FullLines(kLines.antiDiagonals, occupied)};
  int score = 0;
  score += 12 * (Count(LegalSet(p.own, p.opp)) - Count(LegalSet(p.opp, p.own)));
  score += 80 * (Count(p.own & kCorners) - Count(p.opp & kCorners));
  score += 20 * (Count(StableDiscs(p.own, full)) - Count(StableDiscs(p.opp, full)));
  for (const CornerZone& zone : kCornerZones) {
    if (occupied & zone.corner) continue;
    score -= 30 * (Count(p.own & zone.x) - Count(p.opp & zone.x));
    score -= 10 * (Count(p.own & zone.c) - Count(p.opp & zone.c));
  }
  const Bits frontier = Neighbours(empty);
  score -= 4 * (Count(p.own & frontier) - Count(p.opp & frontier));
  if (empties < 24) score += (24 - empties) * (Count(p.own) - Count(p.opp)) / 2;
  return score;
}

// A small generator of our own for breaking ties, so the search never touches the program's
// random numbers and a game against it can be replayed from its seed.
class TieBreaker {
 public:
  explicit TieBreaker(uint32_t seed) : state_(seed * 2654435761u + 0x9E3779B9u) {
    if (state_ == 0) state_ = 1;
  }
  uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }

 private:
  uint32_t state_;
};

struct MoveList {
  std::array<int, 64> squares{};
  std::array<int, 64> keys{};
  int count = 0;
};

MoveList ListMoves(Bits moves) {
  MoveList list;
  while (moves && list.count < static_cast<int>(list.squares.size())) {
    list.squares[static_cast<std::size_t>(list.count++)] = std::countr_zero(moves);
    moves &= moves - 1;
  }
  return list;
}

void Shuffle(MoveList& list, TieBreaker& random) {
  for (int k = list.count - 1; k > 0; --k) {
    const int other = static_cast<int>(random.Next() % static_cast<uint32_t>(k + 1));
    std::swap(list.squares[static_cast<std::size_t>(k)],
              list.squares[static_cast<std::size_t>(other)]);
  }
}

// A stable sort by key, highest first, so the shuffled order still breaks ties.
void SortByKey(MoveList& list) {
  for (int a = 1; a < list.count; ++a) {
    const int square = list.squares[static_cast<std::size_t>(a)];
    const int key = list.keys[static_cast<std::size_t>(a)];
    int b = a;
    while (b > 0 && list.keys[static_cast<std::size_t>(b - 1)] < key) {
      list.squares[static_cast<std::size_t>(b)] = list.squares[static_cast<std::size_t>(b - 1)];
      list.keys[static_cast<std::size_t>(b)] = list.keys[static_cast<std::size_t>(b - 1)];
      --b;
    }
    list.squares[static_cast<std::size_t>(b)] = square;
    list.keys[static_cast<std::size_t>(b)] = key;
  }
}

// Square values for ordering moves: corners first, the squares beside corners last.
constexpr std::array<int, 64> kSquareValue{
    100, -20, 10, 5,  5,  10, -20, 100,  //
    -20, -50, -2, -2, -2, -2, -50, -20,  //
    10,  -2,  1,  1,  1,  1,  -2,  10,   //
    5,   -2,  1,  0,  0,  1,  -2,  5,    //
    5,   -2,  1,  0,  0,  1,  -2,  5,    //
    10,  -2,  1,  1,  1,  1,  -2,  10,   //
    -20, -50, -2, -2, -2, -2, -50, -20,  //
    100, -20, 10, 5,  5,  10, -20, 100,  //
};

// Orders moves so the likely best come first: few replies for the other side, good squares.
void OrderMoves(MoveList& list, const Position& p) {
  for (int k = 0; k < list.count; ++k) {
    const int square = list.squares[static_cast<std::size_t>(k)];
    const Position next = Play(p, square);
    list.keys[static_cast<std::size_t>(k)] =
        kSquareValue[static_cast<std::size_t>(square)] - 16 * Count(LegalSet(next.own, next.opp));
  }
  SortByKey(list);
}

using SteadyClock = std::chrono::steady_clock;

class Search {
 public:
  explicit Search(SteadyClock::time_point deadline, bool timed)
      : deadline_(deadline), timed_(timed) {}

  bool Aborted() const { return aborted_; }

  int Negamax(const Position& p, int depth, int alpha, int beta) {
    if (TimeUp()) return 0;
    const Bits moves = LegalSet(p.own, p.opp);
    if (!moves) {
      if (!LegalSet(p.opp, p.own)) return FinalScore(p);
      return -Negamax(Position{p.opp, p.own}, depth, -beta, -alpha);
    }
    if (depth <= 0) return Evaluate(p);
    MoveList list = ListMoves(moves);
    if (depth >= 3) {
      OrderMoves(list, p);
    } else {
      for (int k = 0; k < list.count; ++k) {
        list.keys[static_cast<std::size_t>(k)] =
            kSquareValue[static_cast<std::size_t>(list.squares[static_cast<std::size_t>(k)])];
      }
      SortByKey(list);
    }
    int best = -2 * kWin;
    for (int k = 0; k < list.count; ++k) {
      const int value =
          -Negamax(Play(p, list.squares[static_cast<std::size_t>(k)]), depth - 1, -beta, -alpha);
      if (aborted_) return 0;
      if (value > best) best = value;
      if (best > alpha) alpha = best;
      if (alpha >= beta) break;
    }
    return best;
  }

  // The exact final disc difference, alpha-beta on the difference itself.
  int Solve(const Position& p, int alpha, int beta) {
    if (TimeUp()) return 0;
    const Bits empty = ~(p.own | p.opp);
    const Bits moves = LegalSet(p.own, p.opp);
    if (!moves) {
      if (!LegalSet(p.opp, p.own)) return Count(p.own) - Count(p.opp);
      return -Solve(Position{p.opp, p.own}, -beta, -alpha);
    }
    MoveList list = ListMoves(moves);
    // Near the end ordering costs more than it saves.
    if (Count(empty) > 6) OrderMoves(list, p);
    int best = -65;
    for (int k = 0; k < list.count; ++k) {
      const int value = -Solve(Play(p, list.squares[static_cast<std::size_t>(k)]), -beta, -alpha);
      if (aborted_) return 0;
      if (value > best) best = value;
      if (best > alpha) alpha = best;
      if (alpha >= beta) break;
    }
    return best;
  }

 private:
  bool TimeUp() {
    if (aborted_) return true;
    if (!timed_ || (++nodes_ & 1023) != 0) return false;
    if (SteadyClock::now() >= deadline_) aborted_ = true;
    return aborted_;
  }

  SteadyClock::time_point deadline_;
  bool timed_;
  bool aborted_ = false;
  uint64_t nodes_ = 0;
};

int ChoosePositional(const Position& p, MoveList& list) {
  const Bits occupied = p.own | p.opp;
  const Bits bad = NextToEmptyCorners(occupied);
  int best_square = list.squares[0];
  int best = 0;
  for (int k = 0; k < list.count; ++k) {
    const int square = list.squares[static_cast<std::size_t>(k)];
    const Position next = Play(p, square);  // next.opp is the mover
    const Bits still_bad = NextToEmptyCorners(next.own | next.opp);
    int value = 0;
    for (int cell = 0; cell < 64; ++cell) {
      int weight = kSquareValue[static_cast<std::size_t>(cell)];
      // A corner's neighbours only hurt while it is empty.
      if (weight < 0 && !(still_bad & Bit(cell))) weight = 1;
      if (next.opp & Bit(cell)) value += weight;
      if (next.own & Bit(cell)) value -= weight;
    }
    if (kCorners & Bit(square)) value += 10000;
    if (bad & Bit(square)) value -= 10000;
    if (k == 0 || value > best) {
      best = value;
      best_square = square;
    }
  }
  return best_square;
}

// One search of every root move to `depth`, the first in the list searched first. Answers false
// when the time ran out before the first move's value was known.
bool SearchRoot(Search& search, const Position& p, MoveList& list, int depth, int& best_square) {
  int alpha = -2 * kWin;
  int chosen = -1;
  for (int k = 0; k < list.count; ++k) {
    const int square = list.squares[static_cast<std::size_t>(k)];
    const int value = -search.Negamax(Play(p, square), depth - 1, -2 * kWin, -alpha);
    if (search.Aborted()) break;
    if (chosen < 0 || value > alpha) {
      alpha = value;
      chosen = square;
    }
  }
  if (chosen < 0) return false;
  best_square = chosen;
  return !search.Aborted();
}

// The best root move by the exact solver, or -1 when the time ran out first.
int SolveRoot(Search& search, const Position& p, const MoveList& list) {
  int alpha = -65;
  int chosen = -1;
  for (int k = 0; k < list.count; ++k) {
    const int square = list.squares[static_cast<std::size_t>(k)];
    const int value = -search.Solve(Play(p, square), -65, -alpha);
    if (search.Aborted()) return -1;
    if (chosen < 0 || value > alpha) {
      alpha = value;
      chosen = square;
    }
  }
  return chosen;
}

void MoveToFront(MoveList& list, int square) {
  for (int k = 0; k < list.count; ++k) {
    if (list.squares[static_cast<std::size_t>(k)] != square) continue;
    std::rotate(list.squares.begin(), list.squares.begin() + k, list.squares.begin() + k + 1);
    return;
  }
}

int ChooseDeep(const Position& p, MoveList& list, std::chrono::microseconds budget) {
  const SteadyClock::time_point start = SteadyClock::now();
  const int empties = Count(~(p.own | p.opp));
  OrderMoves(list, p);
  if (empties <= kExactSolveEmpties) {
    // Most of the budget for the exact answer; what is left plays by the search if it fails.
    Search solver(start + budget * 7 / 10, true);
    const int solved = SolveRoot(solver, p, list);
    if (solved >= 0) return solved;
  }
  const SteadyClock::time_point deadline = start + budget;
  int best_square = list.squares[0];
  for (int depth = 1; depth <= empties; ++depth) {
    Search search(deadline, true);
    int found = best_square;
    const bool complete = SearchRoot(search, p, list, depth, found);
    best_square = found;
    if (!complete) break;
    MoveToFront(list, best_square);
    // The next depth costs several times this one: do not start what cannot finish.
    if (SteadyClock::now() - start > budget / 3) break;
  }
  return best_square;
}

}  // namespace

ComputerLevel ParseComputerLevel(const char* value) {
  const std::string_view text = value ? value : "";
  if (text == "1") return ComputerLevel::kPositional;
  if (text == "2") return ComputerLevel::kSearching;
  if (text == "3") return ComputerLevel::kDeep;
  return ComputerLevel::kClassic;
}

ComputerLevel ComputerLevelSetting() {
  return ParseComputerLevel(std::getenv("FLIPO_COMPUTER"));
}

Square ChooseMove(const Board& board, uint8_t colour, const EngineOptions& options) {
  const Position p = FromBoard(board, colour);
  MoveList list = ListMoves(LegalSet(p.own, p.opp));
  if (list.count == 0) return kNoSquare;
  TieBreaker random(options.seed);
  Shuffle(list, random);
  switch (options.level) {
    case ComputerLevel::kSearching: {
      constexpr int kDepth = 4;
      Search search(SteadyClock::time_point::max(), false);
      OrderMoves(list, p);
      int best = list.squares[0];
      SearchRoot(search, p, list, kDepth, best);
      return SquareOf(best);
    }
    case ComputerLevel::kDeep:
      return SquareOf(ChooseDeep(p, list, options.budget));
    default:
      return SquareOf(ChoosePositional(p, list));
  }
}

int SolveExact(const Board& board, uint8_t colour) {
  Search search(SteadyClock::time_point::max(), false);
  return search.Solve(FromBoard(board, colour), -65, 65);
}

}  // namespace game

// The computer's levels against each other: each level against the classic mover and against the
// level below it, colours alternating, every game pair opening with the same few random moves.
// Prints wins, draws and losses of the stronger side, and the median and worst time a move of
// each level, beside the goals.
//
//   computer_bench [--games N] [--threads N] [--opening PLIES]
//
// Games run in parallel; each move's time is its own wall-clock time, so a busy machine shows in
// the worst figure. The classic mover draws on the program's one generator, so its turns take a
// lock; they cost microseconds.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "game/board.h"
#include "game/computer.h"
#include "game/engine.h"
#include "support/random.h"

namespace {

using game::ComputerLevel;
using Clock = std::chrono::steady_clock;

std::mutex classic_lock;

struct Pairing {
  ComputerLevel strong;
  ComputerLevel weak;
  double goal;  // the strong side's share of wins, or 0 for none
};

struct Result {
  int wins = 0;
  int draws = 0;
  int losses = 0;
};

struct Times {
  std::mutex lock;
  std::vector<double> ms[4];
  void Add(ComputerLevel level, double value) {
    std::lock_guard<std::mutex> hold(lock);
    ms[static_cast<int>(level)].push_back(value);
  }
};

uint32_t Mix(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

// One turn of `level` for the side to move, timed unless it is the classic mover.
void Turn(game::GameRoom& room, ComputerLevel level, uint32_t seed, Times& times) {
  if (level == ComputerLevel::kClassic) {
    std::lock_guard<std::mutex> hold(classic_lock);
    support::SetRandSeed(seed);
    game::PlayComputerTurn(room);
    return;
  }
  const Clock::time_point start = Clock::now();
  game::EngineOptions options;
  options.level = level;
  options.seed = seed;
  const game::Square move = game::ChooseMove(room.Board, room.Turn, options);
  times.Add(level, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  if (move == game::kNoSquare) {
    game::PassTurn(room);
  } else {
    game::MakeMove(room, move.i, move.j);
  }
}

// Game `index` of a pairing: even games give the strong side black, odd ones white, and both
// games of a pair open with the same random plies. Answers the strong side's disc difference.
int Play(const Pairing& pairing, int index, int opening, Times& times) {
  game::GameRoom room;
  game::SetStartPosition(room);
  const uint32_t pair_seed = Mix(static_cast<uint32_t>(index / 2) * 2654435761u + 17);
  for (int ply = 0; ply < opening && game::GameResult(room) == game::kGameGoesOn; ++ply) {
    std::lock_guard<std::mutex> hold(classic_lock);
    support::SetRandSeed(Mix(pair_seed + static_cast<uint32_t>(ply)));
    game::PlayComputerTurn(room);
  }
  const uint8_t strong_colour = index % 2 == 0 ? game::CellBlack : game::CellWhite;
  uint32_t seed = Mix(pair_seed ^ static_cast<uint32_t>(index));
  while (game::GameResult(room) == game::kGameGoesOn) {
    seed = Mix(seed + 1);
    Turn(room, room.Turn == strong_colour ? pairing.strong : pairing.weak, seed, times);
  }
  const game::DiscCount n = game::CountDiscs(room.Board);
  const int diff = n.black - n.white;
  return strong_colour == game::CellBlack ? diff : -diff;
}

const char* Name(ComputerLevel level) {
  switch (level) {
    case ComputerLevel::kPositional:
      return "level 1";
    case ComputerLevel::kSearching:
      return "level 2";
    case ComputerLevel::kDeep:
      return "level 3";
    default:
      return "classic";
  }
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  std::size_t at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[at];
}

}  // namespace

int main(int argc, char** argv) {
  int games = 200;
  int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency() / 2));
  int opening = 4;
  for (int k = 1; k + 1 < argc; k += 2) {
    if (!std::strcmp(argv[k], "--games")) games = std::max(2, std::atoi(argv[k + 1]));
    if (!std::strcmp(argv[k], "--threads")) threads = std::max(1, std::atoi(argv[k + 1]));
    if (!std::strcmp(argv[k], "--opening")) opening = std::max(0, std::atoi(argv[k + 1]));
  }
  const Pairing pairings[] = {
      {ComputerLevel::kPositional, ComputerLevel::kClassic, 0},
      {ComputerLevel::kSearching, ComputerLevel::kClassic, 0},
      {ComputerLevel::kSearching, ComputerLevel::kPositional, 0},
      {ComputerLevel::kDeep, ComputerLevel::kClassic, 0.99},
      {ComputerLevel::kDeep, ComputerLevel::kSearching, 0.90},
  };
  std::printf(
      "computer levels: %d games a pairing, colours alternating, %d random opening plies, "
      "%d threads, level 3 thinks at most %lld ms a move\n\n",
      games, opening, threads, static_cast<long long>(game::kDeepMoveBudget.count()));
  std::printf("%-22s %6s %6s %7s %7s   %s\n", "pairing", "wins", "draws", "losses", "wins %",
              "goal");
  Times times;
  for (const Pairing& pairing : pairings) {
    std::vector<int> outcome(static_cast<std::size_t>(games));
    std::atomic<int> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&] {
        for (int g = next++; g < games; g = next++) {
          outcome[static_cast<std::size_t>(g)] = Play(pairing, g, opening, times);
        }
      });
    }
    for (std::thread& t : pool) t.join();
    Result r;
    for (int diff : outcome) {
      if (diff > 0) ++r.wins;
      if (diff == 0) ++r.draws;
      if (diff < 0) ++r.losses;
    }
    const double share = static_cast<double>(r.wins) / games;
    std::string label = std::string(Name(pairing.strong)) + " vs " + Name(pairing.weak);
    std::string goal = "-";
    if (pairing.goal > 0) {
      char text[48];
      std::snprintf(text, sizeof text, "at least %.0f%%: %s", pairing.goal * 100,
                    share >= pairing.goal ? "met" : "NOT MET");
      goal = text;
    }
    std::printf("%-22s %6d %6d %7d %6.1f%%   %s\n", label.c_str(), r.wins, r.draws, r.losses,
                share * 100, goal.c_str());
    std::fflush(stdout);
  }
  std::printf("\n%-10s %8s %10s %10s %10s   %s\n", "time/move", "moves", "median ms", "p99 ms",
              "worst ms", "goal");
  for (ComputerLevel level :
       {ComputerLevel::kPositional, ComputerLevel::kSearching, ComputerLevel::kDeep}) {
    const std::vector<double>& ms = times.ms[static_cast<int>(level)];
    const double worst = ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end());
    std::string goal = "-";
    if (level == ComputerLevel::kDeep) {
      goal = std::string("at most 150 ms: ") + (worst <= 150 ? "met" : "NOT MET");
    }
    std::printf("%-10s %8zu %10.2f %10.2f %10.2f   %s\n", Name(level), ms.size(),
                Percentile(ms, 0.5), Percentile(ms, 0.99), worst, goal.c_str());
  }
  return 0;
}

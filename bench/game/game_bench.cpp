// Figures for the game core: random computer-against-computer games through the rules, the cost
// of the event poll while no event file exists, and FindPlayer and BroadcastEvent on a file of
// 10,000 players. Runs in a scratch folder under the system's temporary folder.
//
//   game_bench [players]      (default 10000)
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "door/caller_info.h"
#include "door/program.h"
#include "game/board.h"
#include "game/computer.h"
#include "game/events.h"
#include "game/players.h"
#include "platform/dos/idle.h"
#include "support/random.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void RandomGames() {
  support::SetRandSeed(20261222);
  long games = 0;
  long turns = 0;
  long black_wins = 0, white_wins = 0, draws = 0;
  auto start = Clock::now();
  while (SecondsSince(start) < 2.0) {
    for (int k = 0; k < 100; ++k) {
      game::GameRoom room;
      game::SetStartPosition(room);
      while (game::GameResult(room) == game::kGameGoesOn) {
        game::PlayComputerTurn(room);
        ++turns;
      }
      int16_t r = game::GameResult(room);
      (r == 1 ? black_wins : r == 2 ? white_wins : draws)++;
      ++games;
    }
  }
  double s = SecondsSince(start);
  std::printf(
      "random games:     %.0f games/s, %.0f turns/s (%ld games: black %ld, white %ld, "
      "drawn %ld)\n",
      static_cast<double>(games) / s, static_cast<double>(turns) / s, games, black_wins, white_wins,
      draws);
}

void WritePlayers(int count, int online_every) {
  std::ofstream out(game::kPlayersFile, std::ios::binary | std::ios::trunc);
  for (int k = 0; k < count; ++k) {
    game::PlayerRecord r;
    r.PlayerName = "PLAYER NUMBER " + std::to_string(k);
    r.RecordIndex = static_cast<uint16_t>(k);
    r.Online = online_every > 0 && k % online_every == 0 ? 1 : 0;
    game::PlayerBytes b = game::EncodePlayer(r);
    out.write(reinterpret_cast<const char*>(b.data()), b.size());
  }
}

void RemoveEventFiles() {
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    if (entry.path().extension() == ".EVT") std::filesystem::remove(entry.path());
  }
}

// With the idle rule on (as the door runs) a run of empty polls sleeps briefly in the platform,
// so a call costs the idle wait; with it off, the poll's own cost shows.
void PollWithoutEvents(bool idle_rule) {
  WritePlayers(1, 1);
  door::Caller.UserName = "PLAYER NUMBER 0";
  game::FindPlayer();
  platform::SetIdleRule(idle_rule);
  game::EventPollTimer = door::Timer{};
  uint32_t probes_before = game::EventFileProbes();
  long calls = 0;
  auto start = Clock::now();
  while (SecondsSince(start) < 3.0) {
    game::PollEvents();
    ++calls;
  }
  double s = SecondsSince(start);
  uint32_t probes = game::EventFileProbes() - probes_before;
  std::printf(
      "PollEvents:       idle rule %s: %ld calls in %.1f s, %u existence tests (%.2f a "
      "second), %.0f ns a call\n",
      idle_rule ? "on " : "off", calls, s, probes, probes / s,
      s * 1e9 / static_cast<double>(calls));
  platform::SetIdleRule(true);
}

template <typename Body>
double MillisecondsPerCall(int calls, Body body) {
  auto start = Clock::now();
  for (int k = 0; k < calls; ++k) body();
  return SecondsSince(start) * 1000.0 / calls;
}

void PlayerFile(int players) {
  WritePlayers(players, 0);
  door::Caller.UserName = "PLAYER NUMBER " + std::to_string(players - 1);
  double last = MillisecondsPerCall(20, [] { game::FindPlayer(); });
  door::Caller.UserName = "NOBODY HERE";
  double absent = MillisecondsPerCall(20, [] { game::FindPlayer(); });
  std::printf(
      "FindPlayer:       %d players: %.2f ms for the last record, %.2f ms for a new "
      "caller\n",
      players, last, absent);

  const int online_every[] = {0, 100, 1};
  for (int every : online_every) {
    WritePlayers(players, every);
    int online = every == 0 ? 0 : (players + every - 1) / every;
    int calls = every == 1 ? 3 : 20;
    double ms = MillisecondsPerCall(calls, [] {
      game::BroadcastEvent(game::kRoomsChangedEvent, 0, 0, "0");
      RemoveEventFiles();
    });
    std::printf("BroadcastEvent:   %d players, %d in the lobby: %.2f ms a call\n", players, online,
                ms);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int players = argc > 1 ? std::atoi(argv[1]) : 10000;
  if (players < 1 || players > 65535) players = 10000;
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("flipo-game-bench-" + std::to_string(Clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(dir);
  std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  std::array<uint8_t, game::kPlayerRecordSize> current{}, spare{};
  door::CurrentPlayer = current.data();
  door::SpareRecord = spare.data();

  RandomGames();
  PollWithoutEvents(true);
  PollWithoutEvents(false);
  PlayerFile(players);

  std::filesystem::current_path(previous);
  std::filesystem::remove_all(dir);
  return 0;
}

// What the shared files cost when the game directory is shared between machines: FindPlayer,
// PostEvent and TakeEvent, ClaimFreeRoom and a whole move from one node to another (the room
// written and the opponent told, the opponent taking the notice and reading the room back), on
// a local folder beside the same operations on a shared mount and across two mounts.
//
//   shared_fs_bench [players]      (default 2000)
//
// The shared columns appear when FLIPO_SHARED_MOUNT_A and FLIPO_SHARED_MOUNT_B name two mounts
// of one folder (scripts/shared-fs-cluster build/bench/shared_fs/shared_fs_bench).
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/common/bench_time.h"
#include "door/caller_info.h"
#include "door/program.h"
#include "game/board.h"
#include "game/computer.h"
#include "game/events.h"
#include "game/players.h"
#include "game/presence.h"
#include "game/rooms.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/runtime.h"
#include "support/random.h"

namespace {

namespace fs = std::filesystem;
using bench::Clock;

std::array<uint8_t, game::kPlayerRecordSize> g_current{}, g_spare{};

void WorkIn(const std::string& folder) {
  setenv("FLIPO_DRIVES", ("C=" + folder).c_str(), 1);
  platform::ResetDriveMap();
  fs::current_path(folder);
}

// PLAYERS.DAT with `count` players, the first two online (the two nodes of the move).
void WritePlayers(int count) {
  std::ofstream out(game::kPlayersFile, std::ios::binary | std::ios::trunc);
  for (int k = 0; k < count; ++k) {
    game::PlayerRecord r;
    r.PlayerName = "PLAYER NUMBER " + std::to_string(k);
    r.RecordIndex = static_cast<uint16_t>(k);
    r.Online = k < 2 ? 1 : 0;
    game::PlayerBytes b = game::EncodePlayer(r);
    out.write(reinterpret_cast<const char*>(b.data()), b.size());
  }
}

double MsPerCall(int calls, const std::function<void()>& body) {
  auto start = Clock::now();
  for (int k = 0; k < calls; ++k) body();
  return bench::Seconds(Clock::now() - start) * 1000.0 / calls;
}

struct Figures {
  double find_last = 0, find_new = 0, post = 0, take = 0, claim = 0, move = 0;
};

// Runs `body` in a child process that works through `folder`; waits for it.
void InChild(const std::string& folder, const std::function<void()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    WorkIn(folder);
    try {
      body();
    } catch (const platform::RuntimeFault& fault) {
      std::fprintf(stderr, "shared_fs_bench: runtime error %u in %s\n", fault.code, folder.c_str());
      _exit(1);
    }
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
}

// The first node works through `here`, the second (the taker of events, the opponent of the
// move) through `there`; both are the same folder, seen from one machine or from two.
Figures Measure(const std::string& here, const std::string& there, int players) {
  Figures f;
  WorkIn(here);
  for (const char* name : {"GAMES.DAT", "0.EVT", "1.EVT"}) fs::remove(name);
  WritePlayers(players);

  door::Caller.UserName = "PLAYER NUMBER " + std::to_string(players - 1);
  f.find_last = MsPerCall(10, [] { game::FindPlayer(); });
  door::Caller.UserName = "NOBODY HERE";
  f.find_new = MsPerCall(10, [] { game::FindPlayer(); });

  constexpr int kEvents = 100;
  // Posts reach only a player whose node holds his presence.
  game::HoldPresence(1);
  f.post = MsPerCall(kEvents, [] { game::PostEvent(1, game::kChatLineEvent, 0, 0, 0, "HELLO"); });
  game::DropPresence();
  // Taken by the other node, from the front of the mailbox, as its owner's node does.
  int fds[2];
  if (pipe(fds) != 0) return f;
  InChild(there, [&] {
    double ms = MsPerCall(kEvents, [] { game::TakeEvent(1); });
    if (write(fds[1], &ms, sizeof ms) != sizeof ms) _exit(1);
  });
  if (read(fds[0], &f.take, sizeof f.take) != sizeof f.take) f.take = -1;

  constexpr int kRooms = 50;
  f.claim = MsPerCall(kRooms, [] { game::ClaimFreeRoom(); });

  // A game between the two nodes, move by move: the mover writes the room and posts the turn
  // notice; the opponent takes it and reads the room, then moves in turn.
  WorkIn(here);
  fs::remove("GAMES.DAT");
  game::GameRoom room;
  game::SetStartPosition(room);
  room.BlackSeat = 0;
  room.WhiteSeat = 1;
  room.InUse = 1;
  room.Waiting = 0;
  room.AtBoard = 1;
  game::RoomBytes bytes = game::EncodeRoom(room);
  std::ofstream("GAMES.DAT", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  constexpr int kMoves = 40;
  auto play = [](int me, int moves) {
    support::SetRandSeed(1234 + me);
    game::HoldPresence(static_cast<uint16_t>(me));
    for (int n = 0; n < moves; ++n) {
      if (n > 0 || me == 1) {
        // Waits for the opponent's notice, as the game screen's poll would find it; a minute
        // without one means the opponent's node has gone.
        auto give_up = Clock::now() + std::chrono::seconds(60);
        while (game::TakeEvent(static_cast<uint16_t>(me)).EventTag == game::kNoEventTag) {
          if (Clock::now() > give_up) platform::RunError(platform::kDriveNotReady);
        }
      }
      game::ReadRoom(0);
      game::CurrentRoom = game::ListedRoom;
      if (game::GameResult(game::CurrentRoom) != game::kGameGoesOn)
        game::SetStartPosition(game::CurrentRoom);
      game::PlayComputerTurn(game::CurrentRoom);
      game::WriteRoom();
      game::PostEvent(static_cast<uint16_t>(1 - me), game::kRoomNoticeEvent, 0, 0, 0,
                      "it's your turn in room 1");
    }
  };
  // The opponent is inside the game (holds his presence) before the first notice is posted.
  int ready[2];
  if (pipe(ready) != 0) return f;
  auto start = Clock::now();
  pid_t opponent = fork();
  if (opponent == 0) {
    WorkIn(there);
    game::HoldPresence(1);
    char byte = 1;
    if (write(ready[1], &byte, 1) != 1) _exit(1);
    try {
      play(1, kMoves);
    } catch (const platform::RuntimeFault& fault) {
      std::fprintf(stderr, "shared_fs_bench: runtime error %u in the opponent's node\n",
                   fault.code);
      _exit(1);
    }
    _exit(0);
  }
  char byte = 0;
  if (read(ready[0], &byte, 1) != 1) return f;
  play(0, kMoves);
  game::DropPresence();
  int status = 0;
  waitpid(opponent, &status, 0);
  f.move = bench::Seconds(Clock::now() - start) * 1000.0 / (2 * kMoves);
  fs::remove("GAMES.DAT");
  for (const char* name : {"0.EVT", "1.EVT"}) fs::remove(name);
  return f;
}

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

int main(int argc, char** argv) {
  int players = argc > 1 ? std::atoi(argv[1]) : 2000;
  if (players < 2 || players > 65535) players = 2000;
  door::CurrentPlayer = g_current.data();
  door::SpareRecord = g_spare.data();
  fs::path previous = fs::current_path();

  struct Column {
    std::string title, here, there;
  };
  std::vector<Column> columns;
  fs::path local =
      fs::temp_directory_path() /
      ("flipo-shared-bench-" + std::to_string(Clock::now().time_since_epoch().count()));
  fs::create_directories(local);
  columns.push_back({"local", local.string(), local.string()});
  std::string a = Env("FLIPO_SHARED_MOUNT_A"), b = Env("FLIPO_SHARED_MOUNT_B");
  fs::path shared;
  if (!a.empty() && !b.empty()) {
    std::string name = "flipo-shared-bench-" + std::to_string(getpid());
    shared = fs::path(a) / name;
    fs::create_directories(shared);
    columns.push_back({"one mount", shared.string(), shared.string()});
    columns.push_back({"two mounts", shared.string(), (fs::path(b) / name).string()});
  }

  std::vector<Figures> figures;
  for (const Column& c : columns) {
    try {
      figures.push_back(Measure(c.here, c.there, players));
    } catch (const platform::RuntimeFault& fault) {
      std::fprintf(stderr, "shared_fs_bench: runtime error %u in the %s column\n", fault.code,
                   c.title.c_str());
      return 1;
    }
  }

  std::printf("milliseconds a call, %d players%s\n", players,
              shared.empty() ? " (no shared mounts given: local only)" : "");
  std::printf("%-34s", "");
  for (const Column& c : columns) std::printf("%14s", c.title.c_str());
  std::printf("\n");
  auto row = [&](const char* what, double Figures::*field) {
    std::printf("%-34s", what);
    for (const Figures& f : figures) std::printf("%14.3f", f.*field);
    std::printf("\n");
  };
  row("FindPlayer, the last record", &Figures::find_last);
  row("FindPlayer, a new caller", &Figures::find_new);
  row("PostEvent", &Figures::post);
  row("TakeEvent (by the other node)", &Figures::take);
  row("ClaimFreeRoom", &Figures::claim);
  row("a move from one node to the other", &Figures::move);

  fs::current_path(previous);
  std::error_code ignored;
  fs::remove_all(local, ignored);
  if (!shared.empty()) fs::remove_all(shared, ignored);
  return 0;
}

// The caller's byte stream into each screen (the lobby with its room list, message boxes, high
// scores, help and chat, the game and watch screens), over the door's real port layer and FOSSIL
// driver with a scripted line, on game files of any content. Bytes arrive in bursts with pauses
// between them; when the input is used up the caller hangs up. Every screen ends (by returning,
// or by the program's end when the carrier goes), every frame the door sends is closed, at most
// 255 bytes and free of a second GS, whatever the caller typed, and the caller's record is
// still his.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "door/caller_info.h"
#include "door/node_setup.h"
#include "door/port.h"
#include "door/program.h"
#include "door/text.h"
#include "door/timers.h"
#include "fuzz/fuzz_dir.h"
#include "fuzz/fuzz_input.h"
#include "game/events.h"
#include "game/players.h"
#include "game/rooms.h"
#include "platform/dos/clock.h"
#include "platform/dos/console.h"
#include "platform/dos/idle.h"
#include "platform/dos/intr.h"
#include "platform/dos/keyboard.h"
#include "platform/dos/runtime.h"
#include "screens/dialog.h"
#include "screens/game_screen.h"
#include "screens/lobby.h"
// The lobby's own screens arrive with it.
#if __has_include("screens/high_scores.h")
#include "screens/help_chat.h"
#include "screens/high_scores.h"
#define FLIPO_FUZZ_LOBBY_SCREENS 1
#endif
#include "screens/status_line.h"
#include "tests/common/scripted_fossil.h"

namespace {

using flipo_fuzz::Check;

flipo_fuzz::FuzzDir& Dir() {
  static flipo_fuzz::FuzzDir dir;
  return dir;
}

struct Burst {
  int32_t tick;
  std::string bytes;
};

flipo_test::ScriptedFossil* g_fossil = nullptr;
platform::IntrService g_inner = nullptr;
std::vector<Burst> g_bursts;
size_t g_next = 0;
int32_t g_hang_up_at = 0;

// Hands the scripted driver the bursts whose time has come; after the last one has been read
// and a moment has passed, the caller hangs up.
void LineService(platform::Registers& r) {
  int32_t now = static_cast<int32_t>(platform::PeekBiosTicks());
  while (g_next < g_bursts.size() && g_bursts[g_next].tick <= now) {
    for (char c : g_bursts[g_next].bytes) g_fossil->input.push_back(static_cast<uint8_t>(c));
    ++g_next;
  }
  if (g_next == g_bursts.size() && g_fossil->input.empty() && now >= g_hang_up_at) {
    g_fossil->carrier = false;
  }
  bool receive = r.ah() == 0x02;
  g_inner(r);
  if (receive && (r.ax & 0x8000) == 0) platform::NotePollActivity();
}

// Every frame of what the door sent: closed, within 255 bytes, no GS inside.
void CheckFrames(const std::string& sent) {
  size_t at = 0;
  for (;;) {
    size_t open = sent.find("\x1d{", at);
    if (open == std::string::npos) return;
    size_t close = sent.find('}', open + 2);
    Check(close != std::string::npos, "a frame left open");
    std::string text = sent.substr(open + 2, close - open - 2);
    Check(text.size() + 3 <= 255, "a frame past 255 bytes");
    Check(text.find('\x1d') == std::string::npos, "a GS inside a frame");
    at = close + 1;
  }
}

game::PlayerBytes g_current{};
game::PlayerBytes g_spare{};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  flipo_fuzz::Input in(data, size);
  Dir().Clear();
  platform::ResetRuntimeForTesting();
  platform::SetIdleRule(false);
  // Two hundred times real time: a screen's ten-second wait is 50 ms.
  platform::SetClock("2026-03-01 12:00:00", 200);
  platform::ResetConsoleForTesting();
  platform::ResetKeyboardForTesting();
  screens::ResetStatusLineForTesting();
  game::ResetEventsForTesting();
  screens::ListColour = 15;
  screens::RedrawAfterDialog = false;

  const uint8_t which = in.U8();
  if (which & 0x10) Dir().Write("GAMES.DAT", in.Piece());
  if (which & 0x20) Dir().Write("PLAYERS.DAT", in.Piece());
  if (which & 0x40) Dir().Write("FLIPO.HLP", in.Piece());
  std::string name = in.Bytes(in.U8() % 40);
  uint8_t room_index = in.U8();

  flipo_test::ScriptedFossil fossil;
  g_fossil = &fossil;
  g_inner = platform::SetIntrService(0x14, LineService);
  g_bursts.clear();
  g_next = 0;
  int32_t tick = static_cast<int32_t>(platform::PeekBiosTicks());
  while (!in.empty()) {
    tick += in.U8();
    g_bursts.push_back({tick, in.Bytes(in.U8())});
  }
  g_hang_up_at = tick + 40;

  g_current.fill(0);
  g_spare.fill(0);
  door::CurrentPlayer = g_current.data();
  door::SpareRecord = g_spare.data();
  door::CurrentSetup = door::NodeSetup{};
  door::Caller = door::CallerInfo{};
  door::Caller.PortText = "2400";
  door::Caller.PortNumber = 1;
  door::Caller.UserName = name;
  std::string player_name;
  Check(door::OpenCallerPort(player_name) == door::kPortOnline, "the port did not open");
  door::SetTimeLimit(3600);
  fossil.sent.clear();

  uint16_t my_index = 0;
  try {
    // A fuzzed file never holds the most players there can be, so the caller is always added.
    if (!game::FindPlayer() && !game::AddPlayer()) Check(false, "a small player file was full");
    my_index = game::LoadCurrentPlayer().RecordIndex;
    switch (which % 8) {
      case 0:
      case 1:
      case 2:
        screens::Lobby();
        break;
      case 3: {  // seated in a room, as the lobby opens the game screen
        game::ReadRoom(room_index % 4);
        game::CurrentRoom = game::ListedRoom;
        game::CurrentRoom.RoomNumber = room_index % 4;
        game::CurrentRoom.InUse = 1;
        game::CurrentRoom.Waiting = 0;
        if (room_index & 0x80) {
          game::CurrentRoom.WhiteSeat = static_cast<int16_t>(my_index);
        } else {
          game::CurrentRoom.BlackSeat = static_cast<int16_t>(my_index);
        }
        if (game::CurrentRoom.BlackSeat == game::CurrentRoom.WhiteSeat) {
          game::CurrentRoom.WhiteSeat = game::ComputerId;
        }
        game::WriteRoom();
        screens::GameScreen();
        break;
      }
      case 4:
        game::ReadRoom(room_index % 4);
        game::CurrentRoom = game::ListedRoom;
        game::CurrentRoom.RoomNumber = room_index % 4;
        screens::WatchScreen();
        break;
#ifdef FLIPO_FUZZ_LOBBY_SCREENS
      case 5:
        screens::HighScores();
        break;
      case 6:
        screens::HelpViewer();
        break;
#endif
      default:
        (void)screens::MessageBox(name, name, "", "", "", "", name);
        break;
    }
  } catch (const platform::ProgramHalt&) {
    // The caller hung up.
  } catch (const platform::RuntimeFault& fault) {
    std::fprintf(stderr, "runtime error %u\n", fault.code);
    flipo_fuzz::Fail("a screen ended in a runtime error");
  }
  CheckFrames(fossil.sent);
  // FLIPO_FUZZ_TRACE=1 shows what the door sent, to see how far an input got.
  if (std::getenv("FLIPO_FUZZ_TRACE")) std::fprintf(stderr, "%s\n", fossil.sent.c_str());
  const std::string players = Dir().Read("PLAYERS.DAT");
  if (size_t{my_index} * game::kPlayerRecordSize + game::kPlayerRecordSize <= players.size()) {
    game::PlayerRecord me = game::DecodePlayer(reinterpret_cast<const uint8_t*>(players.data()) +
                                               size_t{my_index} * game::kPlayerRecordSize);
    Check(door::UpperText(me.PlayerName) ==
              door::UpperText(name.substr(0, game::kPlayerNameCapacity)),
          "the caller's record holds another player");
  }

  door::CloseCallerPort();
  platform::SetIntrService(0x14, g_inner);
  g_fossil = nullptr;
  door::CurrentPlayer = nullptr;
  door::SpareRecord = nullptr;
  platform::ResetClock();
  return 0;
}

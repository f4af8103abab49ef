// The terminal bring-up against a terminal that lies: each question the door asks gets what the
// input says (the true answer, "NO", garbage, 300 bytes, nothing, the answer twice, or a hang-up
// instead), and between them the terminal sends bursts of anything, which during the upload are
// the ZMODEM receiver's bytes. The bring-up ends (the lobby, a refusal, a failed transfer, or
// the program's end on the hang-up), never with a runtime error, and every frame it sends is
// whole.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "door/caller_info.h"
#include "door/node_setup.h"
#include "door/port.h"
#include "door/program.h"
#include "door/text.h"
#include "fuzz/fuzz_dir.h"
#include "fuzz/fuzz_input.h"
#include "game/players.h"
#include "platform/dos/clock.h"
#include "platform/dos/console.h"
#include "platform/dos/idle.h"
#include "platform/dos/intr.h"
#include "platform/dos/keyboard.h"
#include "platform/dos/runtime.h"
#include "screens/status_line.h"
#include "shell/visit.h"
#include "terminal/bring_up.h"
#include "terminal/resources.h"
#include "tests/common/scripted_fossil.h"

namespace {

using flipo_fuzz::Check;

flipo_fuzz::FuzzDir& Dir() {
  static flipo_fuzz::FuzzDir dir;
  return dir;
}

struct Line {
  flipo_test::ScriptedFossil* fossil = nullptr;
  platform::IntrService inner = nullptr;
  flipo_fuzz::Input* answers = nullptr;  // one byte per question
  flipo_fuzz::Input* bursts = nullptr;   // the terminal's own bytes, as time passes
  size_t read_to = 0;
  int32_t next_burst = 0;
  int32_t quiet_until = 0;
  int32_t hang_up_at = 0;
  bool hung_up = false;
};
Line g_line;

std::string TrueAnswer(const std::string& q) {
  if (q == "dQKTERM") return "QKTERM 1.0";
  if (q == "dVCARD") return "SVGA";
  if (q == "dSOUNDON") return "YES";
  if (q == "dGETMUSIC" || q == "dGETTHEME") return "";
  return terminal::ResourceSignature(q.substr(2));
}

void Say(const std::string& bytes) {
  for (char c : bytes) g_line.fossil->input.push_back(static_cast<uint8_t>(c));
}

// Answers the questions among the frames the door sent since the last look.
void Look(int32_t now) {
  const std::string& sent = g_line.fossil->sent;
  for (;;) {
    size_t start = sent.find("\x1d{", g_line.read_to);
    if (start == std::string::npos) return;
    size_t end = sent.find('}', start);
    if (end == std::string::npos) return;
    std::string text = sent.substr(start + 2, end - start - 2);
    Check(text.size() + 3 <= 255 && text.find('\x1d') == std::string::npos, "a broken frame");
    g_line.read_to = end + 1;
    if (text.size() < 2 || text[0] != 'd') continue;
    flipo_fuzz::Input& in = *g_line.answers;
    switch (in.empty() ? 0 : in.U8() % 8) {
      case 0:
        Say(TrueAnswer(text) + "\xff");
        break;
      case 1:
        Say("NO\xff");
        break;
      case 2:
        Say(in.Bytes(in.U8() % 32) + "\xff");
        break;
      case 3:
        Say(std::string(300, 'S') + "\xff");
        break;
      case 4:
        break;  // never
      case 5:
        Say(TrueAnswer(text) + "\xff" + TrueAnswer(text) + "\xff");
        break;
      case 6:
        g_line.quiet_until = now + in.U8() * 2;
        break;  // late: the next burst waits
      default:
        g_line.hung_up = true;
        break;
    }
  }
}

void LineService(platform::Registers& r) {
  const int32_t now = static_cast<int32_t>(platform::PeekBiosTicks());
  flipo_fuzz::Input& in = *g_line.bursts;
  if (!g_line.hung_up && now >= g_line.next_burst && now >= g_line.quiet_until) {
    if (g_line.next_burst == 0) {
      g_line.next_burst = now;
    } else if (in.empty()) {
      // Nothing more to say: a while later the caller hangs up.
      if (g_line.hang_up_at == 0) g_line.hang_up_at = now + 400;
      if (now >= g_line.hang_up_at) g_line.hung_up = true;
    } else {
      uint8_t op = in.U8();
      g_line.next_burst = now + (op & 0x3F) * 4;
      if (op & 0x40) Say(in.Bytes(in.U8()));
    }
  }
  if (g_line.hung_up) g_line.fossil->carrier = false;
  const bool receive = r.ah() == 0x02;
  g_line.inner(r);
  g_line.fossil->calls.clear();
  if (receive && (r.ax & 0x8000) == 0) platform::NotePollActivity();
  Look(now);
}

game::PlayerBytes g_current{};
game::PlayerBytes g_spare{};
bool g_lobby_reached = false;
void Lobby() {
  g_lobby_reached = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  flipo_fuzz::Input in(data, size);
  const std::string answer_bytes = in.Piece();
  const std::string burst_bytes = in.Rest();
  flipo_fuzz::Input answers(reinterpret_cast<const uint8_t*>(answer_bytes.data()),
                            answer_bytes.size());
  flipo_fuzz::Input bursts(reinterpret_cast<const uint8_t*>(burst_bytes.data()),
                           burst_bytes.size());
  Dir().Clear();
  // The door's own files, small: the resources it compares and packs, its text screens.
  for (const terminal::ResourceFile& f : terminal::kResourceFiles) {
    Dir().Write(f.name, std::string(64 + (f.name[0] * 7) % 300, f.name[1]));
  }
  for (const char* screen : {"QTERMREQ.ANS", "COMPRESS.ANS", "ZIPERROR.ANS"})
    Dir().Write(screen, "\x1b[2Jsorry\r\n");
  platform::ResetRuntimeForTesting();
  platform::SetIdleRule(false);
  // Five hundred times real time: the ten-second questions take 20 ms.
  platform::SetClock("2026-03-01 12:00:00", 500);
  platform::ResetConsoleForTesting();
  platform::ResetKeyboardForTesting();
  screens::ResetStatusLineForTesting();

  flipo_test::ScriptedFossil fossil;
  g_line = Line{};
  g_line.fossil = &fossil;
  g_line.answers = &answers;
  g_line.bursts = &bursts;
  g_line.inner = platform::SetIntrService(0x14, LineService);

  door::ResetProgramValues();
  door::NodeNumber = 1;
  door::CurrentSetup = door::NodeSetup{};
  door::Caller = door::CallerInfo{};
  door::Caller.PortText = "2400";
  door::Caller.PortNumber = 1;
  door::Caller.UserName = "Jane Caller";
  door::Caller.SecondsLeftText = "600";
  g_current.fill(0);
  g_spare.fill(0);
  door::CurrentPlayer = g_current.data();
  door::SpareRecord = g_spare.data();
  Check(door::OpenCallerPort(door::PlayerName) == door::kPortOnline, "the port did not open");
  door::SetTimeLimit(600);
  g_lobby_reached = false;
  shell::SetLobby(Lobby);
  fossil.sent.clear();

  try {
    if (terminal::BringUpTerminal() == terminal::BringUpOutcome::kReady) shell::EnterGame();
  } catch (const platform::ProgramHalt&) {
    // A refusal or the hang-up.
  } catch (const platform::RuntimeFault& fault) {
    std::fprintf(stderr, "runtime error %u\n", fault.code);
    flipo_fuzz::Fail("the bring-up ended in a runtime error");
  }
  if (std::getenv("FLIPO_FUZZ_TRACE")) {
    std::fprintf(stderr, "lobby %d\n%s\n", g_lobby_reached, fossil.sent.substr(0, 4000).c_str());
  }

  shell::SetLobby(nullptr);
  door::CloseCallerPort();
  platform::SetIntrService(0x14, g_line.inner);
  door::CurrentPlayer = nullptr;
  door::SpareRecord = nullptr;
  door::ResetProgramValues();
  platform::ResetClock();
  return 0;
}

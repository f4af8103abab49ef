#include "screens/status_line.h"

#include <string>

#include "door/output.h"
#include "door/program.h"
#include "door/text.h"
#include "door/timers.h"
#include "game/players.h"
#include "platform/dos/keyboard.h"
#include "platform/dos/runtime.h"
#include "screens/dialog.h"
#include "terminal/channel.h"
#include "terminal/commands.h"

namespace screens {

bool SysopKeysEnabled = false;
uint8_t StatusLineState = kStatusLineNone;

namespace {

constexpr char kKeyHelp[] =
    "SYSOP: [ALT-C] Chat  [ALT-X] Exit User  [ALT-A] Add 5 min  [ALT-E] Erase 5 min";
constexpr char kNoKeys[] =
    "SYSOP MENU COMMANDS NOT AVAILABLE AT THIS TIME.                               ";
static_assert(sizeof kNoKeys - 1 == 78);

constexpr uint8_t kWhite = 15;
constexpr uint8_t kBlue = 1;
constexpr uint8_t kBlack = 0;
constexpr uint8_t kYellow = 14;
constexpr int32_t kWarningMinutes = 5;
constexpr int32_t kSysopStepSeconds = 300;
constexpr int16_t kTimeOutWaitSeconds = 8;

// The codes of the sysop's keys, as they follow the 0 of an extended key.
constexpr uint8_t kAltA = 0x1E;
constexpr uint8_t kAltE = 0x12;
constexpr uint8_t kAltX = 0x2D;
constexpr uint8_t kAltC = 0x2E;

int32_t g_last_shown_seconds = 0;
bool g_warning_shown = false;
bool g_time_out_done = false;
// The last local key was the 0 that opens an extended key.
bool g_after_prefix = false;
SysopChatEntry g_chat = nullptr;

// Minutes and seconds, each with at least two digits: 02:05, 100:00.
std::string ClockText(int32_t seconds) {
  auto two = [](int32_t n) { return (n < 10 ? "0" : "") + door::LongText(n); };
  return two(seconds / 60) + ":" + two(seconds % 60);
}

// The caller is gone from the game once his time is up. Before his record has been found (the
// wait at the end of the terminal bring-up) the buffer holds nobody, and nothing is written.
void MarkCallerOffline() {
  if (door::CurrentPlayer == nullptr) return;
  game::PlayerRecord me = game::LoadCurrentPlayer();
  if (me.PlayerName.empty()) return;
  me.Online = 0;
  game::StoreCurrentPlayer(me);
  game::SaveCurrentPlayer();
}

void TimeOut() {
  g_time_out_done = true;
  MarkCallerOffline();
  door::DelaySeconds(kTimeOutWaitSeconds);
  platform::Halt();
}

}  // namespace

void ResetTimeWarnings() {
  g_warning_shown = false;
  g_time_out_done = false;
  g_last_shown_seconds = 0;
}

void StatusLine(bool show_on_terminal) {
  if (SysopKeysEnabled && StatusLineState != kStatusLineKeyHelp) {
    door::WriteLocalAt(kWhite, kBlue, 1, 25, kKeyHelp);
    StatusLineState = kStatusLineKeyHelp;
  }
  if (!SysopKeysEnabled && StatusLineState != kStatusLineNoKeys) {
    door::WriteLocalAt(kWhite, kBlue, 1, 25, kNoKeys);
    StatusLineState = kStatusLineNoKeys;
  }

  int32_t seconds = door::SecondsLeft(door::TimeLeftTimer);
  if (seconds != g_last_shown_seconds) {
    std::string clock = ClockText(seconds);
    if (show_on_terminal)
      terminal::SendCommand(terminal::TextAt(terminal::Page::kVisible, 145, 326, 15, 1, clock));
    if (SysopKeysEnabled) door::WriteLocalAt(kWhite, kBlack, 33, 3, "TIME REMAINING: " + clock);
  }
  g_last_shown_seconds = seconds;

  // No tick left is no time left: an expiry the sysop pulled back to the start ends the visit on
  // the very next pass.
  if (door::TicksLeft(door::TimeLeftTimer) == 0 && !g_time_out_done) TimeOut();

  if (!g_warning_shown && seconds / 60 < kWarningMinutes) {
    g_warning_shown = true;
    door::SetRemoteColor(kYellow, kBlack);
    MessageBox("ATTENTION!!", "5 MINUTE WARNING!!", "Finish up what you are doing.",
               "The game will Exit in 5 minutes.", "", "", "");
  }
}

void SysopKeys() {
  if (!platform::KeyPressed()) return;
  uint8_t key = platform::ReadKey();
  bool extended = g_after_prefix;
  g_after_prefix = key == 0;
  // A plain key that happens to have a sysop key's code ("-", ".", Ctrl-R, Ctrl-^) is not one.
  if (!extended) return;
  door::Timer& timer = door::TimeLeftTimer;
  switch (key) {
    case kAltA:
      timer.end += door::SecondsToTicks(kSysopStepSeconds);
      break;
    case kAltE:
      timer.end -= door::SecondsToTicks(kSysopStepSeconds);
      if (timer.end < timer.start) timer.end = timer.start;
      break;
    case kAltX:
      platform::Halt();
    case kAltC:
      if (g_chat) g_chat();
      break;
    default:
      break;
  }
}

void SetSysopChat(SysopChatEntry chat) {
  g_chat = chat;
}

void ResetStatusLineForTesting() {
  SysopKeysEnabled = false;
  StatusLineState = kStatusLineNone;
  ResetTimeWarnings();
  g_after_prefix = false;
  g_chat = nullptr;
}

}  // namespace screens

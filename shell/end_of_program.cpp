#include "shell/end_of_program.h"

#include "door/port.h"
#include "door/program.h"
#include "door/timers.h"
#include "game/presence.h"
#include "terminal/channel.h"
#include "terminal/commands.h"
#include "platform/dos/console.h"
#include "platform/dos/runtime.h"
#include "shell/error_log.h"
#include "shell/score_bulletin.h"

namespace shell {
namespace {
EndStep g_bulletin = WriteScoreBulletin;
EndStep g_restore = nullptr;

// Gives the caller's terminal back as it was: its music, its theme, the standard font, text mode.
void RestoreTerminal() {
  if (door::SavedMusic != "NONE") terminal::SendCommand(terminal::Music(door::SavedMusic));
  if (door::SavedTheme != "NONE") terminal::SendCommand(terminal::Theme(door::SavedTheme));
  terminal::SendCommand(terminal::Font("IBMSTD.FNT"));
  terminal::SendCommand(terminal::ExitGraphics());
  door::DelayTicks(54);
  door::CloseCallerPort();
}

// A send in the caller-side steps that finds the carrier gone ends those steps on the spot; the
// program still ends through the remaining handlers, the error log included.
void CallerSideSteps() {
  if (g_bulletin) g_bulletin();
  if (g_restore) {
    g_restore();
  } else {
    RestoreTerminal();
  }
}

// The caller is no longer inside the game, however the run ends (a lost carrier, the sysop's
// exit key, a runtime error): nobody is to count him or write him events any more.
void LeaveTheGame() {
  try {
    game::LeaveGame();
  } catch (const platform::RuntimeFault& fault) {
    AppendErrorLog("ERROR :" + ErrorText(fault.code));
  } catch (const platform::ProgramHalt&) {
  }
}
}  // namespace

void SetBulletinWriter(EndStep step) { g_bulletin = step; }
void SetTerminalRestore(EndStep step) { g_restore = step; }

void EndOfProgram() {
  platform::RemoveExitHandler(EndOfProgram);
  if (door::DoorStarted) {
    LeaveTheGame();
    try {
      CallerSideSteps();
    } catch (const platform::ProgramHalt&) {
      // The caller has gone: nothing more to give back.
    }
  }
  if (uint16_t code = platform::ErrorCode(); code != 0) {
    AppendErrorLog("ERROR :" + ErrorText(code));
    platform::ClearErrorCode();
  }
  platform::ConsoleWriteLine();
}

}  // namespace shell

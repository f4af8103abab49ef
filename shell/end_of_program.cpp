#include "shell/end_of_program.h"

#include "door/output.h"
#include "door/port.h"
#include "door/program.h"
#include "door/text.h"
#include "door/timers.h"
#include "game/presence.h"
#include "platform/dos/console.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/runtime.h"
#include "shell/error_log.h"
#include "shell/score_bulletin.h"
#include "terminal/channel.h"
#include "terminal/commands.h"

namespace shell {
namespace {
EndStep g_bulletin = WriteScoreBulletin;
EndStep g_restore = nullptr;

// Gives the caller's terminal back as it was: its music, its theme, the standard font, text mode.
// A visit a runtime error ended says so on the caller's text screen, so he knows it was not his
// doing before the BBS takes him back.
void RestoreTerminal() {
  if (door::SavedMusic != "NONE") terminal::SendCommand(terminal::Music(door::SavedMusic));
  if (door::SavedTheme != "NONE") terminal::SendCommand(terminal::Theme(door::SavedTheme));
  terminal::SendCommand(terminal::Font("IBMSTD.FNT"));
  terminal::SendCommand(terminal::ExitGraphics());
  if (uint16_t code = platform::ErrorCode(); code != 0) {
    door::SendRaw("\r\nFLIPO HAD TO STOP: " + ErrorText(code) + ". PLEASE TELL YOUR SYSOP.\r\n");
  }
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
// The local status line tells the sysop why the visit ended when the log could not: the disk is
// full (and which file found it so: the log may be the very file that could not be written), or
// the log itself could not be reached (a game folder on a lost network mount).
void ShowEndReason(std::string text) {
  constexpr uint8_t kWhite = 15;
  constexpr uint8_t kRed = 4;
  // 79 columns: a write into the last cell would scroll the screen.
  text = door::PadRight(text.substr(0, 79), 79);
  platform::SetWindow(1, 1, platform::kScreenColumns, platform::kScreenRows);
  door::WriteLocalAt(kWhite, kRed, 1, platform::kScreenRows, text);
}
}  // namespace

void SetBulletinWriter(EndStep step) {
  g_bulletin = step;
}
void SetTerminalRestore(EndStep step) {
  g_restore = step;
}

void EndOfProgram() {
  platform::RemoveExitHandler(EndOfProgram);
  // Which file ended the program for a full disk, before the steps below write others.
  bool disk_full = platform::ErrorCode() == platform::kDiskFull;
  std::string full_file = disk_full ? platform::DiskFullFile() : "";
  if (door::DoorStarted) {
    LeaveTheGame();
    try {
      CallerSideSteps();
    } catch (const platform::ProgramHalt&) {
      // The caller has gone: nothing more to give back.
    }
  }
  uint16_t unlogged = 0;
  if (uint16_t code = platform::ErrorCode(); code != 0) {
    AppendErrorLog("ERROR :" + ErrorText(code));
    if (ErrorLogFailed()) unlogged = code;
    platform::ClearErrorCode();
  }
  platform::ConsoleWriteLine();
  if (!disk_full && ErrorLogFoundDiskFull()) {
    disk_full = true;
    full_file = platform::DiskFullFile();
  }
  if (disk_full) {
    ShowEndReason("DISK FULL: " + (full_file.empty() ? std::string("A FILE") : full_file) +
                  " COULD NOT BE WRITTEN");
  } else if (unlogged != 0) {
    ShowEndReason("ERROR " + door::LongText(unlogged) + ": " + ErrorText(unlogged) +
                  " (QKERROR.LOG COULD NOT BE WRITTEN)");
  }
}

}  // namespace shell

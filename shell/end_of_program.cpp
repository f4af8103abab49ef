#include "shell/end_of_program.h"

#include "door/output.h"
#include "door/port.h"
#include "door/text.h"
#include "door/program.h"
#include "door/timers.h"
#include "game/presence.h"
#include "terminal/channel.h"
#include "terminal/commands.h"
#include "platform/dos/console.h"
#include "platform/dos/dos_files.h"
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
// The local status line tells the sysop that the disk is full and which file found it so: the log
// may be the very file that could not be written, and the visit has ended without another word.
void ShowDiskFull(const std::string& file) {
  constexpr uint8_t kWhite = 15;
  constexpr uint8_t kRed = 4;
  std::string text = "DISK FULL: " + (file.empty() ? std::string("A FILE") : file) + " COULD NOT BE WRITTEN";
  // 79 columns: a write into the last cell would scroll the screen.
  text = door::PadRight(text.substr(0, 79), 79);
  platform::SetWindow(1, 1, platform::kScreenColumns, platform::kScreenRows);
  door::WriteLocalAt(kWhite, kRed, 1, platform::kScreenRows, text);
}
}  // namespace

void SetBulletinWriter(EndStep step) { g_bulletin = step; }
void SetTerminalRestore(EndStep step) { g_restore = step; }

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
  if (uint16_t code = platform::ErrorCode(); code != 0) {
    AppendErrorLog("ERROR :" + ErrorText(code));
    platform::ClearErrorCode();
  }
  platform::ConsoleWriteLine();
  if (!disk_full && ErrorLogFoundDiskFull()) {
    disk_full = true;
    full_file = platform::DiskFullFile();
  }
  if (disk_full) ShowDiskFull(full_file);
}

}  // namespace shell

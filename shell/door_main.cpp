#include "shell/door_main.h"

#include "door/input.h"
#include "door/output.h"
#include "door/program.h"
#include "door/text.h"
#include "door/timers.h"
#include "platform/dos/console.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/runtime.h"
#include "shell/end_of_program.h"
#include "shell/error_log.h"
#include "shell/visit.h"
#include "support/random.h"
#include "support/status.h"

namespace shell {
namespace {

VisitStep g_visit = nullptr;

constexpr uint8_t kLightGrey = 7;
constexpr uint8_t kLightGreen = 10;
constexpr uint8_t kLightRed = 12;

constexpr const char* kRefusalA[] = {
    "You must pass the NODE number to FLIPO.EXE so that it",
    "Knows what SETUP record to referece.",
    "",
    "EXAMPLE: FLIPO 1",
    "",
    "The example shows how to access SETUP record 1 for Node 1",
};

constexpr const char* kRefusalB[] = {
    "You must first execute SETUP.EXE.  This defines Non-Standard",
    "Com Port settings, the Path to your drop file, and",
    "Environment Variables that may be used for your board.",
};

constexpr const char* kRefusalC[] = {
    "You are Executing a KVZ-P/X application for QK-TERM.",
    "This Application can not be executed in local mode.  You must",
    "execute the application while ONLINE.  NO CARRIER IS DETECTED.",
    "",
    "If you feel that you have gotten this message in Error, double",
    "check the settings within SETUP.EXE.  FLIPO.EXE is unable to",
    "Detect a CARRIER on the assigned COM PORT.  It reads the COM PORT",
    "from within the Drop file.  Be sure that SETUP.EXE is pointing",
    "FLIPO.EXE in the right direction to find the correct Drop",
    "FILE.",
    "",
    "Support: see README.md in the FLIPO directory, or ask in your network's door support echo.",
};

template <size_t N>
[[noreturn]] void Refuse(const char* const (&lines)[N]) {
  platform::ClearScreen();
  for (const char* line : lines) platform::ConsoleWriteLine(line);
  door::WaitKeyOrTimeout();
  platform::Halt();
}

void InitialiseSubsystems() {
  platform::ConsoleInit();
  support::InitSupport();
  // The serial ports, the transfer protocol, the archiver, the game and the terminal link set
  // themselves up as they are linked in.
}

void ShowBanner() {
  platform::ClearScreen();
  platform::SetTextColor(kLightGreen);
  platform::ConsoleWriteLine(kBannerTitle);
  platform::SetTextColor(kLightRed);
  platform::ConsoleWriteLine(kBannerSubtitle);
  door::DelayTicks(54);
  platform::SetTextColor(kLightGrey);
}

}  // namespace

void RefuseArguments() {
  Refuse(kRefusalA);
}
void RefuseNoSetup() {
  Refuse(kRefusalB);
}
void RefuseNoCarrier() {
  Refuse(kRefusalC);
}

void SetVisitStep(VisitStep step) {
  g_visit = step;
}

void DoorMain(const std::vector<std::string>& args) {
  InitialiseSubsystems();
  door::SavedMusic = "NONE";
  door::SavedTheme = "NONE";
  support::Randomize();
  door::DoorStarted = false;
  platform::AddExitHandler(EndOfProgram);
  ShowBanner();
  platform::SetFileMode(platform::kOpenReadWriteShared);

  if (args.size() < 1 || args.size() > 3) RefuseArguments();

  std::string dir;
  platform::CheckIo(platform::DosGetCurrentDir(dir));
  door::ProgramDir = dir.substr(0, 255);
  ArmFaultNote();
  if (!door::FileExists(door::ProgramDir + "\\SETUP.DAT")) RefuseNoSetup();

  if (g_visit) {
    g_visit(args);
  } else {
    RunVisit(args);
  }
}

}  // namespace shell

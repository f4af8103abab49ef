#include "shell/visit.h"

#include <cstring>

#include "door/caller_info.h"
#include "door/input.h"
#include "door/output.h"
#include "door/port.h"
#include "door/program.h"
#include "door/text.h"
#include "door/timers.h"
#include "game/events.h"
#include "game/players.h"
#include "platform/dos/clock.h"
#include "platform/dos/console.h"
#include "platform/dos/runtime.h"
#include "screens/dialog.h"
#include "screens/lobby.h"
#include "screens/status_line.h"
#include "shell/door_main.h"
#include "shell/error_log.h"
#include "support/heap.h"
#include "support/random.h"
#include "terminal/bring_up.h"

namespace shell {
namespace {

constexpr uint8_t kWhite = 15;

void BringUpAndPlay();
BringUp g_bring_up = BringUpAndPlay;
GameStep g_lobby = screens::Lobby;

uint8_t* AllocateRecord() {
  uint8_t* block = nullptr;
  // Two 66-byte records at start-up: when even that fails the machine is out of memory, and the
  // run ends as any runtime error does, logged.
  if (!support::TryAllocate(block, door::kPlayerRecordSize))
    platform::RunError(platform::kErrHeapOverflow);
  std::memset(block, 0, door::kPlayerRecordSize);
  return block;
}

// The terminal answered after the upload without the resources it was sent: the caller has been
// told; the sysop learns it from the log and the local screen.
[[noreturn]] void ResourcesNotVerified() {
  for (const char* line :
       {"----ERROR IN TRANSFER OF RESOURCES!----", " Possible problems may be insufficient",
        " base memory to zip resources.  We", " recommend atleast 450k, for this game,",
        " of base memory.", "---------------------------------------"}) {
    AppendErrorLog(line);
  }
  platform::ClearScreen();
  platform::SetTextColor(kWhite);
  platform::ConsoleWriteLine("ERROR: RESOURCES NOT TRANSFERED TO USER PROPERLY!");
  platform::ConsoleWriteLine();
  platform::ConsoleWriteLine("Refer to QKERROR.LOG for more details.  This log");
  platform::ConsoleWriteLine("file can be found in this games root directory.");
  door::WaitKeyOrTimeout();
  platform::Halt();
}

void BringUpAndPlay() {
  switch (terminal::BringUpTerminal()) {
    case terminal::BringUpOutcome::kReady:
      EnterGame();
      return;
    case terminal::BringUpOutcome::kNotVerified:
      ResourcesNotVerified();
    case terminal::BringUpOutcome::kPackingFailed:
    case terminal::BringUpOutcome::kTransferFailed:
      return;  // the sysop's screen says which; the program ends
  }
}

// The title stays until the caller presses a key, five minutes at most. What he typed before it
// is thrown away; a line that never goes quiet is held here no longer than his time.
void WaitAtTitle() {
  while (door::ReadCallerKey() != 0 && !door::CallerTimeUsedUp()) {
  }
  door::Timer title;
  door::StartTimerSeconds(title, kTitleWaitSeconds);
  uint8_t key = 0;
  do {
    screens::StatusLine(false);
    key = door::ReadCallerKey();
  } while (key == 0 && !door::TimerExpired(title));
}

}  // namespace

void SetBringUp(BringUp bring_up) {
  g_bring_up = bring_up;
}

void SetLobby(GameStep lobby) {
  g_lobby = lobby ? lobby : screens::Lobby;
}

bool TakeCallerRecord() {
  const platform::WallTime now = platform::Now();
  if (game::EnterCallerRecord(game::DateToDayNumber(now.day, now.month, now.year))) return true;
  // Every name added stays, so a script of logins could otherwise fill the file until the
  // indices no longer fit a seat. The players already in it play on; a new name waits for the
  // sysop.
  screens::MessageBox("ATTENTION!", "The player file of this game", "is full: no new players can",
                      "be added.  Please tell your", "sysop.", "", "");
  AppendErrorLog("PLAYERS.DAT IS FULL (" + door::LongText(game::kMaxPlayers) +
                 " PLAYERS): NO RECORD FOR " + game::ShownEventText(door::Caller.UserName));
  return false;
}

void EnterGame() {
  // Time spent on the checks and the transfer is not the caller's.
  door::SetTimeLimit(door::DecimalValue(door::Caller.SecondsLeftText));
  support::Randomize();
  terminal::EnterGraphicsMode();
  WaitAtTitle();
  if (TakeCallerRecord()) g_lobby();
}

void RunVisit(const std::vector<std::string>& args) {
  door::LoadCallerInfo(args[0]);
  if (door::OpenCallerPort(door::PlayerName) != door::kPortOnline) RefuseNoCarrier();
  if (args.size() >= 2) door::DailyLimit = door::DecimalValue16(args[1]);
  door::SetTimeLimit(door::DecimalValue(door::Caller.SecondsLeftText));
  door::DoorStarted = true;
  door::CurrentPlayer = AllocateRecord();
  door::SpareRecord = AllocateRecord();
  if (g_bring_up) g_bring_up();
}

}  // namespace shell

// The door with the caller put straight into the lobby: start-up, the drop file, the port and
// the end of the program are the door's own; in place of the terminal's bring-up, only what the
// lobby needs from it (the caller's record found or added, his day's count).
#include "game/players.h"
#include "platform/dos/clock.h"
#include "platform/dos/runtime.h"
#include "screens/lobby.h"
#include "shell/door_main.h"
#include "shell/visit.h"
#include "support/calendar.h"

namespace {

void IntoTheLobby() {
  if (!game::FindPlayer()) game::AddPlayer();
  platform::WallTime now = platform::Now();
  int32_t today = support::DayNumberOf(now.day, now.month, now.year);
  game::PlayerRecord me = game::LoadCurrentPlayer();
  if (me.DayNumber != today) {
    me.DayNumber = today;
    me.VisitsToday = 0;
    game::StoreCurrentPlayer(me);
  }
  screens::Lobby();
}

void Body(const std::vector<std::string>& args) {
  shell::SetBringUp(IntoTheLobby);
  shell::DoorMain(args);
}

}  // namespace

int main(int argc, char** argv) { return platform::RunProgram(argc, argv, Body); }

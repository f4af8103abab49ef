// The door with the caller put straight into the lobby: start-up, the drop file, the port and
// the end of the program are the door's own; in place of the terminal's bring-up, only what the
// lobby needs from it (the caller's record found or added, his day's count).
#include "platform/dos/runtime.h"
#include "screens/lobby.h"
#include "shell/door_main.h"
#include "shell/visit.h"

namespace {

void IntoTheLobby() {
  if (shell::TakeCallerRecord()) screens::Lobby();
}

void Body(const std::vector<std::string>& args) {
  shell::SetBringUp(IntoTheLobby);
  shell::DoorMain(args);
}

}  // namespace

int main(int argc, char** argv) {
  return platform::RunProgram(argc, argv, Body);
}

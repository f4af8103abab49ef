// The door with the caller put straight onto a game board: start-up, the drop file, the port,
// the caller's clock and the end of the program are the door's own; in place of the terminal's
// bring-up and the lobby, only what a seat or an onlooker needs from them: the caller's record
// found or added and marked as inside the game, and the room read and entered.
//
//   FLIPO_TEST_ROOM    the room's index (0 when unset)
//   FLIPO_TEST_SCREEN  "watch" for the onlooker's screen, else the seat's
//   FLIPO_TEST_AGAIN   "1": after the seat's screen, enter it again while the room is still the
//                      caller's game (a caller who leaves and comes back, for input of any kind)
#include <cstdlib>
#include <string>

#include "door/text.h"
#include "game/players.h"
#include "game/presence.h"
#include "game/rooms.h"
#include "platform/dos/runtime.h"
#include "screens/game_screen.h"
#include "shell/door_main.h"
#include "shell/visit.h"

namespace {

std::string Setting(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

bool Seated(const game::GameRoom& room, int32_t me) {
  return room.InUse != 0 && room.Waiting == 0 && (room.BlackSeat == me || room.WhiteSeat == me);
}

void OntoTheBoard() {
  if (!game::FindPlayer() && !game::AddPlayer()) return;
  game::PlayerRecord me = game::LoadCurrentPlayer();
  // Inside the game as the lobby puts a caller there: his presence first, then the flag.
  game::HoldPresence(me.RecordIndex);
  me.Online = 1;
  game::StoreCurrentPlayer(me);
  game::SaveCurrentPlayer();

  auto index = static_cast<uint16_t>(door::DecimalValue(Setting("FLIPO_TEST_ROOM")));
  const bool watch = Setting("FLIPO_TEST_SCREEN") == "watch";
  const bool again = Setting("FLIPO_TEST_AGAIN") == "1";
  do {
    game::ReadRoom(index);
    game::CurrentRoom = game::ListedRoom;
    if (watch) {
      screens::WatchScreen();
      return;
    }
    if (!Seated(game::CurrentRoom, me.RecordIndex)) return;
    screens::GameScreen();
    game::ReadRoom(index);
  } while (again && Seated(game::ListedRoom, me.RecordIndex));
}

void Body(const std::vector<std::string>& args) {
  shell::SetBringUp(OntoTheBoard);
  shell::DoorMain(args);
}

}  // namespace

int main(int argc, char** argv) {
  return platform::RunProgram(argc, argv, Body);
}

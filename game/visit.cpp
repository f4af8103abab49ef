#include "game/visit.h"

namespace game {
namespace {
Visit g_visit;
}  // namespace

// The names the rest of the game uses for the visit's fields.
GameRoom& CurrentRoom = g_visit.CurrentRoom;
GameRoom& ListedRoom = g_visit.ListedRoom;
GameOverNotice& LastGameOver = g_visit.LastGameOver;
bool& PlayersChanged = g_visit.PlayersChanged;
bool& RoomsChanged = g_visit.RoomsChanged;
bool& RoomChanged = g_visit.RoomChanged;
bool& EventsSeen = g_visit.EventsSeen;
door::Timer& EventPollTimer = g_visit.EventPollTimer;

Visit& ThisVisit() {
  return g_visit;
}

void ResetVisit() {
  g_visit = Visit{};
}

}  // namespace game

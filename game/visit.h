// The visit: what one caller's stay holds in memory while it lasts, in one object. The room on
// his screen, the room the room list last read, and what the event poll found for the screens.
// Everything else the game knows lives in the shared files; the caller's player records are the
// two buffers start-up allocated (door/program.h).
//
// The screens and the game's operations reach its fields by the names rooms.h and events.h give
// them (CurrentRoom, ListedRoom, the flags), which refer to the fields of this one object; a test
// starts from a fresh visit with ResetVisit.
#pragma once

#include "door/timers.h"
#include "game/events.h"
#include "game/rooms.h"

namespace game {

struct Visit {
  GameRoom CurrentRoom;  // the room the caller sits in or watches
  GameRoom ListedRoom;   // the record ReadRoom read last
  GameOverNotice LastGameOver;
  // Raised by the event poll, cleared by the screen that acts on them.
  bool PlayersChanged = false;
  bool RoomsChanged = false;
  bool RoomChanged = false;
  bool EventsSeen = false;
  door::Timer EventPollTimer;
};

// The visit of this node's caller.
Visit& ThisVisit();
// Back to a fresh visit (tests).
void ResetVisit();

}  // namespace game

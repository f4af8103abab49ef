// Presence: who is inside the game right now, in a form a dead node cannot keep.
//
// A player's Online flag in PLAYERS.DAT says he is inside the game, but a node that is killed,
// loses power or hangs up without its last steps never clears it. So while the caller is inside,
// his node also holds a byte-range lock on his presence byte of PLAYERS.DAT (past every record,
// beside the mailbox guards), on a handle it keeps open for that purpose alone. The kernel drops
// the lock with the process, however it ends. A reader takes a player as present only when his
// flag is set and the lock is held; a flag without a holder is a ghost, and the readers that
// count players clear it.
//
// Order: the node takes the lock before it writes Online 1, and writes Online 0 before it lets
// go, so a reader that finds the flag set and nobody holding the lock, while it holds the
// record's own lock, may clear the flag safely.
#pragma once

#include <cstdint>

#include "platform/dos/dos_files.h"

namespace game {

// Player n's presence: byte kPresenceGuard + n of PLAYERS.DAT, after the mailbox guards.
inline constexpr uint32_t kPresenceGuard = 0x40010000;

// Takes player `index`'s presence for this node (waiting out another node's probe of it); a
// runtime error when PLAYERS.DAT cannot be opened. Taking it again while held does nothing.
void HoldPresence(uint16_t index);
// Lets go of the presence and closes its handle.
void DropPresence();
bool HoldingPresence();

// Whether a live node holds player `index`'s presence; `players` is an open PLAYERS.DAT.
bool PresenceHeld(platform::FileHandle players, uint16_t index);
// Whether the player whose record bytes are `record` is inside the game: his Online flag, backed
// by a live holder.
bool PresentPlayer(platform::FileHandle players, uint16_t index, const uint8_t* record);
// For a record found with Online set and no holder: clears Online and Playing in the file, under
// the record's lock, if it still is such a ghost then. Answers whether it cleared them.
bool ClearGhost(platform::FileHandle players, uint16_t index);

// The number of players inside the game (the caller among them once he holds his presence);
// ghosts met on the way are cleared.
int32_t CountPresentPlayers();

// The end of a stay inside the game, however the run ends: a room the caller was still setting up
// is freed; when this node holds the caller's presence, CurrentPlayer's Online and Playing become
// 0 and are saved, the presence is let go, his mailbox emptied and the players in the lobby told
// to recount.
void LeaveGame();

}  // namespace game

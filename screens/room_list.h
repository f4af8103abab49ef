// The lobby's list of game rooms: ten rooms a page in the list area, one row highlighted, the
// number of players present, the hint lines, and the keys that move the highlight and the page.
#pragma once

#include <cstdint>
#include <string>

#include "game/board.h"

namespace screens {

// The lobby's state for one call of Lobby.
struct LobbyState {
  int16_t top = 0;        // room index on the first row
  int16_t lastShown = 0;  // room index on the last row
  int16_t lastRoom = 0;   // LastRoomIndex as last read
  int16_t highlight = 0;  // highlighted row, 0..9
  int16_t previous = 0;   // the highlighted row before the last highlight key
  bool fullRedraw = true;
  int32_t OnlineCount = 0;
};

// A room's row: available, waiting (a vacant seat reads "VACANCY") or hosting (the computer's
// seat reads "COMPUTER", and the side to move is marked). Players' names come from PLAYERS.DAT
// (this reads into SpareRecord) and carry no control bytes. N is index + 1.
std::string RoomRowText(const game::GameRoom& room, uint16_t index);
// 9 for the highlighted row; otherwise 13 for a room in play with a player at the board, else 15.
int16_t RoomRowColour(const game::GameRoom& room, bool highlighted);

// The whole list (used when fullRedraw is set; clears it).
void DrawFullList(LobbyState& state);
// Only the row that lost the highlight and the row that has it.
void DrawHighlightUpdate(const LobbyState& state);

// The arrows and the page keys as the list's own keys: up "a", down "b", Page Down "z",
// Page Up "x", as the hint lines promise. Mapped while the list is shown.
void MapListKeys();
// Takes every key mapping away, for a screen that has keys of its own.
void ClearKeyMaps();
// Whether the list's keys are mapped now (a screen opened over the list takes them away and
// gives them back).
bool ListKeysMapped();

// "a", "b", "z", "x" and the digits; false for any other key.
bool ListKey(LobbyState& state, uint8_t key);

}  // namespace screens

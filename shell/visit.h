// The caller's visit: what start-up does once SETUP.DAT is known to be there. The terminal
// bring-up (terminal/bring_up.h) reports how it went; the visit then starts the game: the title,
// the caller's player record, the lobby.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace shell {

// Loads the caller, opens the port (refusing to run without a carrier), applies the daily limit
// and the time limit, accepts the caller, brings up his terminal and, when it is ready, enters
// the game.
void RunVisit(const std::vector<std::string>& args);

// The game once the terminal is ready: the caller's time starts afresh, the terminal goes into
// the graphics screen, the title waits for a key (five minutes at most), the caller's record is
// found or added and his day's count kept, and the lobby runs.
void EnterGame();
inline constexpr int32_t kTitleWaitSeconds = 300;

// The caller's player record found, or added for a new name, in CurrentPlayer, with today's
// entries counted from 0 on a new day. False when he is new and the players' file already holds
// game::kMaxPlayers: he has been told so in a box and the log has a line; the visit then goes
// back to the BBS.
[[nodiscard]] bool TakeCallerRecord();

// What runs once the caller is accepted: the bring-up and the game unless a test puts another in
// its place; null ends the visit right there.
using BringUp = void (*)();
void SetBringUp(BringUp bring_up);

// What EnterGame runs last: the lobby, unless a test puts another step in its place (null puts
// the lobby back).
using GameStep = void (*)();
void SetLobby(GameStep lobby);

}  // namespace shell

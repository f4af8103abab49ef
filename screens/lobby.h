// The lobby: the game's main loop, entered once per visit by the terminal bring-up.
#pragma once

namespace screens {

// Runs the caller's whole stay in the game; returns when he leaves or has used up his entries
// for the day, and the program then ends.
void Lobby();

}  // namespace screens

// The high-score screen: every player by games won, ten to a page, those inside the game right
// now marked as playing. Opened from the lobby; the lobby redraws itself afterwards.
#pragma once

namespace screens {

// Returns when the caller leaves with "Q", "q" or ESC (or the exit button).
void HighScores();

}  // namespace screens

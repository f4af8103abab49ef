// VNSCORE.ANS: the score bulletin the BBS shows to all its callers, written at the end of every
// run in which the caller was accepted. The sysop's header SCORE.DAT, a line end, the colour
// text, then every player with his games won, best first.
#pragma once

namespace shell {

inline constexpr const char* kBulletinName = "VNSCORE.ANS";

// Writes the bulletin into the node's bulletin directory ("n/a": the current directory). Reports
// problems only through the error log; when it cannot write a whole new bulletin, the previous
// one stays as it was. Never ends the program.
void WriteScoreBulletin();

}  // namespace shell

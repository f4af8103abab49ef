// Two text windows over the caller's game screen: the help text (FLIPO.HLP, 29 lines a page),
// and the sysop's chat with the caller, in a window on each side. The sysop's keys are off while
// either is open; the caller's clock keeps running.
#pragma once

namespace screens {

inline constexpr const char* kHelpFile = "FLIPO.HLP";

// Returns at once when there is no FLIPO.HLP; otherwise when the caller leaves with "q", Enter
// or ESC. "P" and "H" (the terminal maps PgDn and PgUp to them) turn the pages.
void HelpViewer();

// Returns when ESC has been typed on either side. Opened by ALT-C (installed as the sysop keys'
// chat when this library is linked in).
void SysopChat();

}  // namespace screens

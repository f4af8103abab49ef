// The terminal bring-up: what happens between the caller's arrival and the game. It makes sure
// the caller runs QK-TERM on a machine that shows the graphics screens, compares the game's
// resource files with the terminal's copies, has stale ones packed and sent (resources.h), and
// tells the visit how that went; the visit then starts the game (shell/visit.h).
//
// No wait here outlasts the caller: every loop that waits on the terminal also ends on a hang-up
// and when the caller's time (TimeLeftTimer) is used up, so a terminal that never answers cannot
// hold the node.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace terminal {

// Seconds each question may take.
inline constexpr int16_t kIdentifyWait = 10;
inline constexpr int16_t kFileQueryWait = 5;
inline constexpr int16_t kRecheckWait = 2;
inline constexpr int16_t kSettingsWait = 8;

// How the bring-up ended, for the visit to act on. The refusals (no QK-TERM, no graphics screen)
// end the program themselves.
enum class BringUpOutcome {
  kReady,           // the terminal holds every resource: the game can start
  kPackingFailed,   // no archive could be made; the caller and the sysop were told
  kTransferFailed,  // the upload was aborted or failed; the sysop was told
  kNotVerified,     // the terminal answered after the upload without the new resources; the
                    // caller was told, the error log and the sysop's screen are the visit's
};

// Identifies the terminal, checks its resources and sends the stale ones.
[[nodiscard]] BringUpOutcome BringUpTerminal();

// Puts the terminal into the game's graphics screen: keeps the terminal's music and theme for
// the end of the visit, turns its sound on, and switches to the game's palette, theme, music and
// title.
void EnterGraphicsMode();

// "size,year,month,day,hour,minute,second" of a local file (its DOS stamp unpacked, no leading
// zeros); empty when there is no such file.
std::string ResourceSignature(std::string_view name);

// Asks the terminal for its copy of `name`: stale when it answers "NO" (any case), nothing in time,
// or anything but the local signature. The reply is only ever compared, never used otherwise.
[[nodiscard]] bool IsStale(std::string_view query, std::string_view name);

}  // namespace terminal

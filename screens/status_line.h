// The caller's clock and the sysop's keys: the time left on the caller's screen and on the local
// status line, the five-minute warning, the end of the visit when the time is up, and the keys
// with which the sysop adds or takes time, drops the caller or opens a chat.
//
// StatusLine runs on every pass of every waiting loop of the game; SysopKeys once per pass of
// the lobby, game, watch and high-score loops.
#pragma once

#include <cstdint>

namespace screens {

// Whether the sysop's keys can be used now: true at the lobby, game, watch and high-score
// screens, false while the help window or the sysop chat is open. False at program start.
extern bool SysopKeysEnabled;

// What row 25 of the local screen shows.
inline constexpr uint8_t kStatusLineNone = 0;
inline constexpr uint8_t kStatusLineKeyHelp = 1;
inline constexpr uint8_t kStatusLineNoKeys = 2;
extern uint8_t StatusLineState;

// The warning and the time-out may happen again, and the next StatusLine shows the clock.
void ResetTimeWarnings();

// Keeps the caller's clock: the local status line and time, the terminal clock (only when
// `show_on_terminal` and the seconds changed), the five-minute warning box once, and the end of
// the program once the time is up (Online cleared, 8 seconds' wait).
void StatusLine(bool show_on_terminal);

// Reads at most one local key. The sysop's keys are ALT-A (5 minutes more), ALT-E (5 minutes
// less), ALT-X (drop the caller) and ALT-C (chat); each acts only as the code that follows the
// extended-key prefix 0, so the ordinary keys with the same values do nothing.
void SysopKeys();

// The chat ALT-C opens; until one is installed ALT-C does nothing. Null uninstalls it.
using SysopChatEntry = void (*)();
void SetSysopChat(SysopChatEntry chat);

// Back to the state of a fresh program (tests).
void ResetStatusLineForTesting();

}  // namespace screens

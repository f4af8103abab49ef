// The local keyboard: key-pressed and read-key, with the 0 prefix for extended keys (ALT-X is 0
// then 0x2D). Keys come from the sysop's terminal (ALT+letter arrives there as ESC letter) and
// from FLIPO_KEYS, a file or FIFO whose bytes are keystrokes in that form.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

bool KeyPressed();
// Waits for a key (polling, under the idle rule).
uint8_t ReadKey();

// The scan code DOS gives ALT with this letter or digit (0 when there is none).
uint8_t AltScanCode(char c);

// For tests: queue keystrokes as if typed; drop every queued key and reopen FLIPO_KEYS.
void PushKeys(std::string_view bytes);
// For tests: bytes as the sysop's terminal sends them (ESC sequences for ALT and the extended
// keys).
void FeedTerminalBytes(std::string_view bytes);
void ResetKeyboardForTesting();

}  // namespace platform

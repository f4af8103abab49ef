// The platform's own last step, after the exit chain: the local screen written out one last time
// and the sysop's terminal given back as it was. Safe to call more than once.
#pragma once

namespace platform {

void ShutdownPlatform();

// Pieces of the platform register what they must undo at the end (one per slot).
enum class ShutdownSlot { Console = 0, Keyboard = 1, Lines = 2, Hardware = 3, Count = 4 };
void SetShutdownStep(ShutdownSlot slot, void (*step)());

}  // namespace platform

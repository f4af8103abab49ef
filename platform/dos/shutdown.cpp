#include "platform/dos/shutdown.h"

namespace platform {
namespace {
void (*g_steps[static_cast<int>(ShutdownSlot::Count)])() = {};
}  // namespace

void SetShutdownStep(ShutdownSlot slot, void (*step)()) {
  g_steps[static_cast<int>(slot)] = step;
}

void ShutdownPlatform() {
  // Last registered piece first: the hardware stops before the lines and the screen go.
  for (int i = static_cast<int>(ShutdownSlot::Count) - 1; i >= 0; --i) {
    if (g_steps[i]) g_steps[i]();
  }
}

}  // namespace platform

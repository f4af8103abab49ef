// What the door may say about the host end of its COM ports, without knowing the host: a drop file
// that hands the door the caller's connection by number (DOOR32.SYS's socket handle) names the
// endpoint a port falls back to when the host settings name none for it.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// True when the host settings name an endpoint for COM `com` (FLIPO_COMn, or FLIPO_COM for every
// port without one of its own).
bool ComEndpointConfigured(int com);
// The endpoint COM `com` (1..33) takes when the host settings name none: an endpoint text as
// FLIPO_COMn takes it ("fd:5,telnet"). Empty: the standard /dev/ttyS<n-1> again. A port already
// open keeps its line; the fallback applies from its next opening.
void SetComEndpointFallback(int com, std::string_view text);
void ResetComEndpointFallbacks();

}  // namespace platform

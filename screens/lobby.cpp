#include "screens/lobby.h"

namespace screens {

// Until the lobby's screens are in, a visit ends where the lobby would begin.
void Lobby() {}

}  // namespace screens

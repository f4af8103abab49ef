// The caller's visit: what start-up does once SETUP.DAT is known to be there.
#pragma once

#include <string>
#include <vector>

namespace shell {

// Loads the caller, opens the port (refusing to run without a carrier), applies the daily limit
// and the time limit, accepts the caller and hands over to the terminal bring-up.
void RunVisit(const std::vector<std::string>& args);

// The terminal bring-up, which runs everything the caller sees (terminal::BringUpTerminal unless
// a test puts another in its place; null ends the visit right after the caller was accepted).
using BringUp = void (*)();
void SetBringUp(BringUp bring_up);

}  // namespace shell

// The door's entry point and the order of its start-up.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace shell {

inline constexpr const char* kBannerTitle = "K.V.Z. P/X FLIPTON P/X v2.0";
inline constexpr const char* kBannerSubtitle =
    "Multi-node Reversi for QK-TERM callers - FLIPO door";

// Start-up, then the caller's visit; every way out passes through EndOfProgram.
void DoorMain(const std::vector<std::string>& args);

// The refusals: each clears the local screen, shows its lines, waits for a key or 10 seconds and
// ends the program.
[[noreturn]] void RefuseArguments();  // A: no node number, or too many arguments
[[noreturn]] void RefuseNoSetup();    // B: no SETUP.DAT where the program started
[[noreturn]] void RefuseNoCarrier();  // C: port not opened, local mode, or no carrier

// The step that follows the SETUP.DAT check; RunVisit unless a test puts another in its place.
using VisitStep = void (*)(const std::vector<std::string>& args);
void SetVisitStep(VisitStep step);

}  // namespace shell

// Packing the resources the terminal lacks into up to three ZIP archives (theme, music, font),
// sending them with ZMODEM, removing them, and checking with the terminal that they arrived.
//
// Work files and archives carry the node's three-digit suffix, so nodes that bring up callers at
// the same moment never touch each other's files; an archive a run that died left behind is
// erased before its group is packed again.
#pragma once

#include <string>

#include "ports/port_record.h"
#include "terminal/bring_up.h"

namespace terminal {

// The group archives, the pack list and the send list of this node ("$QK$T001.ZIP",
// "ZIP001.TXT", "ZMODM001.TXT" for node 1).
std::string GroupArchiveName(int group);
std::string PackListName();
std::string SendListName();
inline constexpr int kResourceGroups = 3;  // theme, music, font

// Packs and sends the stale resources and checks with the terminal that they arrived.
[[nodiscard]] BringUpOutcome TransferResources();

// Builds the archive the pack list names from the files it lists; true when it was made (an
// archive of no files counts).
[[nodiscard]] bool PackResources();

// The sender on the caller's port, ready to run the send list; nothing when the port is not open,
// the list is missing or the sender cannot be made.
void PrepareTransfer();
// Advances the transfer as far as it goes without waiting; `done` once it has ended.
void RunTransferStep(bool& done, bool& success);

// The port's abort check during the transfer: ESC on the local keyboard (for an extended key its
// second byte), the caller gone, or the BBS asking the door to end.
[[nodiscard]] bool TransferAbortRequested(ports::PortRecord* port);

}  // namespace terminal

// Packing the resources the terminal lacks into up to three ZIP archives (theme, music, font),
// sending them with ZMODEM, removing them, and checking with the terminal that they arrived.
//
// Work files and archives carry the node's three-digit suffix, so nodes that bring up callers at
// the same moment never touch each other's files; an archive a run that died left behind is
// erased before its group is packed again.
#pragma once

#include <string>
#include <vector>

#include "ports/port_record.h"

namespace terminal {

// The group archives, the pack list and the send list of this node ("$QK$T001.ZIP",
// "ZIP001.TXT", "ZMODM001.TXT" for node 1).
std::string GroupArchiveName(int group);
std::string PackListName();
std::string SendListName();
inline constexpr int kResourceGroups = 3;  // theme, music, font

// Packs and sends the stale resources, then starts the game. Returns after a failure (the
// program then ends); the verification error ends the program itself.
void TransferResources();

// Builds the archive the pack list names from the files it lists; true when it was made (an
// archive of no files counts).
bool PackResources();

// Writes each group's pack list (its archive, then what the terminal lacks of it) and packs it;
// answers the archives made, in the order they are sent. A group whose archive could not be made
// is left out, its archive file empty; a pack list that cannot be written is a runtime error.
std::vector<std::string> PackStaleGroups();

// The sender on the caller's port, ready to run the send list; nothing when the port is not open,
// the list is missing or the sender cannot be made.
void PrepareTransfer();
// Advances the transfer as far as it goes without waiting; `done` once it has ended.
void RunTransferStep(bool& done, bool& success);

// The port's abort check during the transfer: ESC on the local keyboard (for an extended key its
// second byte), the caller gone, or the BBS asking the door to end.
bool TransferAbortRequested(ports::PortRecord* port);

}  // namespace terminal

// Packing the resources the terminal lacks into up to three ZIP archives (theme, music, font),
// sending them with ZMODEM, removing them, and checking with the terminal that they arrived.
//
// Work files and archives carry the node's three-digit suffix, so nodes that bring up callers at
// the same moment never touch each other's files; an archive a run that died left behind is
// erased before its group is packed again.
#pragma once

#include <iterator>
#include <string>
#include <vector>

#include "ports/port_record.h"
#include "terminal/bring_up.h"

namespace terminal {

// The group archives, the pack list and the send list of this node ("$QK$T001.ZIP",
// "ZIP001.TXT", "ZMODM001.TXT" for node 1).
std::string GroupArchiveName(int group);
std::string PackListName();
std::string SendListName();
inline constexpr int kResourceGroups = 3;  // theme, music, font
inline constexpr int kThemeGroup = 0;
inline constexpr int kMusicGroup = 1;
inline constexpr int kFontGroup = 2;

// One resource file of the game: its name (the local file, whatever its case, the name its
// signature is taken of and its line in a pack list), the letter that asks the terminal for its
// copy ('m' music, 'f' font, 'r' the rest) and the archive group it is packed in.
struct ResourceFile {
  const char* name;
  char query;
  int group;
};

// Table: the resource files, each group's in the order it packs them.
inline constexpr ResourceFile kResourceFiles[] = {
    {"FLIPOv1.THE", 'r', kThemeGroup},  {"FLIPOv1.bit", 'r', kThemeGroup},
    {"FLIPOv1.FLC", 'r', kThemeGroup},  {"FLIPOv1.RES", 'r', kThemeGroup},
    {"FLIPOv1.REM", 'r', kThemeGroup},  {"FLIPOv1.S3M", 'm', kMusicGroup},
    {"FLIPO1v1.S3M", 'm', kMusicGroup}, {"o8x8.fnt", 'f', kFontGroup},
};
// The order the bring-up compares them in (indexes into kResourceFiles): the music first.
inline constexpr int kCheckOrder[] = {5, 7, 6, 2, 0, 1, 3, 4};
static_assert(std::size(kCheckOrder) == std::size(kResourceFiles));
// The file whose arrival proves an upload worked.
inline constexpr const char* kProofFile = "FLIPOv1.RES";

// Packs and sends the stale resources and checks with the terminal that they arrived.
[[nodiscard]] BringUpOutcome TransferResources();

// Builds the archive the pack list names from the files it lists; true when it was made (an
// archive of no files counts).
[[nodiscard]] bool PackResources();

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
[[nodiscard]] bool TransferAbortRequested(ports::PortRecord* port);

}  // namespace terminal

// The caller, as the BBS's drop file (DOOR.SYS) describes them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace door {

struct CallerInfo {
  int16_t NodeNumber = 0;
  std::string PortText = "KB";  // capacity 4; "KB" means local
  uint8_t PortNumber = 0;       // 1-33 for COM1-COM33, 0 for none
  std::string UserName;         // capacity 255
  std::string SecondsLeftText;  // capacity 20
};

extern CallerInfo Caller;

// Loads the setup record of the node named by `node_text` and the node's DOOR.SYS into Caller.
// The current directory is the same afterwards.
void LoadCallerInfo(std::string_view node_text);
// The COM port a DOOR.SYS line 1 names (1-33), 0 for none.
uint8_t PortFromLine(std::string_view line);
// The folder LoadCallerInfo looks for DOOR.SYS in, given a setup record's drop-file location and
// the current directory. "n/a" is the current directory as it stands. A location with a dot anywhere names
// the file and is cut back to its last separator ('\' or '/'); when no separator is left (DOOR.SYS
// alone) the file is in the current directory, as it is for an empty location. One trailing
// separator goes, except the root's ("C:\").
std::string DropDirectory(std::string_view location, std::string_view current_dir);

}  // namespace door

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
  // capacity 20: line 18, or the time granted in its place (GrantedSecondsText)
  std::string SecondsLeftText;
};

extern CallerInfo Caller;

// Loads the setup record of the node named by `node_text` and the node's drop file into Caller:
// DOOR.SYS, or DOOR32.SYS where the record's drop-file location names that file. The current
// directory is the same afterwards.
void LoadCallerInfo(std::string_view node_text);

// True when a setup record's drop-file location names a DOOR32.SYS (in any case) rather than a
// DOOR.SYS or a folder.
bool NamesDoor32(std::string_view location);

// Which DOOR32.SYS name line is the player's name (FLIPO_DOOR32_NAME): the real name (line 6) as
// DOOR.SYS line 10 is, unless the setting says "alias" (line 7). An empty line gives the other.
enum class Door32Name { Real, Alias };
Door32Name Door32NameSetting();

// Fills Caller from the 11 lines of a DOOR32.SYS, given as text (the node number stays): its
// kind 0 (a local logon) or an unknown kind is local mode; kinds 1 (serial) and 2 (telnet) put
// the caller on COM1. For kind 2 the socket handle becomes COM1's endpoint, "fd:HANDLE,telnet",
// unless the host settings name one (FLIPO_COM1 or FLIPO_COM).
void ReadDoor32Lines(const std::string (&lines)[11]);

// The sysop's say over the caller's time, in minutes (host settings; 1440 at most, a day being
// the longest the door's timer runs). FLIPO_TIME_DEFAULT: granted when the drop file gives no
// time, 60 unless set to a positive number. FLIPO_TIME_MAX: the most any caller gets; 0 (unset
// or not a positive number) for no cap.
int32_t DefaultTimeMinutes();
int32_t MaxTimeMinutes();
// What the door goes by for a line 18: the line itself when it is a positive number of seconds
// within the cap, else the default or the cap as a number of seconds. Many BBSes write no line
// 18, or 0, for callers whose time they do not count; read as 0 it would end the visit at the
// first clock check.
std::string GrantedSecondsText(std::string_view line18);
// The COM port a DOOR.SYS line 1 names (1-33), 0 for none.
uint8_t PortFromLine(std::string_view line);
// The folder LoadCallerInfo looks for DOOR.SYS in, given a setup record's drop-file location and
// the current directory. "n/a" is the current directory as it stands. A location with a dot
// anywhere names the file and is cut back to its last separator ('\' or '/'); when no separator is
// left (DOOR.SYS alone) the file is in the current directory, as it is for an empty location. One
// trailing separator goes, except the root's ("C:\").
std::string DropDirectory(std::string_view location, std::string_view current_dir);

}  // namespace door

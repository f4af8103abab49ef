#include "door/caller_info.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "door/node_setup.h"
#include "door/program.h"
#include "door/text.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/runtime.h"
#include "platform/dos/text_file.h"
#include "platform/lines/com_endpoints.h"

namespace door {
namespace {

constexpr size_t kPortTextCapacity = 4;
constexpr size_t kUserNameCapacity = 255;
constexpr size_t kSecondsLeftCapacity = 20;
constexpr size_t kDropLineCapacity = 255;
constexpr int kDropFileLines = 52;
constexpr int kUserNameLine = 10;
constexpr int kSecondsLeftLine = 18;

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

// Puts the current directory back when loading leaves, also when a runtime error unwinds through
// it: the end-of-program chain then finds SETUP.DAT and writes its log in the program's own
// directory, not in the drop directory.
class DirectoryRestorer {
 public:
  explicit DirectoryRestorer(std::string dir) : dir_(std::move(dir)) {}
  DirectoryRestorer(const DirectoryRestorer&) = delete;
  DirectoryRestorer& operator=(const DirectoryRestorer&) = delete;
  ~DirectoryRestorer() {
    if (armed_) (void)platform::DosChangeDir(dir_);
  }
  void Restore() {
    armed_ = false;
    platform::CheckIo(platform::DosChangeDir(dir_));
  }

 private:
  std::string dir_;
  bool armed_ = true;
};

void ReadDropFile() {
  platform::TextReader reader;
  platform::CheckIo(reader.Open("DOOR.SYS"));
  std::string line1;
  std::string line2;
  reader.ReadLine(line1, kDropLineCapacity);
  reader.ReadLine(line2, kDropLineCapacity);
  platform::CheckIo(reader.error());
  Caller.PortText = line2.substr(0, kPortTextCapacity);
  Caller.PortNumber = PortFromLine(line1);
  if (Caller.PortNumber == 0) Caller.PortText = "KB";

  // Back to the start for the whole file; lines the file does not have stay empty.
  platform::CheckIo(reader.Open("DOOR.SYS"));
  std::string line;
  for (int number = 1; number <= kDropFileLines; ++number) {
    if (!reader.ReadLine(line, kDropLineCapacity)) line.clear();
    if (number == kUserNameLine) Caller.UserName = line.substr(0, kUserNameCapacity);
    if (number == kSecondsLeftLine) Caller.SecondsLeftText = line.substr(0, kSecondsLeftCapacity);
  }
  Caller.SecondsLeftText = GrantedSecondsText(Caller.SecondsLeftText);
  platform::CheckIo(reader.error());
  reader.Close();
}

// DOOR32.SYS: the kind of connection, its handle, the speed, the BBS, the user's record number,
// real name, alias, security level, minutes left, emulation, node.
constexpr int kDoor32Lines = 11;
constexpr int kDoor32Kind = 0;  // indices from 0
constexpr int kDoor32Handle = 1;
constexpr int kDoor32Speed = 2;
constexpr int kDoor32RealName = 5;
constexpr int kDoor32Alias = 6;
constexpr int kDoor32Minutes = 8;
constexpr int32_t kDoor32Serial = 1;
constexpr int32_t kDoor32Telnet = 2;
// The port a DOOR32.SYS caller is on: the file names a connection, not a port.
constexpr uint8_t kDoor32Port = 1;

void ReadDoor32File() {
  platform::TextReader reader;
  platform::CheckIo(reader.Open("DOOR32.SYS"));
  std::string lines[kDoor32Lines];
  for (std::string& line : lines) {
    if (!reader.ReadLine(line, kDropLineCapacity)) line.clear();
  }
  platform::CheckIo(reader.error());
  reader.Close();
  ReadDoor32Lines(lines);
}

// A descriptor number as DOOR32.SYS line 2 gives it: digits only ("-1" is no socket, as a BBS
// that hands over stdio writes), else -1.
int32_t HandleNumber(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (text.empty() || text.size() > 9) return -1;
  for (char c : text)
    if (c < '0' || c > '9') return -1;
  return DecimalValue(text);
}

constexpr int32_t kMinutesInADay = 1440;
constexpr int32_t kStandardDefaultMinutes = 60;

// A setting's number of minutes; 0 when it is unset or not a positive number.
int32_t MinutesSetting(const char* name) {
  const char* value = std::getenv(name);
  int32_t minutes = value ? DecimalValue(value) : 0;
  if (minutes <= 0) return 0;
  return std::min(minutes, kMinutesInADay);
}

}  // namespace

CallerInfo Caller;

int32_t DefaultTimeMinutes() {
  int32_t minutes = MinutesSetting("FLIPO_TIME_DEFAULT");
  return minutes > 0 ? minutes : kStandardDefaultMinutes;
}

int32_t MaxTimeMinutes() {
  return MinutesSetting("FLIPO_TIME_MAX");
}

std::string GrantedSecondsText(std::string_view line18) {
  const int32_t given = DecimalValue(line18);
  int32_t seconds = given > 0 ? given : DefaultTimeMinutes() * 60;
  const int32_t cap = MaxTimeMinutes() * 60;
  if (cap > 0 && seconds > cap) seconds = cap;
  if (seconds == given) return std::string(line18);
  return std::to_string(seconds);
}

uint8_t PortFromLine(std::string_view line) {
  std::string five = UpperText(line.substr(0, 5));
  for (int n = 10; n <= 33; ++n)
    if (five == "COM" + std::to_string(n)) return static_cast<uint8_t>(n);
  std::string four = UpperText(line.substr(0, 4));
  for (int n = 1; n <= 9; ++n)
    if (four == "COM" + std::to_string(n)) return static_cast<uint8_t>(n);
  return 0;
}

std::string DropDirectory(std::string_view location, std::string_view current_dir) {
  // The current directory is a folder already: a dot in one of its names ("C:\BBS.2") is no
  // file name to cut away.
  if (location == "n/a") return std::string(current_dir);
  std::string dir(location);
  if (dir.find('.') != std::string::npos) {
    while (!dir.empty() && !IsSeparator(dir.back())) dir.pop_back();
  }
  if (dir.empty()) return std::string(current_dir);
  // "C:\" stays whole: "C:" alone would be the drive's current directory, not its root.
  bool root = dir.size() == 3 && dir[1] == ':';
  if (IsSeparator(dir.back()) && dir.size() > 1 && !root) dir.pop_back();
  return dir;
}

bool NamesDoor32(std::string_view location) {
  size_t cut = location.find_last_of("\\/");
  std::string_view name = cut == std::string_view::npos ? location : location.substr(cut + 1);
  return UpperText(name) == "DOOR32.SYS";
}

Door32Name Door32NameSetting() {
  const char* value = std::getenv("FLIPO_DOOR32_NAME");
  return value && UpperText(value) == "ALIAS" ? Door32Name::Alias : Door32Name::Real;
}

void ReadDoor32Lines(const std::string (&lines)[11]) {
  const int32_t kind = DecimalValue(lines[kDoor32Kind]);
  if (kind == kDoor32Serial || kind == kDoor32Telnet) {
    Caller.PortNumber = kDoor32Port;
    Caller.PortText = lines[kDoor32Speed].substr(0, kPortTextCapacity);
    // The speed's text only stands for "not local"; a damaged line must not make it local.
    if (Caller.PortText == "KB") Caller.PortText = "0";
  } else {
    Caller.PortNumber = 0;
    Caller.PortText = "KB";
  }
  const int32_t handle = HandleNumber(lines[kDoor32Handle]);
  std::string endpoint;
  if (kind == kDoor32Telnet && handle >= 0 && !platform::ComEndpointConfigured(kDoor32Port))
    endpoint = "fd:" + std::to_string(handle) + ",telnet";
  platform::SetComEndpointFallback(kDoor32Port, endpoint);

  const bool alias = Door32NameSetting() == Door32Name::Alias;
  const std::string& first = lines[alias ? kDoor32Alias : kDoor32RealName];
  const std::string& second = lines[alias ? kDoor32RealName : kDoor32Alias];
  Caller.UserName = (first.empty() ? second : first).substr(0, kUserNameCapacity);

  // Minutes into the seconds DOOR.SYS line 18 would give; a count no seconds text can hold is
  // no time at all, so the default.
  const int64_t minutes = DecimalValue(lines[kDoor32Minutes]);
  const int64_t seconds = minutes * 60;
  std::string seconds_text = minutes > 0 && seconds <= INT32_MAX ? std::to_string(seconds) : "";
  Caller.SecondsLeftText = GrantedSecondsText(seconds_text);
}

void LoadCallerInfo(std::string_view node_text) {
  Caller = CallerInfo{};
  platform::SetComEndpointFallback(kDoor32Port, "");
  Caller.NodeNumber = DecimalValue16(node_text);
  NodeNumber = Caller.NodeNumber;

  // The whole path is kept: a directory cut short could not be returned to.
  std::string start_dir;
  platform::CheckIo(platform::DosGetCurrentDir(start_dir));
  LoadNodeSetup(Caller.NodeNumber);

  std::string drop_dir = DropDirectory(CurrentSetup.drop_location, start_dir);
  if (!DirExists(drop_dir)) return;
  DirectoryRestorer restorer(start_dir);
  platform::CheckIo(platform::DosChangeDir(drop_dir));
  const bool door32 = NamesDoor32(CurrentSetup.drop_location);
  if (FileExists(door32 ? "DOOR32.SYS" : "DOOR.SYS")) {
    if (door32) {
      ReadDoor32File();
    } else {
      ReadDropFile();
    }
  } else {
    Caller.PortText = "KB";
  }
  restorer.Restore();
}

}  // namespace door

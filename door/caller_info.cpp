#include "door/caller_info.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "door/node_setup.h"
#include "door/program.h"
#include "door/text.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/runtime.h"
#include "platform/dos/text_file.h"

namespace door {
namespace {

constexpr size_t kPortTextCapacity = 4;
constexpr size_t kUserNameCapacity = 255;
constexpr size_t kSecondsLeftCapacity = 20;
constexpr size_t kDropLineCapacity = 255;
constexpr int kDropFileLines = 52;
constexpr int kUserNameLine = 10;
constexpr int kSecondsLeftLine = 18;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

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

int32_t MaxTimeMinutes() { return MinutesSetting("FLIPO_TIME_MAX"); }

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

void LoadCallerInfo(std::string_view node_text) {
  Caller = CallerInfo{};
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
  if (FileExists("DOOR.SYS")) {
    ReadDropFile();
  } else {
    Caller.PortText = "KB";
  }
  restorer.Restore();
}

}  // namespace door

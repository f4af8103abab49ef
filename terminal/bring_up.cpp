#include "terminal/bring_up.h"

#include "door/caller_info.h"
#include "door/input.h"
#include "door/multitasker.h"
#include "door/output.h"
#include "door/program.h"
#include "door/text.h"
#include "door/timers.h"
#include "platform/dos/console.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/runtime.h"
#include "terminal/channel.h"
#include "terminal/commands.h"
#include "terminal/resources.h"

namespace terminal {
namespace {

constexpr uint8_t kBlack = 0;
constexpr uint8_t kLightGreen = 10;
constexpr uint8_t kLightRed = 12;
constexpr uint8_t kWhite = 15;

// Table: multitasker kind => the local screen's line for it.
constexpr const char* kMultitaskerLines[] = {
    "MS-DOS detected",
    "OS/2 detected [MULTI-TASKER FRIENDLY MODE ACTIVATED]",
    "Windows detected [MULTI-TASKER FRIENDLY MODE ACTIVATED]",
    "Desq-View detected [MULTI-TASKER FRIENDLY MODE ACTIVATED]",
};

constexpr const char* kNoGraphicsLines[] = {
    "Your computer does not support SVGA mode or you have entered",
    "QK-TERM in KVZ-P/X LITE only mode.  You can not execute a",
    "KVZ-P/X (NM) application under these conditions.  Machines with",
    "less than 12 megabytes of RAM are automatically switched to",
    "KVZ-P/X LITE only mode.",
};

void ShowLocalScreen() {
  door::ShowRawScreen("FLIPO.RAW");
  door::WriteLocalCallerName();
  // The bottom row is written without leaving the cursor there, where the next line break would
  // scroll the sysop's screen.
  const int x = platform::WhereX(), y = platform::WhereY();
  door::WriteLocalAt(kLightGreen, kBlack, 1, 25, kMultitaskerLines[door::CurrentMultitasker() & 3]);
  platform::GotoXY(x, y);
}

void ShowLocalLine(std::string_view line) {
  platform::ClearScreen();
  platform::ConsoleWriteLine(line);
}

[[noreturn]] void RefuseNoTerminal() {
  if (!door::ShowAnsiScreen("QTERMREQ.ANS")) {
    door::SendRaw("\r\n");
    door::SendRaw("This program Requires QK-TERM to function.  To pick up a copy of\r\n");
    door::SendRaw("QK-TERM, ask the sysop of this BBS where to get one.\r\n");
  }
  door::DelayTicks(36);
  ShowLocalLine("User does not have QK-TERM.  QK-TERM is required for this program");
  platform::Halt();
}

[[noreturn]] void RefuseNoGraphics() {
  door::ClearRemoteScreen();
  door::SetRemoteColor(kLightRed, kBlack);
  for (const char* line : kNoGraphicsLines) door::SendLine(line);
  door::SetRemoteColor(kWhite, kBlack);
  door::SendLine("");
  door::SendLine("PRESS A KEY TO RETURN TO BBS");
  // A hang-up ends the wait inside ReadCallerKey; a terminal that sends nothing at all keeps the
  // node only until the caller's time is up.
  while (door::ReadCallerKey() == 0 && !door::CallerTimeUsedUp()) {
  }
  ShowLocalLine("User does not support SVGA or is does not have 12 megabytes of ram.");
  door::DelayTicks(36);
  platform::Halt();
}

// The first resource the terminal lacks or holds in another version, in table order; files this
// node does not have are not asked about.
bool AnyResourceStale() {
  for (int index : kCheckOrder) {
    const ResourceFile& file = kResourceFiles[index];
    if (!door::FileExists(file.name)) continue;
    if (IsStale(AskFile(file.query, file.name), file.name)) return true;
  }
  return false;
}

}  // namespace

std::string ResourceSignature(std::string_view name) {
  platform::DosFile file;
  if (platform::DosOpen(name, platform::kOpenReadShared, *file.out()) != 0) return {};
  uint32_t size = 0;
  uint16_t time = 0, date = 0;
  if (platform::DosFileSize(file.get(), size) != 0) return {};
  if (platform::DosGetFileTime(file.get(), time, date) != 0) return {};
  const uint16_t year = static_cast<uint16_t>(1980 + (date >> 9));
  const uint16_t month = (date >> 5) & 0x0F;
  const uint16_t day = date & 0x1F;
  const uint16_t hour = time >> 11;
  const uint16_t minute = (time >> 5) & 0x3F;
  const uint16_t second = static_cast<uint16_t>((time & 0x1F) * 2);
  std::string text = door::LongText(static_cast<int32_t>(size));
  for (uint16_t part : {year, month, day, hour, minute, second}) text += "," + door::WordText(part);
  return text;
}

bool IsStale(std::string_view query, std::string_view name) {
  const std::string reply = QueryTerminal(query, kFileQueryWait);
  return door::UpperText(reply) == "NO" || reply != ResourceSignature(name);
}

BringUpOutcome BringUpTerminal() {
  ShowLocalScreen();
  const std::string identity = QueryTerminal(Ask(Question::kIdentity), kIdentifyWait);
  if (identity.find("QKTERM") == std::string::npos) RefuseNoTerminal();
  const std::string video = QueryTerminal(Ask(Question::kVideo), kIdentifyWait);
  if (video.find('S') == std::string::npos) RefuseNoGraphics();
  if (!AnyResourceStale()) return BringUpOutcome::kReady;
  return TransferResources();
}

void EnterGraphicsMode() {
  door::SavedMusic = QueryTerminal(Ask(Question::kMusic), kSettingsWait);
  door::SavedTheme = QueryTerminal(Ask(Question::kTheme), kSettingsWait);
  (void)QueryTerminal(Ask(Question::kSoundOn), kSettingsWait);
  for (const std::string& command : StartSequence(Scene::kTitle)) SendCommand(command);
}

}  // namespace terminal

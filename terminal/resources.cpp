#include "terminal/resources.h"

#include <vector>

#include "door/input.h"
#include "door/output.h"
#include "door/port.h"
#include "door/program.h"
#include "door/text.h"
#include "door/timers.h"
#include "platform/dos/console.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/keyboard.h"
#include "platform/dos/runtime.h"
#include "platform/dos/text_file.h"
#include "ports/port_helpers.h"
#include "ports/port_ops.h"
#include "support/status.h"
#include "terminal/bring_up.h"
#include "terminal/channel.h"
#include "terminal/commands.h"
#include "terminal/progress.h"
#include "transfer/protocol.h"
#include "transfer/zmodem_sender.h"
#include "zip/archive.h"
#include "zip/name_list.h"

namespace terminal {
namespace {

constexpr uint8_t kEscape = 27;

// Table: group => the prefix of its archive's name (+ node suffix + ".ZIP").
constexpr const char* kArchivePrefixes[kResourceGroups] = {"$QK$T", "$QK$M", "$QK$F"};

// Settings of the resource upload.
constexpr uint16_t kReplyTicks = 182;  // 10 seconds
constexpr uint16_t kReplyRetries = 5;
constexpr uint16_t kFinishTicks = 18;  // 1 second
constexpr uint8_t kFinishCount = 0;
constexpr uint8_t kConversion = 1;
constexpr uint8_t kManagement = 4;
constexpr uint16_t kFileListSize = 20000;

transfer::ZmodemSender* g_sender = nullptr;
uint8_t* g_file_list = nullptr;

// The name list and the archive of one packing, released and closed when the holder goes (the
// archive's file only if it was opened).
struct PackingHeld {
  zip::NameList list;
  PackingHeld() { zip::InitNameList(list); }
  PackingHeld(const PackingHeld&) = delete;
  PackingHeld& operator=(const PackingHeld&) = delete;
  ~PackingHeld() {
    zip::FreeNameList(list);
    zip::CloseArchive();
  }
};

std::string NodeSuffix() {
  return door::Pad3(door::NodeNumber);
}

// Writes `lines`, each ended by CR LF, as the whole of `name`. A work file that cannot be written
// is a runtime error: the transfer cannot go on without it.
void WriteWorkFile(const std::string& name, const std::vector<std::string>& lines) {
  platform::DosFile file;
  platform::CheckIo(platform::DosCreate(name, 0, *file.out()));
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  platform::WriteExact(file.get(), text.data(), text.size());
}

std::vector<std::string> ReadWorkFile(const std::string& name) {
  std::vector<std::string> lines;
  platform::TextReader reader;
  if (reader.Open(name) != 0) return lines;
  std::string line;
  while (reader.ReadLine(line)) lines.push_back(line);
  return lines;
}

void EraseIfPresent(const std::string& name) {
  if (door::FileExists(name)) (void)platform::DosDelete(name);
}

void EraseArchives() {
  for (int group = 0; group < kResourceGroups; ++group) EraseIfPresent(GroupArchiveName(group));
}

// Rewrites the pack list of one group: its archive, then every candidate this node has and the
// terminal lacks.
void WritePackList(int group) {
  std::vector<std::string> lines = {GroupArchiveName(group)};
  for (const ResourceFile& file : kResourceFiles) {
    if (file.group != group || !door::FileExists(file.name)) continue;
    if (IsStale(AskFile(file.query, file.name), file.name)) lines.push_back(file.name);
  }
  WriteWorkFile(PackListName(), lines);
}

void ShowZipError() {
  if (!door::ShowAnsiScreen("ZIPERROR.ANS")) {
    door::SendRaw("\x1b[2J");
    door::SendRaw("\x1b[1;1H");
    door::SendRaw("\r\n");
    door::SendRaw("ERROR IN ZIP PLEASE ALERT THE SYSOP OF THIS BBS.");
  }
  door::DelayTicks(36);
  platform::ClearScreen();
  platform::ConsoleWriteLine("ERROR: UNABLE TO CREATE ZIP FILE");
}

// The caller's side of a failed check; the error log and the sysop's screen are the visit's.
void TellCallerNotVerified() {
  for (const char* text : {"\x1b[2J", "\x1b[1;1H", "\r\n", "ERROR IN TRANSFER OF RESOURCES.\r\n",
                           "PLEASE ALERT THE SYSOP OF THIS BBS!\r\n", "RETURNING TO BBS."}) {
    door::SendRaw(text);
  }
}

// After the upload the terminal unpacks what it got and only then answers again; ask every two
// seconds for as long as the caller is there and has time left.
void AwaitTerminalAfterTransfer() {
  while (QueryTerminal(Ask(Question::kIdentity), kRecheckWait).find("QKTERM") ==
         std::string::npos) {
    if (door::CallerTimeUsedUp()) {
      platform::ClearScreen();
      platform::ConsoleWriteLine(
          "The terminal did not answer after the transfer; the caller's time is up.");
      platform::Halt();
    }
  }
}

}  // namespace

std::string GroupArchiveName(int group) {
  return kArchivePrefixes[group] + NodeSuffix() + ".ZIP";
}
std::string PackListName() {
  return "ZIP" + NodeSuffix() + ".TXT";
}
std::string SendListName() {
  return "ZMODM" + NodeSuffix() + ".TXT";
}

bool PackResources() {
  if (!door::PortIsOpen || !door::FileExists(PackListName())) return false;
  const std::vector<std::string> lines = ReadWorkFile(PackListName());
  if (lines.empty()) return false;
  const std::string& archive = lines[0];
  // An archive of this name is one a run that died left behind: never send it, build it anew.
  EraseIfPresent(archive);
  bool created = false;
  {
    // The list and the archive go at the end of this scope, also when the progress hook ends the
    // program because the caller hung up, or memory runs out anywhere here.
    PackingHeld packing;
    for (size_t i = 1; i < lines.size(); ++i) {
      if (door::FileExists(lines[i]) && !zip::AddNameMask(lines[i], packing.list)) return false;
    }
    zip::CreateArchive(archive);
    created = zip::ZipStatus() == 0;
    if (created) {
      zip::SetProgressHook(ShowZipBytes);
      zip::SetFileHook(ShowZipFile);
      zip::BuildArchive(packing.list);
      created = zip::ZipStatus() == 0;
    }
  }
  if (created) BlankPackingFields();
  return created;
}

std::vector<std::string> PackStaleGroups() {
  std::vector<std::string> created;
  for (int group = 0; group < kResourceGroups; ++group) {
    WritePackList(group);
    if (PackResources()) created.push_back(GroupArchiveName(group));
  }
  return created;
}

bool TransferAbortRequested(ports::PortRecord* /*port*/) {
  if (platform::KeyPressed()) {
    uint8_t key = platform::ReadKey();
    if (key == 0) key = platform::ReadKey();
    if (key == kEscape) return true;
  }
  return !door::CarrierPresent() || platform::TerminationRequested();
}

void PrepareTransfer() {
  if (!door::PortIsOpen || !door::FileExists(SendListName())) return;
  transfer::CreateZmodemSender(g_sender, door::CallerPort);
  if (g_sender == nullptr || support::GetCommStatus() != 0) {
    if (g_sender) transfer::ReleaseZmodemSender(g_sender);
    return;
  }
  door::TransferProtocol = g_sender->Protocol;
  ports::InstallAbortCheck(door::CallerPort, TransferAbortRequested);
  transfer::InstallStatusHook(*g_sender, ShowTransferStatus);
  transfer::SetReplyWait(*g_sender, kReplyTicks, kReplyRetries);
  transfer::SetZmodemFinishWait(*g_sender, kFinishTicks, kFinishCount);
  transfer::SetZmodemFileOptions(*g_sender, kConversion, false, kManagement);
  transfer::InstallNextFileHook(*g_sender, transfer::NextListedFile);
  transfer::PrepareZmodemSend(*g_sender);
  transfer::NewFileList(*g_sender, g_file_list, kFileListSize);
  if (g_file_list != nullptr) {
    for (const std::string& name : ReadWorkFile(SendListName())) {
      transfer::AppendToFileList(*g_sender, g_file_list, name);
    }
  }
  transfer::AttachFileList(*g_sender, g_file_list);
  Progress = TransferProgress{};
  Progress.Uploading = true;
}

void RunTransferStep(bool& done, bool& success) {
  done = false;
  if (!door::PortIsOpen || g_sender == nullptr) {
    done = true;
    success = false;
    return;
  }
  int step = transfer::kStepAgain;
  do {
    step = transfer::ZmodemSendStep(*g_sender);
    CopyProgress(*g_sender);
  } while (step == transfer::kStepAgain);
  if (step == transfer::kStepWaiting) return;
  success = transfer::ZmodemSendOutcome(*g_sender) == 0 && g_file_list != nullptr;
  transfer::FreeFileList(*g_sender, g_file_list, kFileListSize);
  transfer::ReleaseZmodemSender(g_sender);
  ports::InstallAbortCheck(door::CallerPort, ports::NeverAbort);
  door::TransferProtocol = nullptr;
  done = true;
}

BringUpOutcome TransferResources() {
  if (!door::ShowAnsiScreen("COMPRESS.ANS")) {
    door::SendRaw("\r\n");
    door::SendRaw("Compressing Resources before Transfer Please Wait.\r\n");
  }
  const std::vector<std::string> created = PackStaleGroups();
  if (created.empty()) {
    EraseArchives();
    ShowZipError();
    return BringUpOutcome::kPackingFailed;
  }
  WriteWorkFile(SendListName(), created);

  PrepareTransfer();
  bool done = false, success = false;
  do {
    RunTransferStep(done, success);
  } while (!done);
  EraseArchives();
  if (!success) {
    platform::ClearScreen();
    platform::ConsoleWriteLine("ERROR DURING ZMODEM TRANSFER (Transfer Aborted)");
    return BringUpOutcome::kTransferFailed;
  }

  AwaitTerminalAfterTransfer();
  const std::string own = ResourceSignature(kProofFile);
  const std::string theirs = QueryTerminal(AskFile('r', kProofFile), kFileQueryWait);
  // No answer is no proof: with no local FLIPOv1.RES both are empty.
  if (!own.empty() && door::UpperText(theirs) != "NO" && theirs == own)
    return BringUpOutcome::kReady;
  TellCallerNotVerified();
  return BringUpOutcome::kNotVerified;
}

}  // namespace terminal

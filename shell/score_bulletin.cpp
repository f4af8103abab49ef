#include "shell/score_bulletin.h"

#include <new>
#include <string>
#include <string_view>

#include "door/node_setup.h"
#include "door/output.h"
#include "door/program.h"
#include "door/text.h"
#include "game/events.h"
#include "game/players.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/runtime.h"
#include "shell/error_log.h"
#include "support/heap.h"

namespace shell {
namespace {

using platform::DosFile;

constexpr uint8_t kCtrlZ = 0x1A;
constexpr size_t kNameWidth = 25;
constexpr uint16_t kTableBytes = game::kScoreTableEntries * sizeof(game::ScoreEntry);
// The new bulletin is written beside the old one under a name of the node's own and put in its
// place in one step only once it is whole, so a full disk, a failing write or memory running out
// never leaves a cut-off bulletin or none at all, and two nodes never write into one file. Nodes
// that end at the same moment each put their whole one in place, the last one staying.
std::string WorkName() {
  return "VNSC" + door::Pad4(door::NodeNumber) + ".$$$";
}

bool PutInPlace(const std::string& work, const std::string& target) {
  return platform::DosReplace(work, target) == platform::kDosOk;
}

// Collects the bulletin's bytes and writes them out in blocks.
class BulletinWriter {
 public:
  explicit BulletinWriter(platform::FileHandle handle) : handle_(handle) {}
  void Put(std::string_view bytes) {
    buffer_.append(bytes);
    if (buffer_.size() >= kBlock) Flush();
  }
  void Flush() {
    if (buffer_.empty() || failed_) return;
    size_t done = 0;
    if (platform::DosWrite(handle_, buffer_.data(), buffer_.size(), done) != platform::kDosOk ||
        done != buffer_.size()) {
      failed_ = true;
    }
    buffer_.clear();
  }
  bool failed() const { return failed_; }

 private:
  static constexpr size_t kBlock = 8192;
  platform::FileHandle handle_;
  std::string buffer_;
  bool failed_ = false;
};

// SCORE.DAT up to its end or its first Ctrl-Z. False when it cannot be read.
bool CopyHeader(BulletinWriter& out) {
  DosFile header;
  if (platform::DosOpen("SCORE.DAT", platform::kOpenReadShared, *header.out()) !=
      platform::kDosOk) {
    return false;
  }
  char block[4096];
  for (;;) {
    size_t done = 0;
    if (platform::DosRead(header.get(), block, sizeof block, done) != platform::kDosOk)
      return false;
    if (done == 0) return true;
    std::string_view bytes(block, done);
    size_t end = bytes.find(static_cast<char>(kCtrlZ));
    out.Put(bytes.substr(0, end));
    if (end != std::string_view::npos) return true;
  }
}

// A name as every caller of the BBS will see it: no control byte of it can reach a screen as an
// ANSI or terminal command.
std::string ShownName(const game::ScoreEntry& entry) {
  return game::ShownEventText(game::ScoreName(entry));
}

// The player lines, most wins first: the sorted table walked from its end.
void PutPlayers(BulletinWriter& out, game::ScoreEntry* table) {
  uint16_t count = game::FillScoreTable(table, game::kScoreTableEntries);
  if (count == 0) return;
  game::SortScores(table, 1, static_cast<int16_t>(count));
  for (uint16_t position = 1; position <= count; ++position) {
    const game::ScoreEntry& entry = table[count - position];
    out.Put(door::Pad4(static_cast<int16_t>(position)) +
            ")PLAYER: " + door::PadRight(ShownName(entry), kNameWidth) +
            " GAMES WON: " + door::LongText(game::ShownWins(entry)) + "\r\n\r\n");
  }
}

// Writes the whole bulletin as `work`, then puts it in place of `target`. False (the work file
// gone, the old bulletin as it was) when any step fails.
bool WriteBulletinFile(const std::string& work, const std::string& target,
                       game::ScoreEntry* table) {
  DosFile file;
  // Whatever ends this early (a runtime error reading PLAYERS.DAT too), no work file stays.
  struct Discard {
    DosFile& file;
    const std::string& work;
    bool keep = false;
    ~Discard() {
      if (keep) return;
      file.Close();
      // A destructor must not throw: with memory gone, the work file stays for the next end.
      try {
        (void)platform::DosDelete(work);
      } catch (const std::bad_alloc&) {
      }
    }
  } discard{file, work};
  if (platform::DosCreate(work, 0, *file.out()) != platform::kDosOk) return false;
  BulletinWriter out(file.get());
  bool ok = CopyHeader(out);
  if (ok) {
    out.Put("\r\n");
    out.Put(door::AnsiColorText(10, 0));
    PutPlayers(out, table);
    out.Flush();
    ok = !out.failed();
  }
  ok = file.Close() == platform::kDosOk && ok;
  ok = ok && PutInPlace(work, target);
  discard.keep = ok;
  return ok;
}

void WriteWithTable(game::ScoreEntry* table) {
  if (!door::FileExists("SETUP.DAT")) {
    AppendErrorLog("SETUP.DAT MISSING FROM GAME DIRECTORY");
    return;
  }
  door::NodeSetup setup;
  if (!door::ReadNodeSetup(door::NodeNumber, setup)) {
    AppendErrorLog("SETUP.DAT MISSING FROM GAME DIRECTORY");
    return;
  }
  if (!door::FileExists("SCORE.DAT")) {
    AppendErrorLog("SCORE.DAT MISSING FROM GAME DIRECTORY");
    return;
  }
  std::string dir = setup.bulletin_dir;
  if (!dir.empty() && dir.back() == '\\') dir.pop_back();
  if (dir == "n/a") {
    if (platform::DosGetCurrentDir(dir) != platform::kDosOk) dir = ".";
    if (!dir.empty() && dir.back() == '\\') dir.pop_back();  // the root, "C:\"
  }
  if (!door::DirExists(dir)) {
    AppendErrorLog("SCOREBOARD ERROR: Could Not Find The " + dir + " Directory");
    return;
  }
  std::string target = dir + "\\" + kBulletinName;
  if (!WriteBulletinFile(dir + "\\" + WorkName(), target, table)) {
    AppendErrorLog("SCOREBOARD ERROR: Could Not Write " + target);
  }
}

}  // namespace

void WriteScoreBulletin() {
  game::ScoreEntry* table = nullptr;
  if (!support::TryAllocate(table, kTableBytes)) {
    AppendErrorLog("SCOREBOARD ERROR: " + ErrorText(platform::kErrHeapOverflow));
    return;
  }
  for (uint16_t k = 0; k < game::kScoreTableEntries; ++k) table[k] = game::ScoreEntry{};
  try {
    WriteWithTable(table);
  } catch (const platform::RuntimeFault& fault) {
    // PLAYERS.DAT could not be read: the bulletin is not worth ending the run's last steps for.
    AppendErrorLog("SCOREBOARD ERROR: " + ErrorText(fault.code));
  } catch (const std::bad_alloc&) {
    // Nor is memory running out on the way: the caller's terminal is still to be given back.
    AppendErrorLog("SCOREBOARD ERROR: " + ErrorText(platform::kErrHeapOverflow));
  }
  support::ReleaseBlock(table, kTableBytes);
}

}  // namespace shell

#include "tools/check_shared.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos/dos_files.h"

namespace tools {
namespace {

using namespace platform;
using Clock = std::chrono::steady_clock;

constexpr char kWorkFolder[] = "CHKSHARE";
constexpr int kStepWaitSeconds = 30;
constexpr int kCounterRounds = 100;
constexpr int kExclusiveNames = 20;
// The byte-range lock the first machine holds while the second probes it, and the guard that
// both take around their updates, past any data as the door's guards are.
constexpr uint32_t kHeldAt = 100, kHeldLength = 10;
constexpr uint32_t kGuardAt = 0x40000000;

std::mutex g_out_mutex;

void Pause() {
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// One machine's half of the check. The two halves move in numbered steps: each keeps its step
// (and, at the end, its count of problems) in its own small file that the other one polls.
class Side {
 public:
  // `folder` is the shared folder as a DOS path ("C:\SRV\BBS\GAME\").
  Side(std::string folder, int me, int wait_seconds, std::ostream& out, std::string prefix)
      : folder_(std::move(folder)),
        me_(me),
        first_wait_(wait_seconds),
        out_(out),
        prefix_(std::move(prefix)) {}

  int Run();

 private:
  void Say(const std::string& text) {
    std::lock_guard lock(g_out_mutex);
    out_ << prefix_ << text << "\n" << std::flush;
  }
  std::string InWork(const std::string& name) const { return folder_ + kWorkFolder + "\\" + name; }
  void Finding(bool sound, const std::string& what, const std::string& advice = "") {
    if (sound) {
      Say("ok    " + what);
    } else {
      ++problems_;
      Say("FAIL  " + what + (advice.empty() ? "" : "\n      " + advice));
    }
  }
  std::string StepFile(int side) const { return InWork("STEP" + std::to_string(side)); }
  void SetStep(uint32_t step);
  bool ReadStep(int side, uint32_t& step, uint32_t& problems);
  // Waits until the other side has reached `step`; false (reported) when it does not in time.
  bool WaitFor(uint32_t step, const std::string& what, int seconds = kStepWaitSeconds);

  bool CheckLocks();
  bool CheckUpdatesUnderLocks();
  bool CheckExclusiveCreate();
  bool CheckDeletes();
  void RemoveWorkFolder();

  std::string folder_;
  int me_;
  int other() const { return 3 - me_; }
  int first_wait_;
  std::ostream& out_;
  std::string prefix_;
  int problems_ = 0;
  bool won_[kExclusiveNames] = {};
};

void Side::SetStep(uint32_t step) {
  uint32_t data[2] = {step, static_cast<uint32_t>(problems_)};
  DosFile file;
  uint16_t err = DosOpen(StepFile(me_), kOpenReadWriteShared, *file.out());
  if (err == kDosFileNotFound) err = DosCreateNew(StepFile(me_), 0, *file.out());
  size_t done = 0;
  if (err == kDosOk) err = DosWrite(file.get(), data, sizeof data, done);
  if (err != kDosOk || done != sizeof data) Say("cannot write " + StepFile(me_));
}

bool Side::ReadStep(int side, uint32_t& step, uint32_t& problems) {
  DosFile file;
  uint32_t data[2] = {};
  size_t done = 0;
  if (DosOpen(StepFile(side), kOpenReadShared, *file.out()) != kDosOk) return false;
  if (DosRead(file.get(), data, sizeof data, done) != kDosOk || done != sizeof data) return false;
  step = data[0];
  problems = data[1];
  return true;
}

bool Side::WaitFor(uint32_t step, const std::string& what, int seconds) {
  auto deadline = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < deadline) {
    uint32_t at = 0, problems = 0;
    if (ReadStep(other(), at, problems) && at >= step) return true;
    Pause();
  }
  ++problems_;
  Say("FAIL  the other machine did not get to " + what + " within " + std::to_string(seconds) +
      " s\n      (it stopped, or what it writes does not reach this machine)");
  return false;
}

bool Side::CheckLocks() {
  const std::string name = InWork("LOCK.DAT");
  if (me_ == 1) {
    DosFile file;
    RangeLock held;
    if (DosOpen(name, kOpenReadWriteShared, *file.out()) != kDosOk ||
        held.TryLock(file.get(), kHeldAt, kHeldLength) != kDosOk) {
      Finding(false, "taking a byte-range lock", "the file system refuses locks altogether");
      return false;
    }
    SetStep(2);
    if (!WaitFor(3, "probing the lock held here")) return false;
    held.Release();
    SetStep(4);
    return WaitFor(5, "taking the lock released here");
  }
  if (!WaitFor(2, "holding its lock")) return false;
  DosFile file;
  if (DosOpen(name, kOpenReadWriteShared, *file.out()) != kDosOk) {
    Finding(false, "opening a file the other machine created",
            "the file system does not show one machine's new file to the other");
    return false;
  }
  RangeLock probe;
  Finding(probe.TryLock(file.get(), kHeldAt + 5, 1) == kDosLockViolation,
          "a lock held on the other machine is refused here",
          "locks stay on the machine that takes them: the mount emulates locks locally (NFS: "
          "local_lock or nolock; SMB: nobrl) or the server does not pass them on");
  probe.Release();
  Finding(probe.TryLock(file.get(), kHeldAt + kHeldLength + 100, 1) == kDosOk,
          "a lock on another range of the same file is granted",
          "the file system locks whole files, so nodes would wait for each other's records");
  probe.Release();
  SetStep(3);
  if (!WaitFor(4, "releasing its lock")) return false;
  // A release may take a moment to reach this machine.
  uint16_t err = kDosLockViolation;
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while ((err = probe.TryLock(file.get(), kHeldAt + 5, 1)) == kDosLockViolation &&
         Clock::now() < deadline) {
    Pause();
  }
  Finding(err == kDosOk, "a lock released on the other machine can be taken here",
          "a released lock is still held for this machine after 10 s");
  probe.Release();
  SetStep(5);
  return true;
}

// Both machines at once add one to a counter and append one record after the last, each under
// the same lock, as the door updates its files. Any lost update shows a cache that outlives the
// lock: stale data, a stale size, or a write held back past the unlock.
bool Side::CheckUpdatesUnderLocks() {
  SetStep(6);
  if (!WaitFor(6, "the start of the update test")) return false;
  const std::string name = InWork("COUNT.DAT");
  bool io_ok = true;
  for (int n = 0; n < kCounterRounds && io_ok; ++n) {
    DosFile file;
    RangeLock guard;
    uint32_t value = 0, at = 0, size = 0;
    size_t done = 0;
    io_ok = DosOpen(name, kOpenReadWriteShared, *file.out()) == kDosOk &&
            guard.Lock(file.get(), kGuardAt, 1, kStepWaitSeconds * 1000) == kDosOk &&
            DosSeek(file.get(), 0, SeekFrom::Start, at) == kDosOk &&
            DosRead(file.get(), &value, 4, done) == kDosOk && done == 4;
    ++value;
    uint8_t record[4] = {static_cast<uint8_t>(me_), static_cast<uint8_t>(n),
                         static_cast<uint8_t>(n >> 8), 0};
    io_ok = io_ok && DosSeek(file.get(), 0, SeekFrom::Start, at) == kDosOk &&
            DosWrite(file.get(), &value, 4, done) == kDosOk && done == 4 &&
            DosFileSize(file.get(), size) == kDosOk &&
            DosSeek(file.get(), size, SeekFrom::Start, at) == kDosOk &&
            DosWrite(file.get(), record, 4, done) == kDosOk && done == 4;
  }
  if (!io_ok) {
    Finding(false, "updating a shared file under a lock", "a read, write or lock call failed");
    return false;
  }
  SetStep(7);
  if (!WaitFor(7, "the end of the update test", kStepWaitSeconds * 4)) return false;

  DosFile file;
  uint32_t size = 0;
  size_t done = 0;
  std::vector<uint8_t> bytes;
  if (DosOpen(name, kOpenReadShared, *file.out()) == kDosOk &&
      DosFileSize(file.get(), size) == kDosOk) {
    bytes.resize(size);
    if (DosRead(file.get(), bytes.data(), bytes.size(), done) != kDosOk) done = 0;
  }
  uint32_t counter = 0;
  if (done >= 4) counter = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | uint32_t{bytes[3]} << 24;
  int next[3] = {0, 0, 0};
  bool records_ok = done == size && size == 4 + 2 * kCounterRounds * 4;
  for (size_t k = 4; records_ok && k + 4 <= done; k += 4) {
    int side = bytes[k], n = bytes[k + 1] | bytes[k + 2] << 8;
    records_ok = (side == 1 || side == 2) && n == next[side]++;
  }
  const std::string advice =
      "a machine read or extended the file from a copy older than the other machine's update: "
      "its client keeps data, sizes or writes past a lock (see the guide's settings for this "
      "file system)";
  Finding(counter == 2 * kCounterRounds,
          "both machines' updates under a lock count (" + std::to_string(counter) + " of " +
              std::to_string(2 * kCounterRounds) + ")",
          advice);
  Finding(records_ok, "records appended after the last one by both machines are all there", advice);
  return true;
}

bool Side::CheckExclusiveCreate() {
  SetStep(8);
  if (!WaitFor(8, "the start of the exclusive-create test")) return false;
  for (int n = 0; n < kExclusiveNames; ++n) {
    DosFile file;
    won_[n] = DosCreateNew(InWork("EX" + std::to_string(n)), 0, *file.out()) == kDosOk;
    uint8_t id = static_cast<uint8_t>(me_);
    size_t done = 0;
    if (won_[n]) (void)DosWrite(file.get(), &id, 1, done);
  }
  SetStep(9);
  if (!WaitFor(9, "the end of the exclusive-create test")) return false;
  bool sound = true;
  for (int n = 0; n < kExclusiveNames; ++n) {
    DosFile file;
    uint8_t id = 0;
    size_t done = 0;
    if (DosOpen(InWork("EX" + std::to_string(n)), kOpenReadShared, *file.out()) != kDosOk ||
        DosRead(file.get(), &id, 1, done) != kDosOk || done != 1) {
      sound = false;
      continue;
    }
    // The file names its creator: a machine that believes it created a file another machine
    // wrote as its own shows that both creates succeeded.
    if ((id == me_) != won_[n]) sound = false;
  }
  Finding(sound, "a file created only-if-new on both machines at once is created by one",
          "both machines were told they created the same new file: exclusive create does not "
          "hold across machines");
  SetStep(10);
  return true;
}

bool Side::CheckDeletes() {
  if (me_ == 1) {
    if (!WaitFor(10, "reading the new files")) return false;
    for (int n = 0; n < kExclusiveNames; ++n) (void)DosDelete(InWork("EX" + std::to_string(n)));
    SetStep(11);
    return WaitFor(12, "looking for the deleted files");
  }
  if (!WaitFor(11, "deleting the new files")) return false;
  bool gone = true;
  bool created = true;
  for (int n = 0; n < kExclusiveNames; ++n) {
    DosFile file;
    if (DosOpen(InWork("EX" + std::to_string(n)), kOpenReadShared, *file.out()) == kDosOk) {
      gone = false;
    }
  }
  // What a node does with a mailbox its owner has just deleted: create it anew.
  DosFile again;
  created = DosCreateNew(InWork("EX0"), 0, *again.out()) == kDosOk;
  again.Close();
  (void)DosDelete(InWork("EX0"));
  Finding(gone, "files deleted on the other machine are gone here",
          "this machine still opens files the other one deleted: its client caches names "
          "(GlusterFS: entry caching; NFS: lookupcache)");
  Finding(created, "a file deleted on the other machine can be created anew here",
          "this machine takes a name the other one deleted as still there");
  SetStep(12);
  return true;
}

void Side::RemoveWorkFolder() {
  const char* names[] = {"LOCK.DAT", "COUNT.DAT", "SIDE1", "SIDE2", "STEP1", "STEP2"};
  for (const char* name : names) (void)DosDelete(InWork(name));
  for (int n = 0; n < kExclusiveNames; ++n) (void)DosDelete(InWork("EX" + std::to_string(n)));
  (void)DosRemoveDir(folder_ + kWorkFolder);
}

int Side::Run() {
  Say("this is machine " + std::to_string(me_) + " of 2");
  if (me_ == 1) {
    // The files both sides use, made before the other side is let in.
    for (const char* name : {"LOCK.DAT", "COUNT.DAT"}) {
      DosFile file;
      uint32_t zero = 0;
      size_t done = 0;
      (void)DosCreate(InWork(name), 0, *file.out());
      if (file.is_open()) (void)DosWrite(file.get(), &zero, 4, done);
    }
    Say("waiting for the other machine to start its side (up to " + std::to_string(first_wait_) +
        " s)");
  }
  SetStep(1);
  bool went_on = WaitFor(1, "the start of its side", me_ == 1 ? first_wait_ : kStepWaitSeconds) &&
                 CheckLocks() && CheckUpdatesUnderLocks() && CheckExclusiveCreate() &&
                 CheckDeletes();
  // Each side hears the other's count of problems before the first one clears up.
  SetStep(went_on ? 20 : 99);
  uint32_t other_step = 0, other_problems = 0;
  if (went_on && WaitFor(20, "the end of its side")) {
    ReadStep(other(), other_step, other_problems);
    if (other_problems > 0) {
      Say("the other machine found " + std::to_string(other_problems) + " problem" +
          (other_problems == 1 ? "" : "s"));
    }
  }
  if (me_ == 1) {
    if (went_on) WaitFor(21, "reading the results");
    RemoveWorkFolder();
  } else {
    SetStep(21);
  }
  int total = problems_ + static_cast<int>(other_problems);
  Say(total == 0 ? "the shared folder gives the door what it needs"
                 : "the shared folder is NOT safe for the game directory");
  return total == 0 ? 0 : 1;
}

// The shared folder as a DOS path with a closing backslash, through whichever drive covers it
// (one is added where none does).
bool DosFolder(const std::string& folder, std::string& dos) {
  std::error_code ec;
  std::filesystem::current_path(folder, ec);
  if (ec || DosGetCurrentDir(dos) != kDosOk) return false;
  if (dos.back() != '\\') dos += '\\';
  return true;
}

// Claims a side: the first to create SIDE1 is machine 1, the next to create SIDE2 machine 2.
int ClaimSide(const std::string& dos) {
  (void)DosMakeDir(dos + kWorkFolder);
  for (int side = 1; side <= 2; ++side) {
    DosFile file;
    std::string name = dos + kWorkFolder + "\\SIDE" + std::to_string(side);
    uint16_t err = DosCreateNew(name, 0, *file.out());
    if (err == kDosOk) return side;
    if (err != kDosFileExists) return -1;
  }
  return 0;
}

int OneSide(const std::string& folder, const std::string& dos, int wait_seconds, std::ostream& out,
            const std::string& prefix) {
  int side = ClaimSide(dos);
  std::string problem;
  if (side < 0) problem = "cannot create files in " + folder;
  if (side == 0) {
    problem = "two machines are already checking " + folder +
              ", or an earlier check was cut short: remove " + folder + "/" + kWorkFolder +
              " and start again";
  }
  if (!problem.empty()) {
    std::lock_guard lock(g_out_mutex);
    out << prefix << problem << "\n";
    return 2;
  }
  return Side(dos, side, wait_seconds, out, prefix).Run();
}

}  // namespace

int CheckShared(const SharedCheckOptions& options, std::ostream& out) {
  std::filesystem::path start = std::filesystem::current_path();
  std::string dos, other_dos;
  bool entered = DosFolder(options.folder, dos) &&
                 (options.other_folder.empty() || DosFolder(options.other_folder, other_dos));
  std::error_code ignored;
  std::filesystem::current_path(start, ignored);
  if (!entered) {
    out << "check-shared: cannot use " << options.folder << "\n";
    return 2;
  }
  if (options.other_folder.empty()) {
    out << "check-shared: checking " << options.folder << "\n";
    return OneSide(options.folder, dos, options.wait_seconds, out, "");
  }
  // Both sides from here, one per mount, each on its own handles as two nodes would be (locks
  // belong to the handle, so the two sides exclude each other as two machines do).
  out << "check-shared: checking mount 1 " << options.folder << " against mount 2 "
      << options.other_folder << "\n"
      << std::flush;
  int results[2] = {0, 0};
  std::thread first(
      [&] { results[0] = OneSide(options.folder, dos, options.wait_seconds, out, "[mount 1] "); });
  // The first mount claims machine 1 before the second starts.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::thread second([&] {
    results[1] = OneSide(options.other_folder, other_dos, options.wait_seconds, out, "[mount 2] ");
  });
  first.join();
  second.join();
  return std::max(results[0], results[1]);
}

}  // namespace tools

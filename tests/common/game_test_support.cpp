#include "tests/common/game_test_support.h"

#include "platform/dos/file_watch.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "door/caller_info.h"
#include "door/program.h"
#include "game/events.h"
#include "game/presence.h"
#include "game/rooms.h"
#include "game/visit.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/runtime.h"
#include "platform/dos/testing_faults.h"

namespace game::testing {

namespace {
std::string g_second_view;

std::string EnvText(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}
}  // namespace

const std::string& SecondMountView() {
  return g_second_view;
}

void WorkThrough(const std::string& folder) {
  // The game directory is drive C:, so nothing a test does can reach another folder.
  setenv("FLIPO_DRIVES", ("C=" + folder).c_str(), 1);
  platform::ResetDriveMap();
  std::filesystem::current_path(folder);
}

void GameDirTest::SetUp() {
  previous_dir_ = std::filesystem::current_path();
  // A watch on an earlier test's folder would tell of nothing here.
  platform::ResetFileWatches();
  g_second_view.clear();
  std::filesystem::path parent = std::filesystem::temp_directory_path();
  std::string mount_a = EnvText("FLIPO_SHARED_MOUNT_A");
  std::string mount_b = EnvText("FLIPO_SHARED_MOUNT_B");
  bool shared = OnSharedMounts() && !mount_a.empty() && !mount_b.empty();
  if (shared) parent = mount_a;
  std::string pattern = (parent / "flipo-game-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr) << pattern;
  dir_ = pattern;
  if (shared) g_second_view = (std::filesystem::path(mount_b) / dir_.filename()).string();
  WorkThrough(dir_.string());
  door::CurrentPlayer = current_.data();
  door::SpareRecord = spare_.data();
  door::Caller = door::CallerInfo{};
  ResetVisit();
  SetEventLineWriter(nullptr);
  ResetEventsForTesting();
}

struct GameDirTest::HeldPresence {
  platform::DosFile file;
  platform::RangeLock lock;
};

void GameDirTest::HoldPresenceFor(uint16_t index) {
  auto held = std::make_shared<HeldPresence>();
  ASSERT_EQ(platform::DosOpen(kPlayersFile, platform::kOpenReadWriteShared, *held->file.out()),
            platform::kDosOk);
  ASSERT_EQ(held->lock.TryLock(held->file.get(), kPresenceGuard + index, 1), platform::kDosOk);
  presences_.push_back(held);
}

void GameDirTest::DropPresences() {
  presences_.clear();
}

void GameDirTest::TearDown() {
  DropPresences();
  DropPresence();
  platform::testing::ClearFileFaults();
  SetEventLineWriter(nullptr);
  door::CurrentPlayer = nullptr;
  door::SpareRecord = nullptr;
  g_second_view.clear();
  std::filesystem::current_path(previous_dir_);
  unsetenv("FLIPO_DRIVES");
  platform::ResetDriveMap();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::vector<uint8_t> GameDirTest::Bytes(const std::string& name) const {
  // Read as the door reads a shared file: the machine's cached copy dropped first, so that on
  // shared mounts what another mount wrote is what the test sees.
  std::vector<uint8_t> bytes;
  int fd = open(Path(name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  uint8_t block[4096];
  for (ssize_t n; (n = read(fd, block, sizeof block)) > 0;)
    bytes.insert(bytes.end(), block, block + n);
  close(fd);
  return bytes;
}

void GameDirTest::SetBytes(const std::string& name, const std::vector<uint8_t>& bytes) const {
  std::ofstream out(Path(name), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

void GameDirTest::Resize(const std::string& name, size_t size) const {
  std::filesystem::resize_file(Path(name), size);
}

uint16_t GameDirTest::AddRecord(const std::string& name, uint8_t online, uint8_t playing,
                                int32_t wins) {
  std::vector<uint8_t> file = Exists(kPlayersFile) ? Bytes(kPlayersFile) : std::vector<uint8_t>{};
  auto index = static_cast<uint16_t>(file.size() / kPlayerRecordSize);
  PlayerRecord r;
  r.PlayerName = name;
  r.Online = online;
  r.Playing = playing;
  r.GamesWon = wins;
  r.RecordIndex = index;
  PlayerBytes b = EncodePlayer(r);
  file.insert(file.end(), b.begin(), b.end());
  SetBytes(kPlayersFile, file);
  if (online) HoldPresenceFor(index);
  return index;
}

PlayerRecord GameDirTest::StoredPlayer(uint16_t index) const {
  std::vector<uint8_t> file = Bytes(kPlayersFile);
  size_t end = (index + 1u) * kPlayerRecordSize;
  EXPECT_GE(file.size(), end) << "record " << index;
  if (file.size() < end) return {};
  return DecodePlayer(file.data() + index * kPlayerRecordSize);
}

void GameDirTest::BecomeCaller(const std::string& name) {
  door::Caller.UserName = name;
  ASSERT_TRUE(FindPlayer()) << name;
}

namespace {

int Spawn(int n, const std::function<bool(int, int)>& body, std::vector<int32_t>* results) {
  int gate[2];
  if (pipe(gate) != 0) return n;
  std::vector<pid_t> children;
  std::vector<int> outputs;
  for (int k = 0; k < n; ++k) {
    int out[2];
    if (pipe(out) != 0) return n;
    pid_t pid = fork();
    if (pid == 0) {
      close(gate[1]);
      close(out[0]);
      char byte;
      // Every child waits here until the parent closes the gate, so that they start together.
      while (read(gate[0], &byte, 1) > 0) {
      }
      bool ok = false;
      try {
        if (k % 2 == 1 && !g_second_view.empty()) WorkThrough(g_second_view);
        ok = body(k, out[1]);
      } catch (const platform::RuntimeFault&) {
        ok = false;
      }
      _exit(ok ? 0 : 1);
    }
    close(out[1]);
    children.push_back(pid);
    outputs.push_back(out[0]);
  }
  close(gate[0]);
  close(gate[1]);
  int failures = 0;
  if (results) results->assign(n, -1);
  for (int k = 0; k < n; ++k) {
    int32_t value = -1;
    if (results && read(outputs[k], &value, sizeof value) == sizeof value) (*results)[k] = value;
    close(outputs[k]);
    int status = 0;
    waitpid(children[k], &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failures;
  }
  return failures;
}

}  // namespace

int RunProcesses(int n, const std::function<bool(int)>& body) {
  return Spawn(
      n, [&](int k, int) { return body(k); }, nullptr);
}

int RunProcessesWithResults(int n, const std::function<int32_t(int)>& body,
                            std::vector<int32_t>& results) {
  return Spawn(
      n,
      [&](int k, int out) {
        int32_t value = body(k);
        return write(out, &value, sizeof value) == sizeof value;
      },
      &results);
}

}  // namespace game::testing

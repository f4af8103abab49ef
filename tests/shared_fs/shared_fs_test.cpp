// The DOS file layer on one folder seen through two mounts, each standing for one machine: what
// a node writes under a byte-range lock is what a node on the other machine reads once it holds
// the lock, however the machines cache the file. Runs only where FLIPO_SHARED_MOUNT_A and
// FLIPO_SHARED_MOUNT_B name two mounts of one folder (scripts/shared-fs-cluster); skipped
// elsewhere.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/dos/dos_files.h"

namespace {

using namespace platform;

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

class SharedMounts : public ::testing::Test {
 protected:
  void SetUp() override {
    mount_a_ = Env("FLIPO_SHARED_MOUNT_A");
    mount_b_ = Env("FLIPO_SHARED_MOUNT_B");
    if (mount_a_.empty() || mount_b_.empty()) GTEST_SKIP() << "not on shared mounts";
    std::string pattern = mount_a_ + "/flipo-fs-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    name_ = std::filesystem::path(pattern).filename().string();
  }
  void TearDown() override {
    if (name_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(mount_a_ + "/" + name_, ignored);
    unsetenv("FLIPO_DRIVES");
    ResetDriveMap();
  }

  // Runs body(k) in n processes, even k through the first mount and odd k through the second;
  // answers how many failed.
  int OnBothMounts(int n, const std::function<bool(int)>& body) {
    std::vector<pid_t> children;
    for (int k = 0; k < n; ++k) {
      pid_t pid = fork();
      if (pid == 0) {
        std::string folder = (k % 2 == 0 ? mount_a_ : mount_b_) + "/" + name_;
        setenv("FLIPO_DRIVES", ("C=" + folder).c_str(), 1);
        ResetDriveMap();
        _exit(chdir(folder.c_str()) == 0 && body(k) ? 0 : 1);
      }
      children.push_back(pid);
    }
    int failures = 0;
    for (pid_t pid : children) {
      int status = 0;
      waitpid(pid, &status, 0);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failures;
    }
    return failures;
  }

  std::string mount_a_, mount_b_, name_;
};

// The lock that the nodes of the test take around each read-modify-write.
constexpr uint32_t kGuard = 0x40000000;

bool WithLock(FileHandle file, const std::function<bool()>& body) {
  RangeLock lock;
  if (lock.Lock(file, kGuard, 1, 60000) != kDosOk) return false;
  return body();
}

// A node appends after the last record, as it finds the end under the lock. A size the machine
// had cached from before the other machine's append puts the record over that machine's.
TEST_F(SharedMounts, AppendsFromBothMachinesKeepEveryRecord) {
  constexpr int kNodes = 4, kEach = 100;
  ASSERT_EQ(OnBothMounts(1,
                         [](int) {
                           FileHandle h;
                           return DosCreateNew("LOG.DAT", 0, h) == kDosOk && DosClose(h) == kDosOk;
                         }),
            0);
  ASSERT_EQ(
      OnBothMounts(kNodes,
                   [](int node) {
                     for (int n = 0; n < kEach; ++n) {
                       DosFile file;
                       if (DosOpen("LOG.DAT", kOpenReadWriteShared, *file.out()) != kDosOk)
                         return false;
                       bool ok = WithLock(file.get(), [&] {
                         uint32_t size = 0, at = 0;
                         size_t done = 0;
                         uint8_t record[2] = {static_cast<uint8_t>(node), static_cast<uint8_t>(n)};
                         return DosFileSize(file.get(), size) == kDosOk &&
                                DosSeek(file.get(), 0, SeekFrom::End, at) == kDosOk && at == size &&
                                DosWrite(file.get(), record, 2, done) == kDosOk && done == 2;
                       });
                       if (!ok) return false;
                     }
                     return true;
                   }),
      0);
  ASSERT_EQ(OnBothMounts(1,
                         [](int) {
                           DosFile file;
                           uint32_t size = 0;
                           std::vector<uint8_t> bytes(2 * kNodes * kEach + 1);
                           size_t done = 0;
                           if (DosOpen("LOG.DAT", kOpenReadShared, *file.out()) != kDosOk)
                             return false;
                           if (DosFileSize(file.get(), size) != kDosOk || size != bytes.size() - 1)
                             return false;
                           if (DosRead(file.get(), bytes.data(), bytes.size(), done) != kDosOk)
                             return false;
                           // Each node's records in the order it wrote them, none missing.
                           std::vector<int> next(kNodes, 0);
                           for (size_t k = 0; k + 1 < done; k += 2) {
                             if (bytes[k] >= kNodes || bytes[k + 1] != next[bytes[k]]) return false;
                             ++next[bytes[k]];
                           }
                           return done == size;
                         }),
            0);
}

// Two nodes on each machine: one node's read may fill the machine's cache while another of its
// nodes waits for the lock, so the copy the waiting node reads must be fetched after the lock.
TEST_F(SharedMounts, ALockedCounterCountsEveryIncrement) {
  constexpr int kNodes = 4, kEach = 40;
  ASSERT_EQ(OnBothMounts(1,
                         [](int) {
                           FileHandle h;
                           uint32_t zero = 0;
                           size_t done = 0;
                           return DosCreateNew("COUNT.DAT", 0, h) == kDosOk &&
                                  DosWrite(h, &zero, 4, done) == kDosOk && DosClose(h) == kDosOk;
                         }),
            0);
  ASSERT_EQ(OnBothMounts(kNodes,
                         [](int) {
                           DosFile file;
                           if (DosOpen("COUNT.DAT", kOpenReadWriteShared, *file.out()) != kDosOk)
                             return false;
                           for (int n = 0; n < kEach; ++n) {
                             bool ok = WithLock(file.get(), [&] {
                               uint32_t value = 0, at = 0;
                               size_t done = 0;
                               if (DosSeek(file.get(), 0, SeekFrom::Start, at) != kDosOk)
                                 return false;
                               if (DosRead(file.get(), &value, 4, done) != kDosOk || done != 4)
                                 return false;
                               ++value;
                               return DosSeek(file.get(), 0, SeekFrom::Start, at) == kDosOk &&
                                      DosWrite(file.get(), &value, 4, done) == kDosOk && done == 4;
                             });
                             if (!ok) return false;
                           }
                           return true;
                         }),
            0);
  for (int mount = 0; mount < 2; ++mount) {
    EXPECT_EQ(OnBothMounts(mount + 1,
                           [mount](int k) {
                             if (k != mount) return true;
                             DosFile file;
                             uint32_t value = 0;
                             size_t done = 0;
                             return DosOpen("COUNT.DAT", kOpenReadShared, *file.out()) == kDosOk &&
                                    DosRead(file.get(), &value, 4, done) == kDosOk &&
                                    value == uint32_t{kNodes * kEach};
                           }),
              0)
        << "as mount " << mount << " reads it";
  }
}

}  // namespace

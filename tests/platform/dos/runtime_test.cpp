#include "platform/dos/runtime.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/dos/testing_faults.h"
#include "platform/dos/text_file.h"
#include "tests/common/temp_dir.h"

namespace platform {
namespace {

std::vector<int> g_order;

class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetRuntimeForTesting();
    g_order.clear();
  }
  void TearDown() override { ResetRuntimeForTesting(); }
};

TEST_F(RuntimeTest, HandlersRunLastRegisteredFirstAndOnce) {
  AddExitHandler([] { g_order.push_back(1); });
  AddExitHandler([] { g_order.push_back(2); });
  AddExitHandler([] { g_order.push_back(3); });
  RunExitChain();
  RunExitChain();
  EXPECT_EQ(g_order, (std::vector<int>{3, 2, 1}));
}

TEST_F(RuntimeTest, AHaltOrErrorInAHandlerEndsOnlyThatHandler) {
  AddExitHandler([] { g_order.push_back(1); });
  AddExitHandler([] {
    g_order.push_back(2);
    RunError(101);
  });
  AddExitHandler([] {
    g_order.push_back(3);
    Halt();
  });
  RunExitChain();
  EXPECT_EQ(g_order, (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(ErrorCode(), 101);
}

// The outer frame in a child process: what exit code and what error the chain sees.
int RunChild(void (*body)(const std::vector<std::string>&), uint16_t* seen_error) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    static int out;
    out = fds[1];
    ResetRuntimeForTesting();
    AddExitHandler([] {
      uint16_t code = ErrorCode();
      (void)!write(out, &code, sizeof code);
    });
    char name[] = "flipo";
    char* argv[] = {name, nullptr};
    _exit(RunProgram(1, argv, body));
  }
  close(fds[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (read(fds[0], seen_error, sizeof *seen_error) != sizeof *seen_error) *seen_error = 0xFFFF;
  close(fds[0]);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(RuntimeTest, EveryEndingIsExitCodeZeroWithItsErrorCode) {
  struct Case {
    const char* what;
    void (*body)(const std::vector<std::string>&);
    uint16_t error;
  } cases[] = {
      {"normal return", [](const std::vector<std::string>&) {}, 0},
      {"halt", [](const std::vector<std::string>&) { Halt(); }, 0},
      {"runtime error", [](const std::vector<std::string>&) { RunError(100); }, 100},
      {"segmentation fault", [](const std::vector<std::string>&) { raise(SIGSEGV); }, 216},
      {"division by zero", [](const std::vector<std::string>&) { raise(SIGFPE); }, 200},
      {"allocation failure", [](const std::vector<std::string>&) { throw std::bad_alloc(); }, 203},
      {"termination request",
       [](const std::vector<std::string>&) {
         raise(SIGTERM);
         CheckTermination();
         RunError(1);  // not reached: the request ends the program first
       },
       0},
  };
  for (const Case& c : cases) {
    uint16_t seen = 0;
    EXPECT_EQ(RunChild(c.body, &seen), 0) << c.what;
    EXPECT_EQ(seen, c.error) << c.what;
  }
}

// A fault while the file layer holds its lock: the exit chain's first file operation waits on that
// lock for ever. The watchdog ends the process all the same, with exit code 0, and the fault is
// in the log, noted by the watchdog since the chain never got there.
TEST_F(RuntimeTest, AFaultThatStopsTheExitChainStillEndsTheProcessInTime) {
  flipo_test::TempGameDir dir;
  dir.Write("GAMES.DAT", "x");
  auto started = std::chrono::steady_clock::now();
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ResetRuntimeForTesting();
    AddExitHandler([] { (void)AppendTextLine("QKERROR.LOG", "the chain logged it"); });
    char name[] = "flipo";
    char* argv[] = {name, nullptr};
    _exit(RunProgram(1, argv, [](const std::vector<std::string>&) {
      SetFaultNote("QKERROR.LOG",
                   "ERROR :", [](uint16_t code) { return code == 216 ? "GPF" : "?"; });
      DosFile file;
      CheckIo(DosOpen("GAMES.DAT", kOpenReadWriteShared, *file.out()));
      testing::SetFaultInFileTable();
      uint32_t size;
      (void)DosFileSize(file.get(), size);
      _exit(3);  // not reached
    }));
  }
  int status = 0;
  auto deadline = started + std::chrono::seconds(kFaultWatchdogSeconds + 10);
  while (waitpid(pid, &status, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      FAIL() << "the process did not end";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_LE(seconds, kFaultWatchdogSeconds + 3.0);
  EXPECT_EQ(dir.Read("QKERROR.LOG"), "ERROR :GPF\r\n");
}

TEST_F(RuntimeTest, CheckedReadsAndWritesRaiseTheirCodes) {
  char path[] = "/tmp/flipo-rt-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "abc", 3), 3);
  close(fd);
  DosFile f;
  ASSERT_EQ(DosOpen(path, kOpenReadShared, *f.out()), kDosOk);
  char buf[8];
  try {
    ReadExact(f.get(), buf, 8);
    ADD_FAILURE() << "a short read must raise";
  } catch (const RuntimeFault& fault) {
    EXPECT_EQ(fault.code, kReadPastEnd);
  }
  try {
    WriteExact(f.get(), buf, 1);
    ADD_FAILURE() << "a write on a read-only handle must raise";
  } catch (const RuntimeFault& fault) {
    EXPECT_EQ(fault.code, kDosAccessDenied);
  }
  unlink(path);
}

}  // namespace
}  // namespace platform

#include "shell/error_log.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>

#include <set>

#include <initializer_list>

#include "door/program.h"
#include "platform/dos/console.h"
#include "platform/dos/runtime.h"
#include "platform/dos/testing_faults.h"
#include "shell/end_of_program.h"
#include "tests/common/temp_dir.h"

namespace shell {
namespace {

TEST(ErrorLog, Texts) {
  EXPECT_EQ(ErrorText(2), "FILE NOT FOUND");
  EXPECT_EQ(ErrorText(100), "DISK READ ERROR: ATTEMPTED TO READ PAST THE END OF THE FILE");
  EXPECT_EQ(ErrorText(216), "GPF: GENERAL PROTECTION FAULT < PROTECTED MODE ERROR >");
  for (uint16_t code :
       std::initializer_list<uint16_t>{0, 7, 18, 107, 149, 163, 199, 215, 217, 65535})
    EXPECT_EQ(ErrorText(code), "UNKOWN ERROR") << code;
}

TEST(ErrorLog, EndOfProgramLogsTheErrorOnceAndClearsIt) {
  flipo_test::TempGameDir dir;
  platform::ResetConsoleForTesting();
  door::ResetProgramValues();
  dir.Write("QKERROR.LOG", "an older line\r\n");
  // Drive the chain the way the outer frame does: an error code, then the handlers.
  std::string expected = "an older line\r\n";
  for (uint16_t code : std::initializer_list<uint16_t>{100, 18}) {
    platform::ResetRuntimeForTesting();
    platform::AddExitHandler(EndOfProgram);
    platform::AddExitHandler([] {});  // registered later, runs first
    static uint16_t pending;
    pending = code;
    platform::AddExitHandler([] { platform::RunError(pending); });
    platform::RunExitChain();
    EXPECT_EQ(platform::ErrorCode(), 0) << "cleared, so the process ends with 0";
    expected += "ERROR :" + ErrorText(code) + "\r\n";
  }
  EXPECT_EQ(dir.Read("QKERROR.LOG"), expected);
  platform::ResetRuntimeForTesting();
}

TEST(ErrorLog, TheLogStaysWhereTheProgramStarted) {
  flipo_test::TempGameDir dir;
  door::ResetProgramValues();
  dir.Write("NODE1/x", "");
  door::ProgramDir = "C:\\";
  ASSERT_EQ(platform::DosChangeDir("NODE1"), platform::kDosOk);
  AppendErrorLog("moved away");
  EXPECT_EQ(dir.Read("QKERROR.LOG"), "moved away\r\n");
  door::ResetProgramValues();
}

// The disk fills: the visit ends, the log may not take the line either, and the sysop's status line
// says why and which file.
TEST(ErrorLog, AFullDiskIsShownOnTheStatusLineWithItsFile) {
  struct Case {
    const char* what;
    void (*ending)();
    int64_t budget_for_the_log;  // what the disk holds when the chain logs (-1: room enough)
    const char* status_line;
    const char* log;
  } cases[] = {
      {"a save fills the disk, the log too",
       [] {
         platform::DosFile file;
         platform::CheckIo(platform::DosCreate("GAMES.DAT", 0, *file.out()));
         platform::WriteExact(file.get(), "room", 4);
       },
       0, "DISK FULL: C:\\GAMES.DAT COULD NOT BE WRITTEN", ""},
      {"a save fills the disk, the log still fits",
       [] {
         platform::DosFile file;
         platform::CheckIo(platform::DosCreate("PLAYERS.DAT", 0, *file.out()));
         platform::WriteExact(file.get(), "player", 6);
       },
       -1, "DISK FULL: C:\\PLAYERS.DAT COULD NOT BE WRITTEN",
       "ERROR :DISK WRITE ERROR: DISK FULL ERROR\r\n"},
      {"another error, and the log finds the disk full", [] { platform::RunError(2); }, 0,
       "DISK FULL: C:\\QKERROR.LOG COULD NOT BE WRITTEN", ""},
      {"another error, logged", [] { platform::RunError(2); }, -1, "", "ERROR :FILE NOT FOUND\r\n"},
      // The log's place cannot be written (here a folder holds its name; a lost network mount
      // does the same): the status line says what ended the visit.
      {"a folder that cannot be reached, no log", [] { platform::RunError(152); }, -1,
       "ERROR 152: DRIVE NOT READY (QKERROR.LOG COULD NOT BE WRITTEN)", ""},
  };
  for (const Case& c : cases) {
    flipo_test::TempGameDir dir;
    platform::ResetConsoleForTesting();
    door::ResetProgramValues();
    ResetErrorLogForTesting();
    platform::ClearDiskFullFile();
    platform::ResetRuntimeForTesting();
    static int64_t budget;
    budget = c.budget_for_the_log;
    const bool log_blocked = std::string(c.what).find("no log") != std::string::npos;
    if (log_blocked)
      std::filesystem::create_directory(std::filesystem::path(dir.path()) / "QKERROR.LOG");
    platform::AddExitHandler(EndOfProgram);
    platform::AddExitHandler([] { platform::testing::SetWriteBudget(budget); });
    platform::testing::SetWriteBudget(0);
    platform::AddExitHandler(c.ending);
    platform::RunExitChain();
    platform::testing::ClearFileFaults();
    std::string status = platform::ScreenLine(25);
    if (*c.status_line) {
      EXPECT_EQ(status.rfind(c.status_line, 0), 0u) << c.what << ": " << status;
    } else {
      EXPECT_EQ(status.find("DISK FULL"), std::string::npos) << c.what << ": " << status;
      EXPECT_EQ(status.find("COULD NOT BE WRITTEN"), std::string::npos) << c.what << ": " << status;
    }
    if (!log_blocked) {
      EXPECT_EQ(dir.Exists("QKERROR.LOG") ? dir.Read("QKERROR.LOG") : "", c.log) << c.what;
    }
  }
  platform::ResetRuntimeForTesting();
  ResetErrorLogForTesting();
}

// Eight nodes log at one moment into a log none of them has created yet: every line of every node
// arrives whole and once, none overwritten by another's and none cut by another's creating it.
TEST(ErrorLog, NodesLoggingAtOnceLoseNoLine) {
  flipo_test::TempGameDir dir;
  door::ResetProgramValues();
  constexpr int kNodes = 8;
  constexpr int kLines = 200;
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  std::vector<pid_t> nodes;
  for (int node = 1; node <= kNodes; ++node) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(start[1]);
      char go;
      (void)!read(start[0], &go, 1);  // all of them start when the pipe closes
      for (int line = 0; line < kLines; ++line)
        AppendErrorLog("NODE " + std::to_string(node) + " LINE " + std::to_string(line) +
                       std::string(40, '.'));
      _exit(0);
    }
    nodes.push_back(pid);
  }
  close(start[0]);
  close(start[1]);
  for (pid_t pid : nodes) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::string log = dir.Read("QKERROR.LOG");
  ASSERT_TRUE(log.ends_with("\r\n"));
  std::set<std::string> seen;
  size_t lines = 0;
  for (size_t at = 0; at < log.size();) {
    size_t end = log.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    std::string line = log.substr(at, end - at);
    ++lines;
    seen.insert(line);
    at = end + 2;
  }
  EXPECT_EQ(lines, size_t{kNodes * kLines});
  int missing = 0;
  for (int node = 1; node <= kNodes; ++node)
    for (int line = 0; line < kLines; ++line)
      missing += seen.count("NODE " + std::to_string(node) + " LINE " + std::to_string(line) +
                            std::string(40, '.')) == 0;
  EXPECT_EQ(missing, 0) << "lines lost or torn";
}

}  // namespace
}  // namespace shell

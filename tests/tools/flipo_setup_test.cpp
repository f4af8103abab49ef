// The setup tool, run as a sysop runs it, and the door reading what it wrote.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "door/caller_info.h"
#include "door/node_setup.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/runtime.h"
#include "tests/common/temp_dir.h"

namespace {

struct ToolRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs flipo-setup in the test's game directory (the current directory, drive C:).
ToolRun RunTool(const std::vector<std::string>& args) {
  const std::string program = std::string(FLIPO_BINARY_DIR) + "/tools/flipo-setup";
  char out_name[] = "/tmp/flipo-setup-out-XXXXXX";
  char err_name[] = "/tmp/flipo-setup-err-XXXXXX";
  int out_fd = mkstemp(out_name);
  int err_fd = mkstemp(err_name);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(out_fd);
  close(err_fd);
  ToolRun run;
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = Slurp(out_name);
  run.err = Slurp(err_name);
  unlink(out_name);
  unlink(err_name);
  return run;
}

class FlipoSetupTest : public ::testing::Test {
 protected:
  void Run(const std::vector<std::string>& args) {
    ToolRun run = RunTool(args);
    ASSERT_EQ(run.exit_code, 0) << run.err;
  }
  std::string File() const { return dir_.Read("SETUP.DAT"); }

  flipo_test::TempGameDir dir_;
};

TEST_F(FlipoSetupTest, TheDoorReadsWhatTheToolWrote) {
  Run({"init", "3"});
  EXPECT_EQ(File().size(), 3 * door::kNodeSetupSize);
  Run({"set", "2", "--drop", "C:\\BBS\\NODE2\\DOOR.SYS", "--bulletin", "C:\\BULL\\",
       "--force-fossil", "yes", "--custom-uart", "yes", "--base", "2e8", "--irq", "5"});
  Run({"set", "all", "--bulletin=C:\\BULL\\N%N"});

  door::LoadNodeSetup(2);
  EXPECT_EQ(door::CurrentSetup.drop_location, "C:\\BBS\\NODE2\\DOOR.SYS");
  EXPECT_EQ(door::CurrentSetup.bulletin_dir, "C:\\BULL\\N2");
  EXPECT_TRUE(door::CurrentSetup.force_fossil);
  EXPECT_TRUE(door::CurrentSetup.custom_uart);
  EXPECT_EQ(door::CurrentSetup.uart_base, "2E8");
  EXPECT_EQ(door::HexValue(door::CurrentSetup.uart_base), 0x2E8);
  EXPECT_EQ(door::CurrentSetup.irq, "5");
  EXPECT_EQ(door::CurrentSetup.vector, "D");

  door::LoadNodeSetup(3);
  EXPECT_EQ(door::CurrentSetup.drop_location, "n/a");
  EXPECT_EQ(door::CurrentSetup.bulletin_dir, "C:\\BULL\\N3");
  EXPECT_FALSE(door::CurrentSetup.custom_uart);
  try {
    door::LoadNodeSetup(4);
    ADD_FAILURE() << "node 4 has no record";
  } catch (const platform::RuntimeFault& fault) {
    EXPECT_EQ(fault.code, platform::kReadPastEnd);
  }

  dir_.Write("BBS/NODE2/DOOR.SYS", "COM2:\r\n19200\r\n");
  door::LoadCallerInfo("2");
  EXPECT_EQ(door::Caller.PortNumber, 2);
  EXPECT_EQ(door::Caller.PortText, "1920");
}

TEST_F(FlipoSetupTest, RefusesWhatTheDoorCouldNotUseAndKeepsTheFile) {
  Run({"init", "2"});
  Run({"set", "1", "--base", "3E8", "--irq", "4"});
  const std::string before = File();
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* says;
  };
  const Case cases[] = {
      {{"init", "2"}, 1, "exists already"},
      {{"set", "1", "--drop", "C:\\BBS.2\\NODE1"}, 1, "C:\\BBS.2\\NODE1\\DOOR.SYS"},
      {{"set", "1", "--drop", "C:\\BBS\\DOOR1.SYS"}, 1, "naming the file"},
      {{"set", "1", "--drop", "C:\\" + std::string(80, 'D')}, 1, "characters long"},
      {{"set", "1", "--drop", "C:\\" + std::string(70, 'D')}, 1, "67 characters"},
      {{"set", "1", "--drop", ""}, 1, "empty"},
      {{"set", "1", "--drop", "C:\\NODE*"}, 1, "'*'"},
      {{"set", "1", "--bulletin", "C:\\A\x1b[2J"}, 1, "control character"},
      {{"set", "1", "--base", "3E9"}, 1, "multiple of 8"},
      {{"set", "1", "--base", "80"}, 1, "multiple of 8"},
      {{"set", "1", "--base", "10000"}, 1, "too large"},
      {{"set", "1", "--base", "3G8"}, 1, "not a hexadecimal"},
      {{"set", "1", "--irq", "16"}, 1, "0 to 15"},
      {{"set", "1", "--irq", "-1"}, 1, "0 to 15"},
      {{"set", "1", "--vector", "100"}, 1, "too large"},
      {{"set", "2", "--custom-uart", "yes"}, 1, "base address"},
      // Node 1 could take it, node 2 cannot: neither changes.
      {{"set", "all", "--custom-uart", "yes"}, 1, "node 2"},
      {{"set", "3", "--force-fossil", "yes"}, 1, "no node 3"},
      {{"set", "0", "--force-fossil", "yes"}, 2, "from 1"},
      {{"set", "1", "--force-fossil", "maybe"}, 2, "yes or no"},
      {{"set", "1"}, 2, "at least one option"},
      {{"set", "1", "--port", "2"}, 2, "unknown option"},
      {{"nodes", "1"}, 1, "--force"},
      {{"frobnicate"}, 2, "unknown command"},
  };
  for (const Case& c : cases) {
    ToolRun run = RunTool(c.args);
    std::string shown = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "") +
                        (c.args.size() > 2 ? " " + c.args[2] : "");
    EXPECT_EQ(run.exit_code, c.exit_code) << shown << ": " << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << shown << ": " << run.err;
    EXPECT_EQ(File(), before) << shown;
  }

  // The door opens SETUP.DAT read/write: a read-only file would stop every node.
  std::filesystem::permissions(dir_.Host("SETUP.DAT"), std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::remove);
  ToolRun run = RunTool({"set", "1", "--force-fossil", "yes"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("read-only"), std::string::npos) << run.err;
  EXPECT_NE(RunTool({"list"}).out.find("PROBLEM: SETUP.DAT is read-only"), std::string::npos);
  EXPECT_EQ(File(), before);
}

TEST_F(FlipoSetupTest, ChangingTheNodeCountKeepsTheRecordsThatStay) {
  Run({"init", "2"});
  Run({"set", "2", "--drop", "C:\\NODE2"});
  const std::string two = File();
  Run({"nodes", "4"});
  EXPECT_EQ(File().substr(0, two.size()), two);
  EXPECT_EQ(File().size(), 4 * door::kNodeSetupSize);
  Run({"nodes", "2", "--force"});
  EXPECT_EQ(File(), two);

  // A record cut short: shown, edits refused until the count is set again.
  dir_.Write("SETUP.DAT", two +
                              "\x03"
                              "abc");
  ToolRun list = RunTool({"list"});
  EXPECT_EQ(list.exit_code, 0);
  EXPECT_NE(list.out.find("cannot read node 3"), std::string::npos) << list.out;
  EXPECT_EQ(RunTool({"set", "1", "--force-fossil", "yes"}).exit_code, 1);
  Run({"nodes", "2"});
  EXPECT_EQ(File(), two);
}

TEST_F(FlipoSetupTest, ListPointsOutRecordsTheDoorWouldMisread) {
  door::NodeSetup setup;
  setup.drop_location = "C:\\BBS.2\\NODE1";
  setup.bulletin_dir = "N/A";
  setup.custom_uart = true;
  setup.uart_base = "2e8";
  setup.irq = "x";
  auto bytes = door::EncodeNodeSetup(setup);
  dir_.Write("setup.dat", std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  ToolRun run = RunTool({"list"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("DOOR.SYS read from C:\\BBS.2)"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("base address 2e8 as 504"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("IRQ 'x' as 0"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("'N/A' as a folder"), std::string::npos) << run.out;
  // The file is found under the name the door would find it by.
  EXPECT_EQ(RunTool({"show", "1"}).exit_code, 0);
}

TEST_F(FlipoSetupTest, HelpNamesTheCommands) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, std::vector<std::string>{}}) {
    ToolRun run = RunTool(args);
    EXPECT_EQ(run.exit_code, 0);
    for (const char* word : {"init COUNT", "list", "set NODE", "--drop", "--custom-uart", "--irq"})
      EXPECT_NE(run.out.find(word), std::string::npos) << word;
  }
  EXPECT_EQ(RunTool({"list"}).exit_code, 1);  // no SETUP.DAT yet
}

// The shared-folder check on a local folder, both sides from here: a local disk gives the door
// everything, so every finding is sound and the work folder is gone afterwards. A side whose
// partner never comes fails, and a folder an earlier check left busy is refused untouched.
TEST_F(FlipoSetupTest, CheckSharedPassesOnALocalFolderAndFailsWithoutAPartner) {
  ToolRun both = RunTool({"check-shared", dir_.path(), "--other", dir_.path()});
  EXPECT_EQ(both.exit_code, 0) << both.out << both.err;
  EXPECT_EQ(both.out.find("FAIL"), std::string::npos) << both.out;
  EXPECT_NE(both.out.find("ok    a lock held on the other machine is refused here"),
            std::string::npos)
      << both.out;
  EXPECT_NE(both.out.find("the shared folder gives the door what it needs"), std::string::npos);
  EXPECT_FALSE(dir_.Exists("CHKSHARE"));

  ToolRun alone = RunTool({"check-shared", dir_.path(), "--wait", "1"});
  EXPECT_EQ(alone.exit_code, 1) << alone.out;
  EXPECT_NE(alone.out.find("FAIL  the other machine did not get to the start of its side"),
            std::string::npos)
      << alone.out;
  EXPECT_FALSE(dir_.Exists("CHKSHARE"));

  dir_.Write("CHKSHARE/SIDE1", "");
  dir_.Write("CHKSHARE/SIDE2", "");
  ToolRun busy = RunTool({"check-shared", dir_.path()});
  EXPECT_EQ(busy.exit_code, 2) << busy.out;
  EXPECT_NE(busy.out.find("remove " + dir_.path() + "/CHKSHARE"), std::string::npos) << busy.out;
  EXPECT_TRUE(dir_.Exists("CHKSHARE/SIDE1"));
}

}  // namespace

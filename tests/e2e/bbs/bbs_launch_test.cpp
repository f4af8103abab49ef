// The real door started the way today's BBS packages start a Linux door, with their drop files:
// stdio on a pty that is the door's controlling terminal, and an inherited socket. The door must
// find the caller on the line it was handed, keep the sysop's screen off it, and end its visit
// normally.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "door/node_setup.h"
#include "tests/common/caller_line.h"
#include "tests/common/run_door.h"
#include "tests/common/temp_dir.h"

namespace {

// How a BBS hands the caller over: the descriptors the door gets (its number in the door, the
// test's descriptor), and the pty made its controlling terminal, if any.
struct HandOver {
  std::vector<std::pair<int, int>> fds;
  int controlling_tty = -1;
  std::map<std::string, std::string> env;
};

// Starts the door in `dir` as the BBS would: a session of its own, the hand-over's descriptors
// at their numbers and no others, the BBS's environment without any FLIPO_COM setting the test
// itself may carry.
pid_t Launch(const std::string& dir, const std::string& node, const HandOver& how) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  setsid();
  if (how.controlling_tty >= 0) ioctl(how.controlling_tty, TIOCSCTTY, 0);
  // Out of the way first, so that no target number overwrites a source still needed.
  std::vector<std::pair<int, int>> moved;
  for (const auto& [target, source] : how.fds) moved.emplace_back(target, fcntl(source, F_DUPFD, 200));
  for (const auto& [target, source] : moved) dup2(source, target);
  for (int fd = 3; fd < 1024; ++fd) {
    bool keep = false;
    for (const auto& [target, source] : moved) keep |= fd == target;
    if (!keep) close(fd);
  }
  if (chdir(dir.c_str()) != 0) _exit(126);
  unsetenv("FLIPO_COM");
  for (int n = 1; n <= 33; ++n) unsetenv(("FLIPO_COM" + std::to_string(n)).c_str());
  unsetenv("FLIPO_SCREEN");
  unsetenv("FLIPO_KEYS");
  for (const auto& [k, v] : how.env) setenv(k.c_str(), v.c_str(), 1);
  const std::string door = flipo_test::DoorBinary();
  execl(door.c_str(), door.c_str(), node.c_str(), static_cast<char*>(nullptr));
  _exit(127);
}

// The exit code, or -1 when the door did not end within `seconds` (it is then killed).
int WaitExit(pid_t pid, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(FLIPO_SOURCE_DIR) + "/tests/door/setup/drop_files/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class BbsLaunch : public ::testing::Test {
 protected:
  // The game folder with SETUP.DAT pointing at the BBS's node folder, and the drop file there.
  void Install(const std::string& fixture, const std::string& written_as) {
    door::NodeSetup setup;
    setup.drop_location = "C:\\BBS\\NODE1\\" + written_as;
    setup.bulletin_dir = "n/a";
    auto bytes = door::EncodeNodeSetup(setup);
    dir_.Write("FLIPO/SETUP.DAT", std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    dir_.Write("FLIPO/SCORE.DAT", "SCORES\r\n");  // the bulletin's header, so the run logs nothing
    dir_.Write("BBS/NODE1/" + written_as, Fixture(fixture));
  }
  std::map<std::string, std::string> Env(std::map<std::string, std::string> more) {
    more["FLIPO_DRIVES"] = "C=" + dir_.path();
    // The visit's pauses on a faster clock.
    more["FLIPO_CLOCK_RATE"] = "10";
    return more;
  }
  // What the caller got: the door accepted them and gave the terminal back, the visit ended
  // normally, and nothing of the sysop's screen (which hides the cursor to draw) came along.
  void ExpectNormalVisit(const std::string& got, int exit_code) {
    EXPECT_EQ(exit_code, 0);
    EXPECT_NE(got.find("\x1d{fIBMSTD.FNT}\x1d{2GEXIT}"), std::string::npos) << got;
    EXPECT_EQ(got.find("\x1b[?25l"), std::string::npos) << "the sysop's screen reached the caller";
    EXPECT_FALSE(dir_.Exists("FLIPO/QKERROR.LOG")) << dir_.Read("FLIPO/QKERROR.LOG");
  }
  flipo_test::TempGameDir dir_;
};

// Stdio on a pty that is also the door's controlling terminal, as Synchronet and ENiGMA run a
// Linux door; Maximus NG's pty hand-over names the socket's descriptor as the port (COM6:), which
// the default endpoint serves.
TEST_F(BbsLaunch, StdioOnAPtyReachesTheCaller) {
  struct Case {
    const char* bbs;
    const char* fixture;
    const char* written_as;
    std::map<std::string, std::string> env;
  };
  const Case cases[] = {
      {"Synchronet", "synchronet.sys", "DOOR.SYS", {{"FLIPO_COM1", "stdio"}}},
      {"Maximus NG", "maximus.sys", "Door.Sys", {{"FLIPO_COM", "stdio"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bbs);
    Install(c.fixture, c.written_as);
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    HandOver how{{{0, slave}, {1, slave}, {2, slave}}, slave, Env(c.env)};
    pid_t door = Launch(dir_.Host("FLIPO"), "1", how);
    close(slave);
    std::string got = flipo_test::Drain(master, 15);
    int exit_code = WaitExit(door, 15);
    close(master);
    ExpectNormalVisit(got, exit_code);
    std::filesystem::remove_all(dir_.Host("BBS"));
  }
}

// The caller's socket inherited under a number of its own, as GameSrv hands it over.
TEST_F(BbsLaunch, InheritedSocketReachesTheCaller) {
  Install("gamesrv.sys", "door.sys");
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  int null = open("/dev/null", O_RDWR);
  HandOver how{{{0, null}, {1, null}, {2, null}, {5, sv[1]}}, -1, Env({{"FLIPO_COM1", "fd:5"}})};
  pid_t door = Launch(dir_.Host("FLIPO"), "1", how);
  close(sv[1]);
  close(null);
  std::string got = flipo_test::Drain(sv[0], 15);
  int exit_code = WaitExit(door, 15);
  close(sv[0]);
  ExpectNormalVisit(got, exit_code);
}

}  // namespace

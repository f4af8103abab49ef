// The real door started the way today's BBS packages start a Linux door, with their drop files:
// stdio on a pty that is the door's controlling terminal, and an inherited socket. The door must
// find the caller on the line it was handed, keep the sysop's screen off it, take the caller into
// the lobby with the name and the time the drop file gives, and end its visit normally.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <string_view>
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
pid_t LaunchProgram(const std::string& dir, const std::vector<std::string>& argv,
                    const HandOver& how, bool clear_environment = false) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  setsid();
  if (how.controlling_tty >= 0) ioctl(how.controlling_tty, TIOCSCTTY, 0);
  // Out of the way first, so that no target number overwrites a source still needed.
  std::vector<std::pair<int, int>> moved;
  for (const auto& [target, source] : how.fds)
    moved.emplace_back(target, fcntl(source, F_DUPFD, 200));
  for (const auto& [target, source] : moved) dup2(source, target);
  for (int fd = 3; fd < 1024; ++fd) {
    bool keep = false;
    for (const auto& [target, source] : moved) keep |= fd == target;
    if (!keep) close(fd);
  }
  if (chdir(dir.c_str()) != 0) _exit(126);
  if (clear_environment) clearenv();
  unsetenv("FLIPO_COM");
  for (int n = 1; n <= 33; ++n) unsetenv(("FLIPO_COM" + std::to_string(n)).c_str());
  unsetenv("FLIPO_SCREEN");
  unsetenv("FLIPO_KEYS");
  for (const auto& [k, v] : how.env) setenv(k.c_str(), v.c_str(), 1);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(127);
}

pid_t Launch(const std::string& dir, const std::string& node, const HandOver& how) {
  return LaunchProgram(dir, {flipo_test::DoorBinary(), node}, how);
}

// The README's wrapper, as the install lays it out beside the door.
std::string Wrapper() {
  return std::string(FLIPO_SOURCE_DIR) + "/tools/flipo-door";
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
  std::ifstream in(std::string(FLIPO_SOURCE_DIR) + "/tests/door/setup/drop_files/" + name,
                   std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The caller's terminal, as much of it as the way into the lobby takes: it answers the door's
// questions (who it is, that it shows graphics), presses a key at the title, and keeps every
// command and every byte of text the door sent.
class TerminalPeer {
 public:
  // `telnet`: the line is the caller's raw telnet connection, so 255 goes out doubled and the
  // door's negotiation is taken out of what comes in (and left unanswered, as a plain client may).
  explicit TerminalPeer(int fd, bool telnet = false) : fd_(fd), telnet_(telnet) {}

  // Reads the line until `done` holds; false when `seconds` pass first or the door lets go of
  // the line.
  bool Until(const std::function<bool()>& done, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
      if (closed_ || std::chrono::steady_clock::now() > deadline) return false;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buf[4096];
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) {
        closed_ = true;
        continue;
      }
      for (ssize_t k = 0; k < n; ++k) Receive(static_cast<uint8_t>(buf[k]));
    }
    return true;
  }
  // Everything until the door lets go of the line.
  void ToTheEnd(double seconds) {
    Until([this] { return closed_; }, seconds);
  }

  void Send(std::string_view bytes) {
    std::string wire;
    for (char c : bytes) {
      wire += c;
      if (telnet_ && c == '\xff') wire += c;
    }
    ASSERT_EQ(write(fd_, wire.data(), wire.size()), static_cast<ssize_t>(wire.size()));
  }

  // The index of the first command at or after `from` that starts with `prefix`, or -1.
  int Find(std::string_view prefix, size_t from = 0) const {
    for (size_t k = from; k < commands_.size(); ++k) {
      if (commands_[k].rfind(prefix, 0) == 0) return static_cast<int>(k);
    }
    return -1;
  }
  const std::vector<std::string>& commands() const { return commands_; }
  const std::string& raw() const { return raw_; }
  const std::string& wire() const { return wire_; }
  const std::string& text() const { return text_; }

 private:
  // Telnet: IAC IAC is a data byte 255; IAC with a verb and its option, or a lone command, goes.
  void Receive(uint8_t byte) {
    wire_ += static_cast<char>(byte);
    if (!telnet_) return Take(static_cast<char>(byte));
    switch (telnet_state_) {
      case 0:
        if (byte == 255)
          telnet_state_ = 1;
        else
          Take(static_cast<char>(byte));
        return;
      case 1:
        if (byte == 255) {
          Take('\xff');
          telnet_state_ = 0;
        } else {
          telnet_state_ = byte >= 251 ? 2 : 0;
        }
        return;
      default:
        telnet_state_ = 0;
        return;
    }
  }
  void Take(char c) {
    raw_ += c;
    if (in_frame_) {
      if (c == '}') {
        in_frame_ = false;
        commands_.push_back(frame_);
        Answer(frame_);
        frame_.clear();
      } else if (frame_.empty() && c == '{' && !opened_) {
        opened_ = true;
      } else {
        frame_ += c;
      }
    } else if (c == '\x1d') {
      in_frame_ = true;
      opened_ = false;
    } else {
      text_ += c;
    }
  }
  void Answer(const std::string& command) {
    if (command == "*MAIN.FX1") Send("\r");  // the title: any key
    if (command.empty() || command[0] != 'd') return;
    // A question: every answer ends with byte 255.
    std::string answer = command == "dQKTERM" ? "QKTERM" : command == "dVCARD" ? "SVGA" : "";
    // A resource question ("drFLIPOv1.RES", "dm…", "df…"): the copy it holds, when it holds one.
    if (command.size() > 2 && (command[1] == 'r' || command[1] == 'm' || command[1] == 'f')) {
      auto held = holds_.find(Upper(command.substr(2)));
      if (held != holds_.end()) answer = held->second;
    }
    Send(answer + '\xff');
  }
  static std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
  }

 public:
  // The terminal holds the files of `folder` as they are there: it answers each resource question
  // with the file's size and DOS stamp, so the door has nothing to send.
  void HoldsFilesOf(const std::string& folder) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      struct stat st {};
      if (stat(entry.path().c_str(), &st) != 0) continue;
      struct tm t {};
      localtime_r(&st.st_mtime, &t);
      holds_[Upper(entry.path().filename().string())] =
          std::to_string(st.st_size) + "," + std::to_string(t.tm_year + 1900) + "," +
          std::to_string(t.tm_mon + 1) + "," + std::to_string(t.tm_mday) + "," +
          std::to_string(t.tm_hour) + "," + std::to_string(t.tm_min) + "," +
          std::to_string(t.tm_sec / 2 * 2);
    }
  }

 private:
  std::map<std::string, std::string> holds_;

  int fd_;
  bool telnet_;
  int telnet_state_ = 0;
  bool closed_ = false;
  bool in_frame_ = false;
  bool opened_ = false;
  std::string frame_;
  std::string raw_;
  std::string wire_;
  std::string text_;
  std::vector<std::string> commands_;
};

// The seconds of a clock command "2XT,145,326,15,1,MM:SS", or -1.
int ClockSeconds(const std::string& command) {
  const std::string prefix = "2XT,145,326,15,1,";
  if (command.rfind(prefix, 0) != 0) return -1;
  const std::string shown = command.substr(prefix.size());
  const size_t colon = shown.find(':');
  if (colon == std::string::npos) return -1;
  return std::stoi(shown.substr(0, colon)) * 60 + std::stoi(shown.substr(colon + 1));
}

class BbsLaunch : public ::testing::Test {
 protected:
  // The game folder with SETUP.DAT pointing at the BBS's node folder, and the drop file there.
  void Install(const std::string& fixture, const std::string& written_as) {
    door::NodeSetup setup;
    setup.drop_location = "C:\\BBS\\NODE1\\" + written_as;
    setup.bulletin_dir = "n/a";
    auto bytes = door::EncodeNodeSetup(setup);
    dir_.Write("FLIPO/SETUP.DAT",
               std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    dir_.Write("FLIPO/SCORE.DAT", "SCORES\r\n");  // the bulletin's header, so the run logs nothing
    dir_.Write("BBS/NODE1/" + written_as, Fixture(fixture));
  }
  std::map<std::string, std::string> Env(std::map<std::string, std::string> more) {
    more["FLIPO_DRIVES"] = "C=" + dir_.path();
    // The visit's pauses on a faster clock.
    more["FLIPO_CLOCK_RATE"] = "10";
    return more;
  }
  // The caller's way from arrival into the lobby, a lobby line that comes back with his name,
  // and out with "q": the name the door shows, and the time its clock starts from, are the drop
  // file's `seconds` (less what the clock, at ten times real time, ran before the lobby drew it).
  void VisitTheLobby(TerminalPeer& peer, const std::string& name, int seconds) {
    const auto in_lobby = [&peer] {
      int lobby = peer.Find("*MAIN1.FX1");
      return lobby >= 0 && peer.Find("2XT,145,326,15,1,", static_cast<size_t>(lobby)) >= 0;
    };
    ASSERT_TRUE(peer.Until(in_lobby, 30)) << peer.raw();
    // The terminal holds whatever the game directory has: no upload starts.
    EXPECT_EQ(peer.raw().find("**\x18"
                              "B"),
              std::string::npos)
        << "nothing to send: the game starts at once";
    EXPECT_GT(peer.Find("dGETMUSIC"), peer.Find("dVCARD"));
    int clock = ClockSeconds(peer.commands()[static_cast<size_t>(
        peer.Find("2XT,145,326,15,1,", static_cast<size_t>(peer.Find("*MAIN1.FX1"))))]);
    EXPECT_LE(clock, seconds);
    EXPECT_GT(clock, seconds - 300);
    peer.Send("\xd3hello\xff");  // a lobby line: 211, the text, 255
    const std::string line = name + ": hello";
    EXPECT_TRUE(peer.Until([&] { return peer.text().find(line) != std::string::npos; }, 20))
        << peer.text();
    peer.Send("q");
    peer.ToTheEnd(20);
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
    std::string name;
    int seconds;
  };
  const Case cases[] = {
      {"Synchronet", "synchronet.sys", "DOOR.SYS", {{"FLIPO_COM1", "stdio"}}, "ada", 32767},
      {"Maximus NG", "maximus.sys", "Door.Sys", {{"FLIPO_COM", "stdio"}}, "Ada Lovelace", 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bbs);
    Install(c.fixture, c.written_as);
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    HandOver how{{{0, slave}, {1, slave}, {2, slave}}, slave, Env(c.env)};
    pid_t door = Launch(dir_.Host("FLIPO"), "1", how);
    close(slave);
    TerminalPeer peer(master);
    VisitTheLobby(peer, c.name, c.seconds);
    int exit_code = WaitExit(door, 15);
    close(master);
    ExpectNormalVisit(peer.raw(), exit_code);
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
  TerminalPeer peer(sv[0]);
  VisitTheLobby(peer, "ada", 1800);
  int exit_code = WaitExit(door, 15);
  close(sv[0]);
  ExpectNormalVisit(peer.raw(), exit_code);
}

// DOOR32.SYS with a telnet connection (kind 2), as Synchronet writes it for a native door with
// socket I/O, and no FLIPO_COMn at all: the handle the file names is the caller's telnet socket.
TEST_F(BbsLaunch, Door32TelnetSocketReachesTheCallerWithoutAnEndpointSetting) {
  Install("synchronet.door32.sys", "door32.sys");
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  int null = open("/dev/null", O_RDWR);
  HandOver how{{{0, null}, {1, null}, {2, null}, {7, sv[1]}}, -1, Env({})};
  pid_t door = Launch(dir_.Host("FLIPO"), "1", how);
  close(sv[1]);
  close(null);
  TerminalPeer peer(sv[0], /*telnet=*/true);
  VisitTheLobby(peer, "Ada Lovelace", 75 * 60);
  int exit_code = WaitExit(door, 15);
  close(sv[0]);
  // The door opened the line as telnet: it offered binary mode first thing.
  EXPECT_TRUE(peer.wire().rfind("\xff\xfb\x00", 0) == 0 ||
              peer.wire().rfind("\xff\xfd\x00", 0) == 0)
      << peer.wire().substr(0, 12);
  ExpectNormalVisit(peer.raw(), exit_code);
}

// The README shows the wrapper the tests run, line for line.
TEST(Wrapper, TheReadmeShowsItAsShipped) {
  std::ifstream readme(std::string(FLIPO_SOURCE_DIR) + "/README.md");
  std::ifstream wrapper(Wrapper());
  const std::string shipped(std::istreambuf_iterator<char>(wrapper), {});
  std::string shown, line;
  bool inside = false;
  while (std::getline(readme, line)) {
    if (!inside && line == "    #!/bin/sh") inside = true;
    if (!inside) continue;
    if (line.rfind("    ", 0) != 0 && !line.empty()) break;
    if (line.empty()) break;
    shown += line.substr(4) + "\n";
  }
  EXPECT_EQ(shown, shipped);
}

// The wrapper refuses a drop file the BBS did not write (a wrong placeholder, a path the BBS
// keeps to itself) or left empty, and says so: the door never starts on a stale or missing file.
TEST_F(BbsLaunch, WrapperRefusesAMissingOrEmptyDropFile) {
  dir_.Write("FLIPO/README", "");
  dir_.Write("BBS/empty.sys", "");
  const std::string marker = dir_.Host("door-started");
  const std::string fake_door = dir_.Host("fake-door");
  dir_.Write("fake-door", "#!/bin/sh\ntouch '" + marker + "'\n");
  ASSERT_EQ(chmod(fake_door.c_str(), 0755), 0);
  for (const std::string& drop : {dir_.Host("BBS/DOOR.SYS"), dir_.Host("BBS/empty.sys")}) {
    SCOPED_TRACE(drop);
    const std::string err = dir_.Host("err");
    const std::string command = "FLIPO_GAME='" + dir_.Host("FLIPO") + "' FLIPO_DOOR='" + fake_door +
                                "' '" + Wrapper() + "' 1 '" + drop + "' 2>'" + err + "'";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status;
    EXPECT_EQ(dir_.Read("err"), "flipo-door: no drop file at '" + drop +
                                    "' (missing or empty); not starting the door\n");
    EXPECT_FALSE(dir_.Exists("door-started"));
    EXPECT_FALSE(dir_.Exists("FLIPO/drop/node1/DOOR.SYS"));
  }
}

// IcyBoard runs the door's program bare, in the door's own folder, where it wrote a DOOR.SYS one
// line short: the wrapper takes the node from line 4, mends the file as the README says, and the
// caller (on pipes) reaches the lobby with the name and time the file gives.
TEST_F(BbsLaunch, WrapperStartedWithoutArgumentsTakesDoorSysInTheCurrentFolder) {
  door::NodeSetup setup;
  setup.drop_location = "C:\\FLIPO\\DROP\\NODE1\\DOOR.SYS";
  setup.bulletin_dir = "n/a";
  auto bytes = door::EncodeNodeSetup(setup);
  dir_.Write("FLIPO/SETUP.DAT",
             std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  dir_.Write("FLIPO/SCORE.DAT", "SCORES\r\n");
  dir_.Write("ICY/DOORS/FLIPO1/DOOR.SYS", Fixture("icyboard.sys"));
  int in[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, in), 0);
  int null = open("/dev/null", O_RDWR);
  HandOver how{{{0, in[1]}, {1, in[1]}, {2, null}},
               -1,
               Env({{"FLIPO_COM1", "stdio"},
                    {"FLIPO_GAME", dir_.Host("FLIPO")},
                    {"FLIPO_DOOR", flipo_test::DoorBinary()},
                    {"FLIPO_DROP_MEND", "4a 38400"}})};
  pid_t door = LaunchProgram(dir_.Host("ICY/DOORS/FLIPO1"), {Wrapper()}, how);
  close(in[1]);
  close(null);
  TerminalPeer peer(in[0]);
  VisitTheLobby(peer, "Ada Lovelace", 2700);
  int exit_code = WaitExit(door, 15);
  close(in[0]);
  ExpectNormalVisit(peer.raw(), exit_code);
  EXPECT_EQ(dir_.Read("ICY/DOORS/FLIPO1/DOOR.SYS"), Fixture("icyboard.sys"))
      << "the BBS's own file is left as it was";
}

// ENiGMA's `io: socket`: the BBS listens on a port of its own for the door to connect back to,
// and passes it as the wrapper's third argument (`{srvPort}`).
TEST_F(BbsLaunch, WrapperConnectsTheDoorBackToTheBbsPort) {
  door::NodeSetup setup;
  setup.drop_location = "C:\\FLIPO\\DROP\\NODE1\\DOOR.SYS";
  setup.bulletin_dir = "n/a";
  auto bytes = door::EncodeNodeSetup(setup);
  dir_.Write("FLIPO/SETUP.DAT",
             std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  dir_.Write("FLIPO/SCORE.DAT", "SCORES\r\n");
  dir_.Write("ENIGMA/drop/node1/DOOR.SYS", Fixture("enigma.sys"));
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string port = std::to_string(ntohs(address.sin_port));
  int null = open("/dev/null", O_RDWR);
  HandOver how{{{0, null}, {1, null}, {2, null}},
               -1,
               Env({{"FLIPO_GAME", dir_.Host("FLIPO")}, {"FLIPO_DOOR", flipo_test::DoorBinary()}})};
  pid_t door = LaunchProgram(dir_.path(),
                             {Wrapper(), "1", dir_.Host("ENIGMA/drop/node1/DOOR.SYS"), port}, how);
  close(null);
  pollfd p{listener, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 10000), 1) << "the door never connected back";
  int line = accept(listener, nullptr, nullptr);
  close(listener);
  ASSERT_GE(line, 0);
  TerminalPeer peer(line);
  VisitTheLobby(peer, "Ada Lovelace", 15360);
  int exit_code = WaitExit(door, 15);
  close(line);
  ExpectNormalVisit(peer.raw(), exit_code);
}

// A sysop's installation: `cmake --install` lays out the door, its setup tool, the wrapper and
// the game directory (no drop file in it) under a prefix, and a caller plays from those files
// alone, started the way ENiGMA's guide entry starts the wrapper. A second install over it keeps
// the sysop's SETUP.DAT.
TEST_F(BbsLaunch, InstalledFilesServeAVisit) {
  const std::string prefix = dir_.Host("opt/flipo");
  const auto install = [&] {
    const std::string command = std::string("'") + FLIPO_CMAKE_COMMAND + "' --install '" +
                                FLIPO_BINARY_DIR + "' --prefix '" + prefix + "' >'" +
                                dir_.Host("install.log") + "' 2>&1";
    return std::system(command.c_str());
  };
  ASSERT_EQ(install(), 0) << dir_.Read("install.log");
  for (const char* file :
       {"bin/flipo", "bin/flipo-setup", "bin/flipo-door", "game/SETUP.DAT", "game/SCORE.DAT",
        "game/FLIPOv1.RES", "game/FLIPO.HLP", "share/doc/flipo/README.md",
        "share/doc/flipo/examples/flipo-bbs.service", "share/doc/flipo/examples/flipo-bbs.nginx"}) {
    EXPECT_TRUE(dir_.Exists(std::string("opt/flipo/") + file)) << file;
  }
  for (const auto& entry : std::filesystem::directory_iterator(prefix + "/game")) {
    std::string name = entry.path().filename().string();
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_NE(name, "DOOR.SYS");
    EXPECT_NE(name, "DOOR32.SYS");
  }
  EXPECT_NE(dir_.Read("opt/flipo/bin/flipo-door").find("GAME=${FLIPO_GAME:-" + prefix + "/game}"),
            std::string::npos);

  // The sysop points the nodes at the wrapper's drop folders, with the installed tool.
  const std::string setup =
      "cd '" + prefix + "/game' && '" + prefix +
      "/bin/flipo-setup' set all --drop 'C:\\DROP\\NODE%N\\DOOR.SYS' >/dev/null";
  ASSERT_EQ(std::system(setup.c_str()), 0);
  const std::string configured = dir_.Read("opt/flipo/game/SETUP.DAT");
  ASSERT_EQ(install(), 0) << dir_.Read("install.log");
  EXPECT_EQ(dir_.Read("opt/flipo/game/SETUP.DAT"), configured)
      << "the second install replaced the sysop's SETUP.DAT";

  dir_.Write("BBS/node1/DOOR.SYS", Fixture("enigma.sys"));
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  // ENiGMA's env block is the door's whole environment: no PATH, no FLIPO_GAME, no FLIPO_DOOR.
  HandOver how{{{0, slave}, {1, slave}, {2, slave}},
               slave,
               {{"FLIPO_COM1", "stdio"},
                {"FLIPO_DRIVES", "C=" + prefix + "/game"},
                {"FLIPO_CLOCK_RATE", "10"}}};
  pid_t door = LaunchProgram(
      dir_.path(), {prefix + "/bin/flipo-door", "1", dir_.Host("BBS/node1/DOOR.SYS")}, how,
      /*clear_environment=*/true);
  close(slave);
  TerminalPeer peer(master);
  peer.HoldsFilesOf(prefix + "/game");
  VisitTheLobby(peer, "Ada Lovelace", 15360);
  int exit_code = WaitExit(door, 15);
  close(master);
  EXPECT_EQ(exit_code, 0);
  EXPECT_NE(peer.raw().find("\x1d{fIBMSTD.FNT}\x1d{2GEXIT}"), std::string::npos);
  EXPECT_FALSE(dir_.Exists("opt/flipo/game/QKERROR.LOG"))
      << dir_.Read("opt/flipo/game/QKERROR.LOG");
  EXPECT_TRUE(dir_.Exists("opt/flipo/game/PLAYERS.DAT"));
}

}  // namespace

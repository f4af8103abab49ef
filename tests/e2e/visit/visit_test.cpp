// The door with a caller on the line: a socketpair or a pty as COM1, through the FOSSIL driver,
// from the drop file to the end commands; and the runs that must be refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "tests/common/caller_line.h"
#include "tests/common/flood_peer.h"
#include "tests/common/run_door.h"
#include "tests/common/temp_dir.h"

namespace {

using flipo_test::DoorProcess;
using flipo_test::DoorRun;
using flipo_test::DoorSys;
using flipo_test::Drain;
using flipo_test::SetupFile;
using flipo_test::TempGameDir;

class Visit : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("SETUP.DAT", SetupFile(2));
    dir_.Write("DOOR.SYS", DoorSys("COM1:"));
    dir_.Write("SCORE.DAT", "SCORES\r\n");  // the bulletin's header, so the run logs nothing
  }
  std::map<std::string, std::string> Env(const std::string& com1) {
    return {{"FLIPO_SCREEN", dir_.Host("screen.txt")},
            {"FLIPO_CLOCK_RATE", "10"},
            {"FLIPO_DRIVES", "C=" + dir_.path()},
            {"FLIPO_COM1", com1},
            {"FLIPO_KEYS", dir_.Host("keys.bin")}};
  }
  TempGameDir dir_;
};

TEST_F(Visit, ACallerOnASocketIsAcceptedAndGetsTheEndCommands) {
  dir_.Write("keys.bin", "");
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  DoorProcess door(flipo_test::DoorBinary(), {"1"}, dir_.path(),
                   Env("fd:" + std::to_string(sv[1])));
  close(sv[1]);
  std::string got = Drain(sv[0], 10);
  DoorRun run = door.Wait(10);
  close(sv[0]);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(got.find("\x1d{fIBMSTD.FNT}\x1d{2GEXIT}"), std::string::npos) << got;
  EXPECT_EQ(got.find("\x1d{m"), std::string::npos) << "no music was asked for, none is given back";
  EXPECT_FALSE(dir_.Exists("QKERROR.LOG")) << dir_.Read("QKERROR.LOG");
  EXPECT_EQ(dir_.Read("screen.txt").find("NO CARRIER"), std::string::npos);
  EXPECT_EQ(dir_.Read("VNSCORE.ANS").rfind("SCORES\r\n\r\n", 0), 0u) << "the bulletin, at the end";
}

TEST_F(Visit, ACallerOnAPtyIsAcceptedToo) {
  dir_.Write("keys.bin", "");
  int master, slave;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  struct termios raw;
  tcgetattr(master, &raw);
  cfmakeraw(&raw);
  tcsetattr(master, TCSANOW, &raw);
  std::string slave_path = ttyname(slave);
  DoorProcess door(flipo_test::DoorBinary(), {"1"}, dir_.path(), Env(slave_path));
  close(slave);  // the door opens the line by its path; the master then reads to the hang-up
  std::string got = Drain(master, 6);
  DoorRun run = door.Wait(10);
  close(master);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(got.find("\x1d{2GEXIT}"), std::string::npos) << got;
}

TEST_F(Visit, NoCarrierNoPortOrLocalModeIsRefusalC) {
  dir_.Write("keys.bin", "k");
  struct Case {
    const char* what;
    std::string port_line;
    bool peer;
  } cases[] = {{"peer gone", "COM1:", false}, {"COM0", "COM0:", true}, {"LOCAL", "LOCAL", true}};
  for (const Case& c : cases) {
    dir_.Write("DOOR.SYS", DoorSys(c.port_line));
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    if (!c.peer) close(sv[0]);
    DoorProcess door(flipo_test::DoorBinary(), {"1"}, dir_.path(),
                     Env("fd:" + std::to_string(sv[1])));
    close(sv[1]);
    DoorRun run = door.Wait(20);
    if (c.peer) close(sv[0]);
    EXPECT_EQ(run.exit_code, 0) << c.what;
    std::string screen = dir_.Read("screen.txt");
    EXPECT_NE(screen.find("You are Executing a KVZ-P/X application for QK-TERM."),
              std::string::npos)
        << c.what << "\n"
        << screen;
    EXPECT_NE(screen.find("execute the application while ONLINE.  NO CARRIER IS DETECTED."),
              std::string::npos);
    EXPECT_NE(screen.find("\nFILE.\n"), std::string::npos);
    EXPECT_FALSE(dir_.Exists("QKERROR.LOG")) << c.what;
    EXPECT_FALSE(dir_.Exists("VNSCORE.ANS")) << c.what << ": a refused run writes no bulletin";
  }
}

TEST_F(Visit, ANodeWithoutARecordIsLoggedAsAReadPastTheEnd) {
  dir_.Write("keys.bin", "k");
  DoorProcess door(flipo_test::DoorBinary(), {"3"}, dir_.path(), Env("fd:99"));
  DoorRun run = door.Wait(20);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(dir_.Read("QKERROR.LOG"),
            "ERROR :DISK READ ERROR: ATTEMPTED TO READ PAST THE END OF THE FILE\r\n");
}

// The highest resident memory a process has had, in KB (VmHWM), or 0 once it is gone.
long PeakResidentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// A telnet caller who shrinks his window, never reads, and floods negotiation while the door
// waits for his terminal to say who it is: on either path the node's memory stays small, and
// once its output has not moved for FLIPO_LINE_STALL the visit ends as a lost carrier, long
// before the ten seconds of that wait, through the normal end with exit code 0.
TEST_F(Visit, ACallerWhoFloodsAndNeverReadsEndsAsALostCarrier) {
  dir_.Write("keys.bin", "");
  for (const char* fossil : {"1", "0"}) {
    SCOPED_TRACE(std::string("FLIPO_FOSSIL=") + fossil);
    flipo_test::TcpPeer peer(true);
    ASSERT_GE(peer.line_fd, 0);
    fcntl(peer.line_fd, F_SETFD, 0);  // handed to the door as the BBS hands its socket
    auto env = Env("fd:" + std::to_string(peer.line_fd) + ",telnet");
    env["FLIPO_CLOCK_RATE"] = "1";
    env["FLIPO_LINE_STALL"] = "2";
    env["FLIPO_FOSSIL"] = fossil;
    DoorProcess door(flipo_test::DoorBinary(), {"1"}, dir_.path(), env);
    close(peer.line_fd);
    peer.line_fd = -1;
    flipo_test::Flooder flood(peer.peer_fd, {255, 253, 99, 255, 253, 1, 255, 254, 1, 255, 251, 99});
    std::atomic<bool> ended{false};
    long peak_kb = 0;
    std::thread sampler([&] {
      while (!ended) {
        peak_kb = std::max(peak_kb, PeakResidentKb(door.pid()));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    DoorRun run = door.Wait(30);
    ended = true;
    sampler.join();
    flood.Stop();
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_FALSE(run.timed_out);
    EXPECT_GE(run.seconds, 2.0);
    EXPECT_LT(run.seconds, 9.0) << "the visit did not end at the stall";
    EXPECT_TRUE(flood.held_back());
    if (!kSanitized) {
      EXPECT_LT(peak_kb, 8 * 1024) << "resident memory at its highest";
    }
    EXPECT_FALSE(dir_.Exists("QKERROR.LOG")) << dir_.Read("QKERROR.LOG");
  }
}

}  // namespace

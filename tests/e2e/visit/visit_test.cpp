// The door with a caller on the line: a socketpair or a pty as COM1, through the FOSSIL driver,
// from the drop file to the end commands; and the runs that must be refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <thread>

#include "tests/common/caller_line.h"
#include "tests/common/run_door.h"
#include "tests/common/temp_dir.h"

namespace {

using flipo_test::DoorProcess;
using flipo_test::DoorSys;
using flipo_test::Drain;
using flipo_test::SetupFile;
using flipo_test::DoorRun;
using flipo_test::TempGameDir;

class Visit : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("SETUP.DAT", SetupFile(2));
    dir_.Write("DOOR.SYS", DoorSys("COM1:"));
    dir_.Write("SCORE.DAT", "SCORES\r\n");  // the bulletin's header, so the run logs nothing
  }
  std::map<std::string, std::string> Env(const std::string& com1) {
    return {{"FLIPO_SCREEN", dir_.Host("screen.txt")}, {"FLIPO_CLOCK_RATE", "10"},
            {"FLIPO_DRIVES", "C=" + dir_.path()},      {"FLIPO_COM1", com1},
            {"FLIPO_KEYS", dir_.Host("keys.bin")}};
  }
  TempGameDir dir_;
};

TEST_F(Visit, ACallerOnASocketIsAcceptedAndGetsTheEndCommands) {
  dir_.Write("keys.bin", "");
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  DoorProcess door(flipo_test::DoorBinary(), {"1"}, dir_.path(), Env("fd:" + std::to_string(sv[1])));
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
  } cases[] = {
      {"peer gone", "COM1:", false}, {"COM0", "COM0:", true}, {"LOCAL", "LOCAL", true}};
  for (const Case& c : cases) {
    dir_.Write("DOOR.SYS", DoorSys(c.port_line));
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    if (!c.peer) close(sv[0]);
    DoorProcess door(flipo_test::DoorBinary(), {"1"}, dir_.path(), Env("fd:" + std::to_string(sv[1])));
    close(sv[1]);
    DoorRun run = door.Wait(20);
    if (c.peer) close(sv[0]);
    EXPECT_EQ(run.exit_code, 0) << c.what;
    std::string screen = dir_.Read("screen.txt");
    EXPECT_NE(screen.find("You are Executing a KVZ-P/X application for QK-TERM."), std::string::npos)
        << c.what << "\n" << screen;
    EXPECT_NE(screen.find("execute the application while ONLINE.  NO CARRIER IS DETECTED."), std::string::npos);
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
  EXPECT_EQ(dir_.Read("QKERROR.LOG"), "ERROR :DISK READ ERROR: ATTEMPTED TO READ PAST THE END OF THE FILE\r\n");
}

}  // namespace

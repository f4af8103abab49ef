// The door as a BBS starts it: arguments, refusals on the local screen, the error log, and the
// exit code that is 0 on every path.
#include <gtest/gtest.h>

#include <thread>

#include "tests/common/run_door.h"
#include "tests/common/temp_dir.h"

namespace {

using flipo_test::DoorProcess;
using flipo_test::DoorRun;
using flipo_test::TempGameDir;

// The clock runs 10 times faster, so the 3 s banner pause and the 10 s key wait take 0.3 s and 1 s.
constexpr const char* kRate = "10";

class Startup : public ::testing::Test {
 protected:
  std::map<std::string, std::string> Env(bool with_key) {
    std::map<std::string, std::string> env = {{"FLIPO_SCREEN", dir_.Host("screen.txt")},
                                              {"FLIPO_CLOCK_RATE", kRate},
                                              {"FLIPO_DRIVES", "C=" + dir_.path()}};
    if (with_key) {
      dir_.Write("keys.bin", "x");
      env["FLIPO_KEYS"] = dir_.Host("keys.bin");
    }
    return env;
  }
  DoorRun Run(const std::vector<std::string>& args, bool with_key = true) {
    DoorProcess door(flipo_test::DoorBinary(), args, dir_.path(), Env(with_key));
    return door.Wait(30);
  }
  std::string Screen() { return dir_.Read("screen.txt"); }

  TempGameDir dir_;
};

TEST_F(Startup, WrongArgumentCountShowsRefusalA) {
  for (auto args : {std::vector<std::string>{}, std::vector<std::string>{"1", "2", "3", "4"}}) {
    DoorRun run = Run(args);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_FALSE(run.timed_out);
    std::string screen = Screen();
    EXPECT_NE(screen.find("You must pass the NODE number to FLIPO.EXE so that it\n"),
              std::string::npos)
        << screen;
    EXPECT_NE(screen.find("\nKnows what SETUP record to referece."), std::string::npos);
    EXPECT_NE(screen.find("\nEXAMPLE: FLIPO 1"), std::string::npos);
    EXPECT_NE(screen.find("The example shows how to access SETUP record 1 for Node 1"),
              std::string::npos);
    EXPECT_FALSE(dir_.Exists("QKERROR.LOG"));
    // The banner's pause comes first, before the arguments are looked at: 54 ticks, 0.3 s here.
    EXPECT_GE(run.seconds, 0.28);
  }
}

TEST_F(Startup, RefusalWaitsForAKeyOrTenSeconds) {
  DoorRun with_key = Run({}, true);
  DoorRun without = Run({}, false);
  EXPECT_EQ(with_key.exit_code, 0);
  EXPECT_EQ(without.exit_code, 0);
  EXPECT_LT(with_key.seconds, 1.1) << "the key ends the wait";
  EXPECT_GE(without.seconds, 1.25) << "3 s of banner and 10 s of wait, at ten times the speed";
}

TEST_F(Startup, NoSetupFileShowsRefusalB) {
  DoorRun run = Run({"1"});
  EXPECT_EQ(run.exit_code, 0);
  std::string screen = Screen();
  EXPECT_NE(screen.find("You must first execute SETUP.EXE.  This defines Non-Standard"),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find("Environment Variables that may be used for your board."),
            std::string::npos);
  EXPECT_FALSE(dir_.Exists("QKERROR.LOG"));
}

TEST_F(Startup, BannerShowsInItsColours) {
  DoorRun run = Run({"1"});
  EXPECT_EQ(run.exit_code, 0);
  // The refusal cleared the screen; run again and catch the banner during its pause.
  DoorProcess door(
      flipo_test::DoorBinary(), {"1"}, dir_.path(),
      {{"FLIPO_SCREEN", dir_.Host("banner.txt")}, {"FLIPO_DRIVES", "C=" + dir_.path()}});
  std::string banner;
  for (int i = 0; i < 200 && banner.find("FLIPTON") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    banner = dir_.Read("banner.txt");
  }
  door.Signal(SIGTERM);
  DoorRun ended = door.Wait(10);
  EXPECT_EQ(ended.exit_code, 0);
  EXPECT_EQ(banner.rfind("K.V.Z. P/X FLIPTON P/X v2.0", 0), 0u) << banner;
}

TEST_F(Startup, ACrashIsLoggedOnceAndStillEndsWithZero) {
  for (int n = 1; n <= 2; ++n) {
    DoorProcess door(flipo_test::DoorBinary(), {}, dir_.path(), Env(false));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // in the refusal's key wait
    door.Signal(SIGSEGV);
    DoorRun run = door.Wait(10);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.signal, 0);
  }
  EXPECT_EQ(dir_.Read("QKERROR.LOG"),
            "ERROR :GPF: GENERAL PROTECTION FAULT < PROTECTED MODE ERROR >\r\n"
            "ERROR :GPF: GENERAL PROTECTION FAULT < PROTECTED MODE ERROR >\r\n");
}

TEST_F(Startup, HangUpAndTerminationEndCleanly) {
  for (int sig : {SIGHUP, SIGTERM}) {
    DoorProcess door(flipo_test::DoorBinary(), {}, dir_.path(), Env(false));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    door.Signal(sig);
    DoorRun run = door.Wait(10);
    EXPECT_EQ(run.exit_code, 0) << sig;
    EXPECT_LT(run.seconds, 2.0) << "ends at once, well within the BBS's five seconds";
  }
  EXPECT_FALSE(dir_.Exists("QKERROR.LOG"));
}

}  // namespace

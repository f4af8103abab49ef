// The door on the UART path (no FOSSIL driver): its port opened through the UART driver, bytes
// both ways, carrier loss; and whole runs of the program on a socket and on a pty.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "door/caller_info.h"
#include "door/input.h"
#include "door/node_setup.h"
#include "door/output.h"
#include "door/port.h"
#include "platform/dos/idle.h"
#include "platform/dos/intr.h"
#include "platform/dos/runtime.h"
#include "platform/hardware/pc_hardware.h"
#include "platform/hardware/uart_line.h"
#include "ports/port_ops.h"
#include "ports/uart_driver.h"
#include "support/status.h"
#include "tests/common/caller_line.h"
#include "tests/common/run_door.h"
#include "tests/common/temp_dir.h"

namespace {

using flipo_test::DoorSys;
using flipo_test::Drain;
using flipo_test::SetupFile;

class DoorOnUart : public ::testing::Test {
 protected:
  void SetUp() override {
    // No FOSSIL driver answers: the door falls to the UART.
    saved_fossil_ = platform::SetIntrService(0x14, nullptr);
    platform::ResetHardware();
    platform::ResetRuntimeForTesting();
    ports::InitPorts();
    support::SetCommStatus(0);
    door::PortIsOpen = false;
    door::UseFossil = false;
    door::CallerPort = nullptr;
    door::Caller = door::CallerInfo{};
    door::Caller.PortText = "COM2";
    door::Caller.PortNumber = 2;
    door::Caller.UserName = "Ann Smith";
    door::CurrentSetup = door::NodeSetup{};
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
    platform::AttachUartLine(2, platform::DescriptorLine(fds_[0], fds_[0]));
  }
  void TearDown() override {
    door::CloseCallerPort();
    ports::ClosePortsAtExit();
    platform::ResetHardware();
    platform::SetHandOverDelayForTesting(0);
    platform::SetIdleRule(true);
    platform::SetIntrService(0x14, saved_fossil_);
    close(fds_[0]);
    if (fds_[1] >= 0) close(fds_[1]);
  }
  int fds_[2] = {-1, -1};
  platform::IntrService saved_fossil_ = nullptr;
  std::string name_ = "unset";
};

TEST_F(DoorOnUart, OpensWithFifoFlowAndLinesThenTalksUntilTheHangUp) {
  ASSERT_EQ(door::OpenCallerPort(name_), door::kPortOnline);
  EXPECT_FALSE(door::UseFossil);
  EXPECT_EQ(name_, "Ann Smith");
  ASSERT_NE(door::CallerPort, nullptr);
  EXPECT_EQ(door::CallerPort->BaseAddress, 0x2F8);
  EXPECT_EQ(platform::PortIn(0x2FA) & 0xC0, 0xC0) << "the 16550A's FIFO is on";
  EXPECT_EQ(platform::PortIn(0x2FC) & 0x0B, 0x0B) << "DTR, RTS, OUT2";
  EXPECT_EQ(ports::HardwareFlowState(door::CallerPort), 1);
  EXPECT_EQ(door::CallerPort->Options & ports::kOptionDropLinesAtClose, 0);

  door::SendRaw("hi\xff");
  EXPECT_EQ(Drain(fds_[1], 2, 3), "hi\xff");
  ASSERT_EQ(write(fds_[1], "a", 1), 1);
  uint8_t key = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (key == 0 && std::chrono::steady_clock::now() < deadline) key = door::ReadCallerKey();
  EXPECT_EQ(key, 'a');

  close(fds_[1]);
  fds_[1] = -1;
  EXPECT_THROW(while (std::chrono::steady_clock::now() < deadline + std::chrono::seconds(2))
                   door::ReadCallerKey(),
               platform::ProgramHalt);
  door::CloseCallerPort();
  EXPECT_EQ(door::CallerPort, nullptr);
  EXPECT_NE(platform::PortIn(0x2FC) & 0x03, 0) << "DTR stays up for the BBS";
}

// An idle door's clock each second goes to the line from the door's own thread before it waits
// again, and the hardware thread sleeps through it. An answer to the caller's key goes at once,
// and output the door leaves behind when it goes off is taken when the hand-over alarm rings.
TEST_F(DoorOnUart, AnIdleDoorsClockGoesOutWithoutWakingTheHardwareThread) {
  ASSERT_EQ(door::OpenCallerPort(name_), door::kPortOnline);
  platform::SetIdleRule(true);
  // Long enough that only output really left behind rings the alarm, even on a slow machine.
  platform::SetHandOverDelayForTesting(1000);
  auto poll_until_a_wait = [] {
    const uint64_t before = platform::IdleWaitCount();
    const auto start = std::chrono::steady_clock::now();
    while (platform::IdleWaitCount() == before &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(3))
      door::ReadCallerKey();
  };
  poll_until_a_wait();
  std::this_thread::sleep_for(std::chrono::milliseconds(150));  // out of the answer window
  const std::string clock = "\x1d{2XT,145,326,15,1,239:47}";
  const uint64_t sleeps = platform::HardwareSleepsEndedForTesting();
  for (int second = 0; second < 4; ++second) {
    door::SendRaw(clock);
    poll_until_a_wait();
    EXPECT_EQ(Drain(fds_[1], 0.5, clock.size()), clock) << "written by the door before its wait";
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // the rest of the second
  }
  // Nothing for the clock, and no look at the quiet line in between: at most the end of a sleep
  // that was under way when the rounds began.
  EXPECT_LE(platform::HardwareSleepsEndedForTesting() - sleeps, 1u);

  ASSERT_EQ(write(fds_[1], "k", 1), 1);
  uint8_t key = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (key == 0 && std::chrono::steady_clock::now() < deadline) key = door::ReadCallerKey();
  ASSERT_EQ(key, 'k');
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the thread back in its sleep
  door::SendRaw("ok");
  EXPECT_EQ(Drain(fds_[1], 0.5, 2), "ok") << "the answer to a key, with no wait after it";

  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  door::SendRaw("Packing...");
  EXPECT_EQ(Drain(fds_[1], 3, 10), "Packing...") << "left behind, taken when the alarm rang";
}

TEST_F(DoorOnUart, TelnetEndpointsSpeakTelnetOnTheUartToo) {
  // COM2's line from its FLIPO_COM2 text, as the door gets it.
  setenv("FLIPO_COM2", ("fd:" + std::to_string(fds_[0]) + ",telnet").c_str(), 1);
  platform::ResetHardware();
  ASSERT_EQ(door::OpenCallerPort(name_), door::kPortOnline);
  const std::string offers = Drain(fds_[1], 0.3);
  EXPECT_NE(offers.find("\xff\xfb\x00"), std::string::npos) << "WILL BINARY";
  // The peer's IAC IAC is one data byte; its negotiation is not data.
  const std::string in =
      "\xff\xfd\x03"
      "a\xff\xff";
  ASSERT_EQ(write(fds_[1], in.data(), in.size()), static_cast<ssize_t>(in.size()));
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (got.size() < 2 && std::chrono::steady_clock::now() < deadline) {
    if (door::CallerByteAvailable()) got += static_cast<char>(door::CallerReadByte());
  }
  EXPECT_EQ(got, "a\xff");
  door::SendRaw("z\xff");
  EXPECT_NE(Drain(fds_[1], 2, 3).find("z\xff\xff"), std::string::npos);
  unsetenv("FLIPO_COM2");
}

TEST_F(DoorOnUart, NoModemOnTheLineIsNoCarrier) {
  platform::AttachUartLine(2, nullptr);
  EXPECT_EQ(door::OpenCallerPort(name_), door::kPortNoCarrier);
  EXPECT_TRUE(door::PortIsOpen);
}

// ----- whole runs of the program -----

class DoorRunOnUart : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("SETUP.DAT", SetupFile());
    dir_.Write("DOOR.SYS", DoorSys("COM1:"));
    dir_.Write("SCORE.DAT", "SCORES\r\n");  // the bulletin's header, so the run logs nothing
    dir_.Write("keys.bin", "k");
  }
  std::map<std::string, std::string> Env(const std::string& com1) {
    return {{"FLIPO_SCREEN", dir_.Host("screen.txt")}, {"FLIPO_CLOCK_RATE", "10"},
            {"FLIPO_DRIVES", "C=" + dir_.path()},      {"FLIPO_COM1", com1},
            {"FLIPO_KEYS", dir_.Host("keys.bin")},     {"FLIPO_FOSSIL", "0"}};
  }
  flipo_test::TempGameDir dir_;
};

TEST_F(DoorRunOnUart, ACallerOnASocket) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  flipo_test::DoorProcess door(flipo_test::DoorBinary(), {"1"}, dir_.path(),
                               Env("fd:" + std::to_string(sv[1])));
  close(sv[1]);
  std::string got = Drain(sv[0], 10);
  flipo_test::DoorRun run = door.Wait(10);
  close(sv[0]);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_FALSE(run.timed_out);
  EXPECT_NE(got.find("\x1d{fIBMSTD.FNT}\x1d{2GEXIT}"), std::string::npos) << got;
  EXPECT_FALSE(dir_.Exists("QKERROR.LOG")) << dir_.Read("QKERROR.LOG");
  EXPECT_EQ(dir_.Read("screen.txt").find("NO CARRIER"), std::string::npos);
}

TEST_F(DoorRunOnUart, ACallerOnAPty) {
  int master, slave;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  struct termios raw;
  tcgetattr(master, &raw);
  cfmakeraw(&raw);
  tcsetattr(master, TCSANOW, &raw);
  std::string slave_path = ttyname(slave);
  flipo_test::DoorProcess door(flipo_test::DoorBinary(), {"1"}, dir_.path(), Env(slave_path));
  close(slave);
  std::string got = Drain(master, 6);
  flipo_test::DoorRun run = door.Wait(10);
  close(master);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(got.find("\x1d{2GEXIT}"), std::string::npos) << got;
  EXPECT_FALSE(dir_.Exists("QKERROR.LOG")) << dir_.Read("QKERROR.LOG");
}

TEST_F(DoorRunOnUart, APeerAlreadyGoneIsRefused) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  close(sv[0]);
  flipo_test::DoorProcess door(flipo_test::DoorBinary(), {"1"}, dir_.path(),
                               Env("fd:" + std::to_string(sv[1])));
  close(sv[1]);
  flipo_test::DoorRun run = door.Wait(20);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(dir_.Read("screen.txt").find("NO CARRIER IS DETECTED."), std::string::npos)
      << dir_.Read("screen.txt");
}

}  // namespace

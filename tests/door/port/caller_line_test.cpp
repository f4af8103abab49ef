// The caller's port end to end: the door's opening, output and input over the port layer and the
// machine's FOSSIL driver, on a real socketpair and a real pty with the caller's end in the test.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "door/caller_info.h"
#include "door/input.h"
#include "door/node_setup.h"
#include "door/output.h"
#include "door/port.h"
#include "platform/dos/intr.h"
#include "platform/dos/runtime.h"
#include "platform/lines/fossil.h"
#include "ports/port_ops.h"
#include "tests/common/line_peer.h"

namespace door {
namespace {

using flipo_test::ReadFor;
using flipo_test::ToBytes;
using flipo_test::WriteAll;
using Steady = std::chrono::steady_clock;

class CallerLine : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ResetFossilForTesting();
    platform::SetIntrService(0x14, platform::FossilService);
    platform::ResetRuntimeForTesting();
    ports::InitPorts();
    PortIsOpen = false;
    UseFossil = false;
    CallerPort = nullptr;
    Caller = CallerInfo{};
    Caller.PortText = "COM1";
    Caller.PortNumber = 1;
    Caller.UserName = "Bo Lind";
    CurrentSetup = NodeSetup{};
  }
  void TearDown() override {
    CloseCallerPort();
    ports::ClosePortsAtExit();
    platform::ResetFossilForTesting();
    platform::ResetRuntimeForTesting();
    unsetenv("FLIPO_COM1");
    unsetenv("FLIPO_COM");
  }
  void Open(const std::string& endpoint) {
    setenv("FLIPO_COM1", endpoint.c_str(), 1);
    ASSERT_EQ(OpenCallerPort(name), kPortOnline) << platform::FossilLastError();
    ASSERT_TRUE(UseFossil);
  }
  // Polls for the caller's keys the way the door's loops do, until `count` bytes came or a
  // few seconds passed.
  std::string Keys(size_t count) {
    std::string got;
    const auto start = Steady::now();
    while (got.size() < count && Steady::now() - start < std::chrono::seconds(3)) {
      uint8_t key = ReadCallerKey();
      if (key != 0) got.push_back(static_cast<char>(key));
    }
    return got;
  }
  // What reaches the caller's end while the door keeps polling for keys (output waits in the
  // driver until the door turns to polling).
  flipo_test::Bytes Delivered(int fd, size_t count) {
    flipo_test::Bytes got;
    const auto start = Steady::now();
    while (got.size() < count && Steady::now() - start < std::chrono::seconds(3)) {
      (void)ReadCallerKey();
      flipo_test::Bytes more = ReadFor(fd, count - got.size(), 1);
      got.insert(got.end(), more.begin(), more.end());
    }
    return got;
  }
  // Waits for keys until the program is ended; false when it was not ended within 5 seconds.
  bool WaitEndsTheProgram() {
    const auto start = Steady::now();
    try {
      while (Steady::now() - start < std::chrono::seconds(5)) (void)ReadCallerKey();
    } catch (const platform::ProgramHalt&) {
      return true;
    }
    return false;
  }
  std::string name;
};

TEST_F(CallerLine, SocketCarriesBothWaysAndAHangUpDuringAKeyWaitEndsTheProgram) {
  flipo_test::SocketPeer peer;
  Open(peer.Endpoint());
  EXPECT_EQ(name, "Bo Lind");

  SendLine("\x1b[2Jwelcome\xff");
  EXPECT_EQ(Delivered(peer.peer_fd, 14), ToBytes("\x1b[2Jwelcome\xff\r\n"));

  WriteAll(peer.peer_fd, ToBytes("ok\xd4\x12\xff"));
  EXPECT_EQ(Keys(5), "ok\xd4\x12\xff");

  std::thread caller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    peer.HangUp();
  });
  EXPECT_TRUE(WaitEndsTheProgram());
  caller.join();
  EXPECT_FALSE(CarrierPresent());
}

// A BBS that names the caller socket's descriptor as the port (COM6:) reaches the caller
// through the sysop's default endpoint, which a port's own FLIPO_COMn would override.
TEST_F(CallerLine, DescriptorPortReachesTheCallerThroughTheDefaultEndpoint) {
  flipo_test::SocketPeer peer;
  Caller.PortText = "COM6";
  Caller.PortNumber = 6;
  setenv("FLIPO_COM1", "/nonexistent/tty", 1);
  setenv("FLIPO_COM", peer.Endpoint().c_str(), 1);
  ASSERT_EQ(OpenCallerPort(name), kPortOnline) << platform::FossilLastError();
  SendLine("on six");
  EXPECT_EQ(Delivered(peer.peer_fd, 8), ToBytes("on six\r\n"));
  WriteAll(peer.peer_fd, ToBytes("k"));
  EXPECT_EQ(Keys(1), "k");
}

TEST_F(CallerLine, HangUpDuringASendEndsTheProgram) {
  flipo_test::SocketPeer peer;
  Open(peer.Endpoint());
  // The caller takes a little and then goes, with most of the text still to come.
  std::thread caller([&] {
    (void)ReadFor(peer.peer_fd, 20000);
    peer.HangUp();
  });
  const std::string chunk(4096, 'z');
  bool ended = false;
  try {
    for (int i = 0; i < 4096; ++i) SendRaw(chunk);
  } catch (const platform::ProgramHalt&) {
    ended = true;
  }
  caller.join();
  EXPECT_TRUE(ended);
}

TEST_F(CallerLine, PtyCarriesBothWaysUntilItHangsUp) {
  flipo_test::PtyPeer pty;
  ASSERT_FALSE(pty.slave_path.empty());
  Open(pty.slave_path);

  SendRaw("hello\r\n");
  EXPECT_EQ(Delivered(pty.master, 7), ToBytes("hello\r\n"));
  // Raw mode: no echo, no line editing, every byte as it is.
  WriteAll(pty.master, ToBytes("a\x03\x7f\r"));
  EXPECT_EQ(Keys(4), "a\x03\x7f\r");

  pty.HangUp();
  EXPECT_TRUE(WaitEndsTheProgram());
}

TEST_F(CallerLine, ClosingKeepsTheCallerOnTheLine) {
  flipo_test::SocketPeer peer;
  Open(peer.Endpoint());
  SendRaw("bye");
  CloseCallerPort();
  EXPECT_FALSE(PortIsOpen);
  // The text handed over before the close still reaches the caller.
  EXPECT_EQ(ReadFor(peer.peer_fd, 3), ToBytes("bye"));
}

}  // namespace
}  // namespace door

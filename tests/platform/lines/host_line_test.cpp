#include "platform/lines/host_line.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>

#include <thread>

#include "platform/dos/idle.h"
#include "platform/dos/runtime.h"
#include "platform/dos/shutdown.h"
#include "tests/common/line_peer.h"

namespace platform {
namespace {

using flipo_test::Bytes;
using flipo_test::MillisSince;
using flipo_test::NothingWaiting;
using flipo_test::ReadFor;
using flipo_test::ToBytes;
using flipo_test::WriteAll;
using Steady = std::chrono::steady_clock;

std::unique_ptr<HostLine> OpenText(const std::string& text, size_t in = 8192, size_t out = 8192) {
  Endpoint endpoint;
  std::string error;
  EXPECT_TRUE(ParseEndpoint(text, endpoint, error)) << error;
  auto line = HostLine::Open(endpoint, error, in, out);
  EXPECT_TRUE(line) << error;
  return line;
}

TEST(Endpoint, ParsesEveryFormAndRefusesMalformedOnes) {
  struct Case {
    const char* text;
    bool ok;
    Endpoint::Kind kind;
    int read_fd, write_fd;
    const char* where;  // path, or host:port
    bool telnet;
  };
  using K = Endpoint::Kind;
  const Case cases[] = {
      {"stdio", true, K::Stdio, 0, 1, "", false},
      {"stdio,telnet", true, K::Stdio, 0, 1, "", true},
      {"fd:5", true, K::Descriptors, 5, 5, "", false},
      {"fd:3,4", true, K::Descriptors, 3, 4, "", false},
      {"fd:7,TELNET", true, K::Descriptors, 7, 7, "", true},
      {"fd:3,4,telnet", true, K::Descriptors, 3, 4, "", true},
      {"/dev/ttyS0", true, K::Device, -1, -1, "/dev/ttyS0", false},
      {"/dev/pts/3,telnet", true, K::Device, -1, -1, "/dev/pts/3", true},
      {"tcp:bbs.example:2323", true, K::Tcp, -1, -1, "bbs.example:2323", false},
      {"tcp:[::1]:23,telnet", true, K::Tcp, -1, -1, "::1:23", true},
      {"", false, K::Device, -1, -1, "", false},
      {",telnet", false, K::Device, -1, -1, "", false},
      {"fd:", false, K::Device, -1, -1, "", false},
      {"fd:x", false, K::Device, -1, -1, "", false},
      {"fd:-1", false, K::Device, -1, -1, "", false},
      {"fd:3,", false, K::Device, -1, -1, "", false},
      {"tcp:host", false, K::Device, -1, -1, "", false},
      {"tcp::23", false, K::Device, -1, -1, "", false},
      {"tcp:host:0", false, K::Device, -1, -1, "", false},
      {"tcp:host:65536", false, K::Device, -1, -1, "", false},
      {"tcp:host:23x", false, K::Device, -1, -1, "", false},
  };
  for (const Case& c : cases) {
    Endpoint e;
    std::string error;
    ASSERT_EQ(ParseEndpoint(c.text, e, error), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_FALSE(error.empty()) << c.text;
      continue;
    }
    EXPECT_EQ(e.kind, c.kind) << c.text;
    EXPECT_EQ(e.telnet, c.telnet) << c.text;
    if (c.kind == K::Stdio || c.kind == K::Descriptors) {
      EXPECT_EQ(e.read_fd, c.read_fd) << c.text;
      EXPECT_EQ(e.write_fd, c.write_fd) << c.text;
    }
    if (c.kind == K::Device) {
      EXPECT_EQ(e.path, c.where) << c.text;
    }
    if (c.kind == K::Tcp) {
      EXPECT_EQ(e.host + ":" + e.port, c.where) << c.text;
    }
  }
}

TEST(Endpoint, ComPortDefaultsToItsSerialDevice) {
  unsetenv("FLIPO_COM4");
  EXPECT_EQ(ComEndpointText(4), "/dev/ttyS3");
  setenv("FLIPO_COM4", "fd:9", 1);
  EXPECT_EQ(ComEndpointText(4), "fd:9");
  unsetenv("FLIPO_COM4");
  std::string error;
  EXPECT_FALSE(HostLine::OpenCom(34, error));
  setenv("FLIPO_COM4", "/nonexistent/tty", 1);
  EXPECT_FALSE(HostLine::OpenCom(4, error));
  EXPECT_NE(error.find("/nonexistent/tty"), std::string::npos) << error;
  unsetenv("FLIPO_COM4");
}

// FLIPO_COM is every port's endpoint unless the port has its own.
TEST(Endpoint, DefaultEndpointServesEveryPortWithoutItsOwn) {
  setenv("FLIPO_COM", "stdio", 1);
  setenv("FLIPO_COM1", "fd:9", 1);
  EXPECT_EQ(ComEndpointText(1), "fd:9");
  EXPECT_EQ(ComEndpointText(6), "stdio");
  EXPECT_EQ(ComEndpointText(33), "stdio");
  setenv("FLIPO_COM", "", 1);
  EXPECT_EQ(ComEndpointText(6), "/dev/ttyS5");
  unsetenv("FLIPO_COM");
  unsetenv("FLIPO_COM1");
}

TEST(HostLineSocket, OutputWaitsForAFlushOrAFullBufferAndKeepsItsOrder) {
  flipo_test::SocketPeer peer;
  auto line = OpenText(peer.Endpoint(), 64, 256);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->kind(), HostLine::Kind::Socket);
  for (uint8_t b : ToBytes("hello")) ASSERT_TRUE(line->WriteByte(b));
  EXPECT_TRUE(NothingWaiting(peer.peer_fd)) << "a few bytes must not cost a host write each";
  EXPECT_TRUE(line->Flush());
  EXPECT_EQ(ReadFor(peer.peer_fd, 5), ToBytes("hello"));

  // Filling the buffer sends it whole, at once.
  Bytes block(256);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(line->Write(block.data(), block.size()), block.size());
  EXPECT_EQ(line->OutputCount(), 0u);
  EXPECT_EQ(ReadFor(peer.peer_fd, 256), block);
}

TEST(HostLineSocket, APeerThatStopsReadingHoldsOutputBackUntilItReadsAgain) {
  flipo_test::SocketPeer peer;
  auto line = OpenText(peer.Endpoint(), 64, 4096);
  ASSERT_TRUE(line);
  Bytes sent;
  // Write until the kernel and the line are both full.
  for (uint32_t i = 0; i < (64u << 20); ++i) {
    uint8_t b = static_cast<uint8_t>(i * 7 + (i >> 8));
    if (!line->WriteByte(b)) break;
    sent.push_back(b);
  }
  EXPECT_TRUE(line->OutputBlocked());
  EXPECT_EQ(line->OutputRoom(), 0u);
  EXPECT_TRUE(line->Carrier());

  std::thread reader([&] {
    Bytes got = ReadFor(peer.peer_fd, sent.size());
    EXPECT_EQ(got, sent);
  });
  EXPECT_TRUE(line->Drain(5000));
  EXPECT_FALSE(line->OutputBlocked());
  reader.join();
}

TEST(HostLineSocket, InputIsBufferedAndPeekedWithoutTakingIt) {
  flipo_test::SocketPeer peer;
  auto line = OpenText(peer.Endpoint(), 4, 64);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->ReadAvailable(), 0u);
  EXPECT_EQ(line->Peek(), -1);
  WriteAll(peer.peer_fd, ToBytes("abcdefg"));
  EXPECT_EQ(line->ReadAvailable(), 4u) << "one read fills the buffer, no more";
  EXPECT_EQ(line->Peek(), 'a');
  EXPECT_EQ(line->Peek(), 'a');
  uint8_t b = 0;
  ASSERT_TRUE(line->ReadByte(b));
  EXPECT_EQ(b, 'a');
  uint8_t rest[16];
  EXPECT_EQ(line->Read(rest, sizeof rest), 6u);
  EXPECT_EQ(Bytes(rest, rest + 6), ToBytes("bcdefg"));

  WriteAll(peer.peer_fd, ToBytes("xyz"));
  ASSERT_EQ(line->ReadAvailable(), 3u);
  line->PurgeInput();
  EXPECT_EQ(line->ReadAvailable(), 0u);
}

TEST(HostLineSocket, HangUpDuringAWaitEndsItAndTheLineStaysWithoutCarrier) {
  flipo_test::SocketPeer peer;
  auto line = OpenText(peer.Endpoint());
  ASSERT_TRUE(line);
  std::thread hangup([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    peer.HangUp();
  });
  auto start = Steady::now();
  EXPECT_FALSE(line->WaitInput(-1));
  hangup.join();
  EXPECT_LT(MillisSince(start), 2000);
  EXPECT_FALSE(line->Carrier());
  // Output to nobody is thrown away: a writer waiting for room never waits for ever.
  for (int i = 0; i < 100000; ++i) ASSERT_TRUE(line->WriteByte('x'));
  EXPECT_EQ(line->OutputCount(), 0u);
  EXPECT_TRUE(line->Drain(0));
}

TEST(HostLineSocket, HangUpDuringASendDropsTheCarrierWithoutKillingTheProcess) {
  flipo_test::SocketPeer peer;
  auto line = OpenText(peer.Endpoint(), 64, 4096);
  ASSERT_TRUE(line);
  std::thread peer_thread([&] {
    ReadFor(peer.peer_fd, 10000);  // takes part of the send, then hangs up
    peer.HangUp();
  });
  auto start = Steady::now();
  size_t written = 0;
  while (line->Carrier() && MillisSince(start) < 5000) {
    if (line->WriteByte('z')) ++written;
    if (!line->Flush()) line->Drain(10);
  }
  peer_thread.join();
  EXPECT_FALSE(line->Carrier());
  EXPECT_GT(written, 10000u);
}

TEST(HostLinePipe, EndOfFileIsAHangUpAndAWriteToNoReaderIsToo) {
  // The runtime ignores SIGPIPE for the whole program; a test has no runtime frame.
  signal(SIGPIPE, SIG_IGN);
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  {
    auto line = OpenText("fd:" + std::to_string(in[0]) + "," + std::to_string(out[1]));
    ASSERT_TRUE(line);
    EXPECT_EQ(line->kind(), HostLine::Kind::Stream);
    WriteAll(in[1], ToBytes("k"));
    uint8_t b;
    ASSERT_TRUE(line->ReadByte(b));
    close(in[1]);
    EXPECT_FALSE(line->ReadByte(b));
    EXPECT_FALSE(line->Carrier());
  }
  {
    auto line = OpenText("fd:" + std::to_string(in[0]) + "," + std::to_string(out[1]));
    close(out[0]);
    line->WriteByte('q');
    line->Flush();
    EXPECT_FALSE(line->Carrier());
  }
  close(in[0]);
  close(out[1]);
}

TEST(HostLinePty, RawModeBothWaysAndSettingsGivenBack) {
  flipo_test::PtyPeer peer;
  ASSERT_FALSE(peer.slave_path.empty());
  int keeper = open(peer.slave_path.c_str(), O_RDWR | O_NOCTTY);  // to look at the settings
  ASSERT_GE(keeper, 0);
  struct termios before, during, after;
  ASSERT_EQ(tcgetattr(keeper, &before), 0);
  ASSERT_TRUE(before.c_lflag & ICANON);
  {
    auto line = OpenText(peer.slave_path);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->kind(), HostLine::Kind::Pty);
    EXPECT_TRUE(line->Carrier());
    ASSERT_EQ(tcgetattr(keeper, &during), 0);
    EXPECT_FALSE(during.c_lflag & (ICANON | ECHO | ISIG));
    // No line editing, no CR/NL translation, no signals: every byte through, ^C, ^Z and 255.
    const Bytes typed = ToBytes("a\rb\x03\x1a\xff");
    WriteAll(peer.master, typed);
    Bytes got(typed.size());
    auto start = Steady::now();
    size_t n = 0;
    while (n < got.size() && MillisSince(start) < 2000) {
      if (line->WaitInput(100)) n += line->Read(got.data() + n, got.size() - n);
    }
    EXPECT_EQ(got, typed);
    for (uint8_t b : ToBytes("x\ny")) line->WriteByte(b);
    EXPECT_TRUE(line->Drain(1000));
    EXPECT_EQ(ReadFor(peer.master, 3), ToBytes("x\ny"));
    EXPECT_TRUE(NothingWaiting(peer.master)) << "the typed bytes must not be echoed";
  }
  ASSERT_EQ(tcgetattr(keeper, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  close(keeper);
}

// stdio on the BBS's tty: two descriptors, one open file, shared with the BBS itself.
TEST(HostLinePty, SharedDescriptorsGetTheirBlockingModeBack) {
  flipo_test::PtyPeer peer;
  int in = open(peer.slave_path.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(in, 0);
  int out = dup(in);
  {
    auto line = OpenText("fd:" + std::to_string(in) + "," + std::to_string(out));
    ASSERT_TRUE(line);
    EXPECT_TRUE(fcntl(in, F_GETFL) & O_NONBLOCK);
  }
  EXPECT_FALSE(fcntl(in, F_GETFL) & O_NONBLOCK);
  close(out);
  close(in);
}

TEST(HostLinePty, ShutdownWritesOutWhatIsLeftAndGivesTheTtyBack) {
  flipo_test::PtyPeer peer;
  int keeper = open(peer.slave_path.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(keeper, 0);
  struct termios before, after;
  ASSERT_EQ(tcgetattr(keeper, &before), 0);
  auto line = OpenText(peer.slave_path);
  ASSERT_TRUE(line);
  line->Write(reinterpret_cast<const uint8_t*>("bye"), 3);
  ShutdownPlatform();
  EXPECT_EQ(ReadFor(peer.master, 3), ToBytes("bye"));
  ASSERT_EQ(tcgetattr(keeper, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  line.reset();
  close(keeper);
}

TEST(HostLinePty, CarrierUntilTheMasterHangsUpInAWaitOrASend) {
  for (bool in_send : {false, true}) {
    flipo_test::PtyPeer peer;
    auto line = OpenText(peer.slave_path);
    ASSERT_TRUE(line);
    std::thread hangup([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      peer.HangUp();
    });
    auto start = Steady::now();
    if (in_send) {
      // Nobody reads the master: the send fills everything, then the hang-up ends it.
      while (line->Carrier() && MillisSince(start) < 5000) {
        line->WriteByte('s');
        line->Drain(10);
      }
    } else {
      EXPECT_FALSE(line->WaitInput(-1));
    }
    hangup.join();
    EXPECT_FALSE(line->Carrier()) << (in_send ? "send" : "wait");
    EXPECT_LT(MillisSince(start), 3000);
  }
}

TEST(HostLineTelnet, IacIsDoubledOutAndCommandsAreTakenOutAcrossReads) {
  flipo_test::SocketPeer peer;
  auto line = OpenText(peer.Endpoint(",telnet"));
  ASSERT_TRUE(line);
  ASSERT_TRUE(line->telnet());
  EXPECT_EQ(ReadFor(peer.peer_fd, 12), Bytes({255, 251, 0, 255, 253, 0, 255, 251, 3, 255, 253, 3}));
  WriteAll(peer.peer_fd, Bytes({255, 253, 0, 255, 251, 0, 255, 253, 3, 255, 251, 3}));

  // A terminal reply ending in 255, split between its IAC pair; a refused option in between.
  WriteAll(peer.peer_fd, Bytes({212, 5, 255}));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Bytes got(4);
  size_t n = 0;
  for (int i = 0; i < 20 && n < 3; ++i) n += line->Read(got.data() + n, 1);
  WriteAll(peer.peer_fd, Bytes({255, 255, 253, 24, 'k'}));
  for (int i = 0; i < 200 && n < 4; ++i) {
    line->WaitInput(10);
    n += line->Read(got.data() + n, got.size() - n);
  }
  EXPECT_EQ(got, Bytes({212, 5, 255, 'k'}));
  EXPECT_EQ(ReadFor(peer.peer_fd, 3), Bytes({255, 252, 24}));

  for (uint8_t b : Bytes({1, 255, 2})) line->WriteByte(b);
  line->Flush();
  EXPECT_EQ(ReadFor(peer.peer_fd, 4), Bytes({1, 255, 255, 2}));
}

// A telnet caller who shrinks his window, never reads, and floods requests the door answers
// (a refused option, an option switched on and off) and keys, while the door keeps reading and
// writing its screens as a visit does.
class HostLineFlood : public ::testing::Test {
 protected:
  static constexpr int kStallMillis = 1500;
  void SetUp() override { SetLineStallLimitForTesting(kStallMillis); }
  void TearDown() override { SetLineStallLimitForTesting(0); }

  static Bytes FloodPattern() {
    return Bytes(
        {255, 253, 99, 255, 253, 1, 255, 254, 1, 'x', 255, 251, 99, 255, 254, 1, 255, 253, 1});
  }

  // The door's loop: takes every byte, writes a line of screen every few milliseconds, looks at
  // the carrier. Answers when the carrier went, or -1; `held` is the most the line held.
  static int64_t RunDoor(HostLine& line, int64_t limit_ms, bool write, size_t& held,
                         bool& stopped) {
    const auto start = Steady::now();
    uint8_t buf[512];
    Bytes screen(64, 'S');
    while (MillisSince(start) < limit_ms) {
      line.ReadAvailable();
      while (line.Read(buf, sizeof buf) > 0) {
      }
      if (write) line.Write(screen.data(), screen.size());
      held = std::max(held, line.OutputCount() + line.WirePending());
      stopped = stopped || line.InputStopped();
      if (!line.Carrier()) return MillisSince(start);
      line.WaitInput(2);
    }
    return -1;
  }
};

TEST_F(HostLineFlood, ACallerWhoNeverReadsIsHeldBackAndEndsAsALostCarrier) {
  for (bool door_writes : {false, true}) {
    SCOPED_TRACE(door_writes ? "the door writing screens" : "the door only reading");
    flipo_test::TcpPeer peer(true);
    ASSERT_GE(peer.line_fd, 0);
    auto line = OpenText(peer.Endpoint(",telnet"));
    ASSERT_TRUE(line);
    flipo_test::Flooder flood(peer.peer_fd, FloodPattern());
    size_t held = 0;
    bool stopped = false;
    const int64_t lost_at = RunDoor(*line, kStallMillis + 10000, door_writes, held, stopped);
    flood.Stop();
    // Held output stays within three output buffers: the buffer, and twice it for the wire.
    EXPECT_LE(held, 3 * HostLine::kDefaultBufferSize);
    EXPECT_TRUE(stopped) << "the line never stopped reading";
    EXPECT_TRUE(flood.held_back()) << "the caller's sends were never held back";
    ASSERT_GE(lost_at, 0) << "the carrier stayed";
    EXPECT_GE(lost_at, kStallMillis);
    EXPECT_FALSE(line->Carrier());
    // Once lost, the line is a lost carrier in every way: nothing read, output thrown away.
    EXPECT_EQ(line->ReadAvailable(), 0u);
    EXPECT_EQ(line->WirePending() + line->OutputCount(), 0u);
  }
}

TEST_F(HostLineFlood, ACallerWhoReadsSlowlyKeepsHisCarrier) {
  // Long enough that a reader thread held up by a busy machine still reads within it.
  constexpr int kLongStallMillis = 3000;
  SetLineStallLimitForTesting(kLongStallMillis);
  flipo_test::TcpPeer peer(true);
  ASSERT_GE(peer.line_fd, 0);
  auto line = OpenText(peer.Endpoint(",telnet"));
  ASSERT_TRUE(line);
  flipo_test::Flooder flood(peer.peer_fd, FloodPattern());
  std::atomic<bool> done{false};
  // A reader that empties its small window now and then, always within the limit.
  std::thread reader([&] {
    uint8_t buf[1024];
    while (!done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kLongStallMillis / 10));
      while (recv(peer.peer_fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
      }
    }
  });
  size_t held = 0;
  bool stopped = false;
  EXPECT_EQ(RunDoor(*line, 2 * kLongStallMillis, true, held, stopped), -1);
  EXPECT_LE(held, 3 * HostLine::kDefaultBufferSize);
  done = true;
  reader.join();
  flood.Stop();
  EXPECT_TRUE(line->Carrier());
}

TEST(HostLineTcp, ConnectsOutToTheBbs) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t len = sizeof addr;
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  auto line = OpenText("tcp:127.0.0.1:" + std::to_string(ntohs(addr.sin_port)));
  ASSERT_TRUE(line);
  int bbs = accept(listener, nullptr, nullptr);
  ASSERT_GE(bbs, 0);
  line->Write(reinterpret_cast<const uint8_t*>("hi"), 2);
  line->Flush();
  EXPECT_EQ(ReadFor(bbs, 2), ToBytes("hi"));
  close(bbs);
  EXPECT_FALSE(line->WaitInput(2000));
  EXPECT_FALSE(line->Carrier());
  close(listener);

  Endpoint refused;
  std::string error;
  ASSERT_TRUE(
      ParseEndpoint("tcp:127.0.0.1:" + std::to_string(ntohs(addr.sin_port)), refused, error));
  EXPECT_FALSE(HostLine::Open(refused, error));
  EXPECT_FALSE(error.empty());
}

// Output left in a line reaches the peer when the program goes idle, with no explicit flush.
TEST(HostLineIdle, PendingOutputIsFlushedBeforeAnIdleWait) {
  flipo_test::SocketPeer peer;
  auto line = OpenText(peer.Endpoint());
  ASSERT_TRUE(line);
  line->Write(reinterpret_cast<const uint8_t*>("idle"), 4);
  SetIdleRule(true);
  auto start = Steady::now();
  while (line->OutputCount() > 0 && MillisSince(start) < 2000) NotePollEmpty();
  NotePollActivity();
  EXPECT_EQ(ReadFor(peer.peer_fd, 4), ToBytes("idle"));
}

// The BBS's SIGHUP is the hang-up itself, whatever the socket still says.
HostLine* g_sighup_line = nullptr;
bool g_carrier_after_sighup = true;

TEST(HostLineSignals, SighupDropsTheCarrierAtOnce) {
  flipo_test::SocketPeer peer;
  auto line = OpenText(peer.Endpoint());
  ASSERT_TRUE(line);
  ASSERT_TRUE(line->Carrier());
  g_sighup_line = line.get();
  RunProgram(0, nullptr, [](const std::vector<std::string>&) {
    raise(SIGHUP);
    g_carrier_after_sighup = g_sighup_line->Carrier();
  });
  EXPECT_FALSE(g_carrier_after_sighup);
  ResetRuntimeForTesting();
}

}  // namespace
}  // namespace platform

#include "platform/lines/fossil.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <termios.h>

#include <thread>

#include "platform/dos/clock.h"
#include "platform/dos/idle.h"
#include "platform/dos/intr.h"
#include "platform/dos/runtime.h"
#include "platform/lines/host_line.h"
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

Registers Call(uint8_t function, uint16_t port, uint8_t al = 0) {
  Registers r;
  r.ax = static_cast<uint16_t>((function << 8) | al);
  r.dx = port;
  Intr(0x14, r);
  return r;
}

// Polls status like the door until `bits` of AH are all set (or 3 s pass); answers the last status.
Registers PollUntil(uint8_t bits, uint16_t port = 0) {
  auto start = Steady::now();
  Registers r;
  do {
    r = Call(0x03, port);
  } while ((r.ah() & bits) != bits && MillisSince(start) < 3000);
  return r;
}

// COM1 on a socketpair, initialised the way the door does it.
class FossilTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetFossilForTesting();
    ASSERT_EQ(GetIntrService(0x14), &FossilService) << "installed at start-up";
    setenv("FLIPO_COM1", peer_.Endpoint().c_str(), 1);
    Registers r = Call(0x04, 0);
    ASSERT_EQ(r.ax, kFossilSignature) << FossilLastError();
  }
  void TearDown() override {
    ResetFossilForTesting();
    SetFossilUnattendedFlushForTesting(0);
    unsetenv("FLIPO_COM1");
  }
  void Send(std::string_view text) {
    for (uint8_t b : ToBytes(text)) {
      ASSERT_TRUE(PollUntil(kFossilRoom).ah() & kFossilRoom);
      ASSERT_EQ(Call(0x0B, 0, b).ax, 1);
    }
  }
  flipo_test::SocketPeer peer_;
};

TEST_F(FossilTest, DetectionAndInitialiseAnswerTheSignatureRevisionAndLastFunction) {
  Registers r;
  r.ax = 0x0400;
  r.bx = 0;
  r.dx = kFossilNoPort;
  Intr(0x14, r);
  EXPECT_EQ(r.ax, 0x1954);
  EXPECT_EQ(r.bl(), 0x1B);
  EXPECT_EQ(r.bh(), 5);
  r = Call(0x04, 0);  // again on an open port
  EXPECT_EQ(r.ax, 0x1954);

  setenv("FLIPO_COM2", "/nonexistent/line", 1);
  EXPECT_NE(Call(0x04, 1).ax, 0x1954);
  EXPECT_NE(FossilLastError().find("/nonexistent/line"), std::string::npos);
  unsetenv("FLIPO_COM2");
  EXPECT_NE(Call(0x04, 40).ax, 0x1954) << "no COM41";

  // A port nobody opened: no byte, no room, no carrier, nothing taken, and no crash.
  EXPECT_EQ(Call(0x03, 1).ax, kFossilAlwaysSet);
  EXPECT_EQ(Call(0x0B, 1, 'x').ax, 0);
  EXPECT_EQ(Call(0x0C, 1).ax, 0xFFFF);
  EXPECT_TRUE(Call(0x02, 1).ah() & kFossilTimeout);
}

TEST_F(FossilTest, StatusShowsDataRoomEmptinessAndCarrier) {
  Registers r = Call(0x03, 0);
  EXPECT_EQ(r.ah() & (kFossilDataReady | kFossilRoom | kFossilOutputEmpty),
            kFossilRoom | kFossilOutputEmpty);
  EXPECT_EQ(r.al() & (kFossilCarrier | kFossilAlwaysSet), kFossilCarrier | kFossilAlwaysSet);

  ASSERT_EQ(Call(0x0B, 0, 'a').ax, 1);
  r = Call(0x03, 0);
  EXPECT_TRUE(r.ah() & kFossilRoom);
  EXPECT_FALSE(r.ah() & kFossilOutputEmpty);

  // The door polls: a byte shows within a few calls, and so does the hang-up after it.
  WriteAll(peer_.peer_fd, ToBytes("q"));
  ASSERT_TRUE(PollUntil(kFossilDataReady).ah() & kFossilDataReady);
  peer_.HangUp();
  auto start = Steady::now();
  EXPECT_EQ(Call(0x02, 0).ax, 'q');
  while ((r = Call(0x03, 0)).al() & kFossilCarrier) ASSERT_LT(MillisSince(start), 2000);
  EXPECT_TRUE(r.al() & kFossilAlwaysSet);
}

TEST_F(FossilTest, WrittenBytesAreBatchedUntilTheDoorTurnsToPolling) {
  uint64_t writes_before = GetHostLineStats().writes;
  Send("Welcome to the game room");
  // The door's main loop: "a byte from the caller?", "carrier?", and again.
  for (int i = 0; i < 3; ++i) Call(0x03, 0);
  EXPECT_EQ(GetHostLineStats().writes - writes_before, 1u) << "not byte by byte";
  EXPECT_EQ(ReadFor(peer_.peer_fd, 24), ToBytes("Welcome to the game room"));

  // A full buffer goes at once, in order, with the rest following.
  Bytes big(20000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 31 + (i >> 9));
  std::thread reader([&] { EXPECT_EQ(ReadFor(peer_.peer_fd, big.size()), big); });
  writes_before = GetHostLineStats().writes;
  for (uint8_t b : big) {
    ASSERT_TRUE(PollUntil(kFossilRoom).ah() & kFossilRoom);
    ASSERT_EQ(Call(0x0B, 0, b).ax, 1);
  }
  Call(0x08, 0);
  reader.join();
  EXPECT_LE(GetHostLineStats().writes - writes_before, 4u) << "one host write per buffer-full";
}

// The door shows a screen and goes off to pack an archive for seconds without a single call.
TEST_F(FossilTest, OutputLeftBehindIsWrittenOutWithoutFurtherCalls) {
  Send("Compressing...");
  EXPECT_EQ(ReadFor(peer_.peer_fd, 14, 1000), ToBytes("Compressing..."));
}

// After a long wait inside the driver (the door waited for a key with 02h) the driver's thread
// has been looking less often; a screen written then and left behind must still go out.
TEST_F(FossilTest, OutputLeftBehindAfterALongWaitInsideTheDriverIsWrittenOut) {
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    WriteAll(peer_.peer_fd, ToBytes("k"));
  });
  EXPECT_EQ(Call(0x02, 0).ax, 'k');
  late.join();
  Send("Packing your archive...");
  EXPECT_EQ(ReadFor(peer_.peer_fd, 23, 1000), ToBytes("Packing your archive..."));
}

// Bursts with pauses around the flusher's own delay, so that some are written out by the
// door's calls and some by the driver's thread, each one while the other may be looking.
TEST_F(FossilTest, OutputWrittenByTheDoorAndByTheDriversThreadArrivesWholeAndInOrder) {
  Bytes all;
  for (int burst = 0; burst < 120; ++burst)
    for (int i = 0; i < 1 + burst % 7; ++i) all.push_back(static_cast<uint8_t>(burst * 13 + i));
  std::thread reader([&] { EXPECT_EQ(ReadFor(peer_.peer_fd, all.size(), 5000), all); });
  size_t at = 0;
  for (int burst = 0; burst < 120; ++burst) {
    for (int i = 0; i < 1 + burst % 7; ++i) ASSERT_EQ(Call(0x0B, 0, all[at++]).ax, 1);
    if (burst % 3 == 0) Call(0x03, 0);  // now and then a poll, as between two screens
    std::this_thread::sleep_for(std::chrono::microseconds(500 * (burst % 6)));
  }
  reader.join();
}

TEST_F(FossilTest, ReceivePeekAndBlockTransfersKeepTheBytesInOrder) {
  EXPECT_EQ(Call(0x0C, 0).ax, 0xFFFF);
  WriteAll(peer_.peer_fd, ToBytes("abcdef"));
  ASSERT_TRUE(PollUntil(kFossilDataReady).ah() & kFossilDataReady);
  EXPECT_EQ(Call(0x0C, 0).ax, 'a');
  EXPECT_EQ(Call(0x0C, 0).ax, 'a') << "peek leaves the byte";
  EXPECT_EQ(Call(0x02, 0).ax, 'a');
  EXPECT_EQ(Call(0x02, 0).ax, 'b');
  uint8_t block[8] = {};
  Registers r;
  r.ax = 0x1800;
  r.cx = sizeof block;
  r.es_di = block;
  Intr(0x14, r);
  EXPECT_EQ(r.ax, 4);
  EXPECT_EQ(Bytes(block, block + 4), ToBytes("cdef"));

  r = Registers{};
  r.ax = 0x1900;
  r.cx = 3;
  r.es_di = block;
  Intr(0x14, r);
  EXPECT_EQ(r.ax, 3);
  // Transmit with wait answers the status, like 03h.
  r = Call(0x01, 0, '!');
  EXPECT_TRUE(r.al() & kFossilCarrier);
  EXPECT_TRUE(r.ah() & kFossilRoom);
  Call(0x08, 0);
  EXPECT_EQ(ReadFor(peer_.peer_fd, 4), ToBytes("cde!"));
}

TEST_F(FossilTest, ReceiveWithWaitGetsALateByteAndGivesUpWhenThePeerHangsUp) {
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    WriteAll(peer_.peer_fd, ToBytes("L"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    peer_.HangUp();
  });
  Registers r = Call(0x02, 0);
  EXPECT_EQ(r.ax, 'L');
  auto start = Steady::now();
  r = Call(0x02, 0);
  late.join();
  EXPECT_TRUE(r.ah() & kFossilTimeout);
  EXPECT_LT(MillisSince(start), 2000);
}

TEST_F(FossilTest, HangUpInTheMiddleOfASendNeverLeavesTheDoorWaitingForRoom) {
  std::thread peer_thread([&] {
    ReadFor(peer_.peer_fd, 5000);
    peer_.HangUp();
  });
  // The door's SendChar: wait for room, hand over the byte; for far more than fits anywhere.
  auto start = Steady::now();
  bool carrier = true;
  for (int i = 0; i < (4 << 20) && carrier; ++i) {
    Registers st = Call(0x03, 0);
    carrier = st.al() & kFossilCarrier;
    if (st.ah() & kFossilRoom) Call(0x0B, 0, 'x');
    ASSERT_LT(MillisSince(start), 10000);
  }
  peer_thread.join();
  EXPECT_FALSE(Call(0x03, 0).al() & kFossilCarrier);
  EXPECT_TRUE(Call(0x03, 0).ah() & kFossilRoom);
  EXPECT_EQ(Call(0x0B, 0, 'y').ax, 1) << "output to nobody is thrown away";
}

TEST_F(FossilTest, PurgesThrowAwayInputAndUnsentOutput) {
  Send("never seen");
  Call(0x09, 0);
  for (int i = 0; i < 4; ++i) Call(0x03, 0);
  EXPECT_TRUE(NothingWaiting(peer_.peer_fd));

  WriteAll(peer_.peer_fd, ToBytes("stale"));
  ASSERT_TRUE(PollUntil(kFossilDataReady).ah() & kFossilDataReady);
  Call(0x0A, 0);
  EXPECT_FALSE(Call(0x03, 0).ah() & kFossilDataReady);
}

TEST_F(FossilTest, InformationBlockGivesSizesFreeCountsAndRate) {
  WriteAll(peer_.peer_fd, ToBytes("abc"));
  ASSERT_TRUE(PollUntil(kFossilDataReady).ah() & kFossilDataReady);
  Send("0123456789");
  // The door's own call: 21 bytes of 0xFF, CX = 21.
  uint8_t info[21];
  std::fill(std::begin(info), std::end(info), 0xFF);
  Registers r;
  r.ax = 0x1B00;
  r.cx = sizeof info;
  r.es_di = info;
  Intr(0x14, r);
  auto word = [&](int at) { return info[at] | (info[at + 1] << 8); };
  EXPECT_EQ(r.ax, kFossilInfoSize);
  EXPECT_EQ(word(0), 19);
  EXPECT_EQ(info[2], 5);
  EXPECT_EQ(word(8), 8192);
  EXPECT_EQ(word(10), 8192 - 3);
  EXPECT_EQ(word(12), 8192);
  EXPECT_EQ(word(14), 8192 - 10);
  EXPECT_EQ(info[18] >> 5, 1) << "a socket reports 38400";
  EXPECT_EQ(info[19], 0xFF);
  EXPECT_EQ(info[20], 0xFF);

  // Line settings 2400 8N1 are kept and reported back; the answer is the status, never AX.
  r = Call(0x00, 0, 0xA3);
  EXPECT_NE(r.ax, 0x00A3);
  EXPECT_TRUE(r.al() & kFossilCarrier);
  r = Registers{};
  r.ax = 0x1B00;
  r.cx = sizeof info;
  r.es_di = info;
  Intr(0x14, r);
  EXPECT_EQ(info[18], 0xA3);
  // A shorter area gets only what fits.
  uint8_t small[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  r.ax = 0x1B00;
  r.cx = 2;
  r.es_di = small;
  Intr(0x14, r);
  EXPECT_EQ(r.ax, 2);
  EXPECT_EQ(small[2], 0xFF);
}

TEST_F(FossilTest, DeinitialiseWritesOutTheLastScreenAndClosesThePort) {
  Send("Goodbye");
  Call(0x05, 0);
  EXPECT_EQ(ReadFor(peer_.peer_fd, 7), ToBytes("Goodbye"));
  EXPECT_EQ(Call(0x03, 0).ax, kFossilAlwaysSet) << "closed";
  EXPECT_EQ(Call(0x04, 0).ax, kFossilSignature) << "and can be opened again";
}

TEST_F(FossilTest, AnIdleDoorWakesForTheNextByte) {
  SetIdleRule(true);
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    WriteAll(peer_.peer_fd, ToBytes("!"));
  });
  EXPECT_TRUE(PollUntil(kFossilDataReady).ah() & kFossilDataReady);
  late.join();
  EXPECT_EQ(Call(0x02, 0).ax, '!');
}

// An idle door that answers its timer with a few bytes (the caller's clock) is back asleep
// within a few polls, not after the long run that input starts; a write loop never sleeps.
TEST_F(FossilTest, AFewBytesWrittenByAnIdleDoorDoNotKeepItAwake) {
  SetIdleRule(true);
  auto polls_until_a_wait = [] {
    const uint64_t before = IdleWaitCount();
    int polls = 0;
    const auto start = Steady::now();
    while (IdleWaitCount() == before && MillisSince(start) < 3000) {
      Call(0x03, 0);
      ++polls;
    }
    return polls;
  };
  polls_until_a_wait();  // idle now
  for (char c : std::string_view("\x1d{2XT,145,326,15,1,239:47}"))
    ASSERT_EQ(Call(0x0B, 0, c).ax, 1);
  EXPECT_LT(polls_until_a_wait(), 100) << "polls after the clock's bytes before the next wait";
  EXPECT_EQ(ReadFor(peer_.peer_fd, 26), ToBytes("\x1d{2XT,145,326,15,1,239:47}"));

  // The door writing a screen: room, a byte, room, a byte... while the caller reads.
  std::thread reader([&] { ReadFor(peer_.peer_fd, 20000); });
  const uint64_t before = IdleWaitCount();
  for (int i = 0; i < 20000; ++i) {
    while (!(Call(0x03, 0).ah() & kFossilRoom)) {
    }
    Call(0x0B, 0, 'x');
  }
  EXPECT_EQ(IdleWaitCount(), before) << "waits in the middle of a write loop";
  Call(0x08, 0);
  reader.join();
}

// An idle door's clock each second: the door writes its bytes out itself before it waits again,
// and the driver's thread sleeps through it. Output the door does leave behind still rings it.
TEST_F(FossilTest, AnIdleDoorsClockGoesOutWithoutWakingTheDriversThread) {
  SetIdleRule(true);
  // Long enough that only output really left behind can ring the alarm, even on a slow machine;
  // the rounds below last longer than that in all.
  SetFossilUnattendedFlushForTesting(1000);
  auto poll_until_a_wait = [] {
    const uint64_t before = IdleWaitCount();
    const auto start = Steady::now();
    while (IdleWaitCount() == before && MillisSince(start) < 3000) Call(0x03, 0);
  };
  poll_until_a_wait();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the thread's last look is over
  const std::string clock = "\x1d{2XT,145,326,15,1,239:47}";
  const uint64_t rings = FossilFlusherRingsForTesting();
  for (int second = 0; second < 5; ++second) {
    for (char c : clock) ASSERT_EQ(Call(0x0B, 0, c).ax, 1);
    poll_until_a_wait();
    const auto start = Steady::now();
    EXPECT_EQ(ReadFor(peer_.peer_fd, clock.size(), 1000), ToBytes(clock));
    EXPECT_LT(MillisSince(start), 1000) << "written by the door, not by the alarm";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the rest of the second
  }
  EXPECT_EQ(FossilFlusherRingsForTesting(), rings) << "the driver's thread woke for the clock";

  // The door writes and goes off without another call: the alarm rings and the bytes go out.
  for (char c : std::string_view("Packing...")) ASSERT_EQ(Call(0x0B, 0, c).ax, 1);
  EXPECT_EQ(ReadFor(peer_.peer_fd, 10, 5000), ToBytes("Packing..."));
  EXPECT_EQ(FossilFlusherRingsForTesting(), rings + 1);
}

TEST_F(FossilTest, BytesAfterAWaitOnTheClockAloneAreReadAtOnce) {
  // A delay that only reads the clock (the idle rule sets in), then a loop like a query's: a
  // status poll, a byte when there is one, the clock. The bytes are all there: none may cost a
  // tick of its own.
  SetIdleRule(true);
  const std::string reply(100, 'r');
  WriteAll(peer_.peer_fd, ToBytes(reply));
  const auto start = Steady::now();
  while (MillisSince(start) < 150) (void)BiosTicks();
  std::string got;
  const uint32_t first_tick = PeekBiosTicks();
  while (got.size() < reply.size() && MillisSince(start) < 20000) {
    if (Call(0x03, 0).ah() & kFossilDataReady) got += static_cast<char>(Call(0x02, 0).al());
    (void)BiosTicks();
  }
  EXPECT_EQ(got, reply);
  EXPECT_LT(PeekBiosTicks() - first_tick, 20u)
      << "ticks spent reading 100 bytes that were all there";
}

TEST_F(FossilTest, TelnetLineCarriesEveryByteOfTheDoorsData) {
  flipo_test::SocketPeer telnet_peer;
  setenv("FLIPO_COM3", telnet_peer.Endpoint(",telnet").c_str(), 1);
  ASSERT_EQ(Call(0x04, 2).ax, kFossilSignature);
  EXPECT_EQ(ReadFor(telnet_peer.peer_fd, 12).size(), 12u);  // the offers
  WriteAll(telnet_peer.peer_fd, Bytes({255, 253, 0, 255, 251, 0, 212, 9, 255, 255}));
  Bytes got;
  auto start = Steady::now();
  while (got.size() < 3 && MillisSince(start) < 2000) {
    if (Call(0x03, 2).ah() & kFossilDataReady) got.push_back(Call(0x02, 2).al());
  }
  EXPECT_EQ(got, Bytes({212, 9, 255}));
  ASSERT_EQ(Call(0x0B, 2, 255).ax, 1);
  Call(0x08, 2);
  EXPECT_EQ(ReadFor(telnet_peer.peer_fd, 2), Bytes({255, 255}));
  unsetenv("FLIPO_COM3");
}

// On a tty the line settings and flow control reach the device itself.
TEST_F(FossilTest, LineSettingsAndFlowControlReachATty) {
  flipo_test::PtyPeer peer;
  int keeper = open(peer.slave_path.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(keeper, 0);
  setenv("FLIPO_COM4", peer.slave_path.c_str(), 1);
  ASSERT_EQ(Call(0x04, 3).ax, kFossilSignature) << FossilLastError();
  struct Case {
    uint8_t al;
    speed_t speed;
    bool two_stop;
  };
  const Case cases[] = {
      {0xA3, B2400, false},   // 2400 8N1
      {0x1E, B19200, true},   // 19200 7E2
      {0x2A, B38400, false},  // 38400 7O1
      {0x44, B300, true},     // 300 5N2
  };
  for (const Case& c : cases) {
    Call(0x00, 3, c.al);
    struct termios t;
    ASSERT_EQ(tcgetattr(keeper, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), c.speed) << int(c.al);
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.two_stop) << int(c.al);
    // A pty keeps eight data bits and no parity whatever it is told; a serial port does not.
  }
  Call(0x0F, 3, 0xF2);  // CTS/RTS
  struct termios t;
  ASSERT_EQ(tcgetattr(keeper, &t), 0);
  EXPECT_TRUE(t.c_cflag & CRTSCTS);
  EXPECT_FALSE(t.c_iflag & (IXON | IXOFF));
  Call(0x0F, 3, 0xF0);
  ASSERT_EQ(tcgetattr(keeper, &t), 0);
  EXPECT_FALSE(t.c_cflag & CRTSCTS);
  Call(0x05, 3);
  unsetenv("FLIPO_COM4");
  close(keeper);
}

// Run in a child started with FLIPO_FOSSIL=0 (below); skipped in the ordinary run.
TEST(FossilInstall, NotInstalledWhenSwitchedOff) {
  const char* env = getenv("FLIPO_FOSSIL");
  if (!env || std::string(env) != "0") GTEST_SKIP() << "runs in a child with FLIPO_FOSSIL=0";
  EXPECT_EQ(GetIntrService(0x14), nullptr);
  Registers r;
  r.ax = 0x0400;
  r.dx = kFossilNoPort;
  Intr(0x14, r);
  EXPECT_NE(r.ax, kFossilSignature);
}

TEST(FossilInstall, SwitchedOffByTheSetting) {
  if (getenv("FLIPO_FOSSIL")) GTEST_SKIP();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("FLIPO_FOSSIL", "0", 1);
    execl("/proc/self/exe", "lines", "--gtest_filter=FossilInstall.NotInstalledWhenSwitchedOff",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A writer that finds the caller's pty full, as a transfer does, waits in the idle rule for the
// line to drain instead of asking again and again: a few polls while nobody reads, the room seen
// once the peer reads, every byte in order.
TEST(FossilFullLine, AWriterWaitsForTheLineToDrainInsteadOfRetrying) {
  SetIdleRule(true);
  ResetFossilForTesting();
  flipo_test::PtyPeer peer;
  ASSERT_GE(peer.master, 0);
  setenv("FLIPO_COM1", peer.slave_path.c_str(), 1);
  ASSERT_EQ(Call(0x04, 0).ax, kFossilSignature) << FossilLastError();
  Bytes sent;
  auto next = [&sent] { return static_cast<uint8_t>(sent.size() % 251); };
  auto fill = [&] {
    while (Call(0x0B, 0, next()).ax == 1) sent.push_back(next());
  };
  fill();
  ASSERT_GT(sent.size(), kFossilBufferSize) << "the host took some before it refused";
  // The kernel moves what a pty holds from one side to the other a little later, on a thread of
  // its own (later still on a busy machine), and room opens up then though nobody reads: filled
  // again until a pause leaves none.
  for (int round = 0; round < 100; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const size_t before = sent.size();
    fill();
    if (sent.size() == before && !(Call(0x03, 0).ah() & kFossilRoom)) break;
  }

  constexpr int kPeerAsleepMillis = 300;
  Bytes got;
  // What the reader waits for is known before it starts: `sent` grows on this thread meanwhile.
  const size_t total = sent.size() + 1000;
  std::thread reader([&, total] {
    std::this_thread::sleep_for(std::chrono::milliseconds(kPeerAsleepMillis));
    got = ReadFor(peer.master, total, 3000);
  });
  const auto start = Steady::now();
  int polls = 0;
  while (!(Call(0x03, 0).ah() & kFossilRoom) && MillisSince(start) < 5000) ++polls;
  const int64_t waited = MillisSince(start);
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(Call(0x0B, 0, next()).ax, 1);
    sent.push_back(next());
  }
  Call(0x08, 0);
  reader.join();

  EXPECT_GE(waited, kPeerAsleepMillis - 20) << "no room while nobody read";
  EXPECT_LT(waited, kPeerAsleepMillis + 1000);
  // Each wait lasts until the line drains or the tick ends: a few a tick, not a spin.
  EXPECT_LT(polls, 60) << "polls of a full line in " << waited << " ms";
  EXPECT_EQ(got, sent);
  ResetFossilForTesting();
  unsetenv("FLIPO_COM1");
}

// A telnet caller who never reads and floods requests and keys: the door, writing its screen
// with waits and reading between, sees a lost carrier once nothing has moved for the limit.
TEST(FossilFlood, ACallerWhoNeverReadsEndsAsALostCarrier) {
  constexpr int kStallMillis = 1000;
  SetLineStallLimitForTesting(kStallMillis);
  ResetFossilForTesting();
  flipo_test::TcpPeer peer(true);
  ASSERT_GE(peer.line_fd, 0);
  setenv("FLIPO_COM1", peer.Endpoint(",telnet").c_str(), 1);
  ASSERT_EQ(Call(0x04, 0).ax, kFossilSignature) << FossilLastError();
  flipo_test::Flooder flood(peer.peer_fd, Bytes({255, 253, 99, 255, 253, 1, 255, 254, 1, 'x'}));
  const auto start = Steady::now();
  while (Call(0x03, 0).al() & kFossilCarrier) {
    ASSERT_LT(MillisSince(start), kStallMillis + 10000) << "the carrier stayed";
    Call(0x01, 0, 'S');
    if (Call(0x03, 0).ah() & kFossilDataReady) Call(0x02, 0);
  }
  EXPECT_GE(MillisSince(start), kStallMillis);
  EXPECT_TRUE(flood.held_back());
  EXPECT_TRUE(Call(0x02, 0).ah() & kFossilTimeout);
  EXPECT_EQ(Call(0x0B, 0, 'x').ax, 1) << "output to a lost line is taken and dropped";
  flood.Stop();
  ResetFossilForTesting();
  unsetenv("FLIPO_COM1");
  SetLineStallLimitForTesting(0);
}

}  // namespace
}  // namespace platform

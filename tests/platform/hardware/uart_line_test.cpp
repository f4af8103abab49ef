#include "platform/hardware/uart_line.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/lines/host_line.h"
#include "tests/common/line_peer.h"

namespace platform {
namespace {

using flipo_test::Bytes;
using flipo_test::MillisSince;
using Steady = std::chrono::steady_clock;

// The UART path's line on a telnet caller who never reads and floods requests the line answers
// and keys, driven as the hardware thread drives it: read when the chip wants input, hand on
// the chip's output, look at the carrier.
TEST(UartLineFlood, ACallerWhoNeverReadsIsHeldBackAndEndsAsALostCarrier) {
  constexpr int kStallMillis = 1000;
  SetLineStallLimitForTesting(kStallMillis);
  flipo_test::TcpPeer peer(true);
  ASSERT_GE(peer.line_fd, 0);
  setenv("FLIPO_COM1", peer.Endpoint(",telnet").c_str(), 1);
  auto line = OpenComLine(1);
  unsetenv("FLIPO_COM1");
  ASSERT_TRUE(line);
  flipo_test::Flooder flood(peer.peer_fd, Bytes({255, 253, 99, 255, 253, 1, 255, 254, 1, 'x'}));
  const Bytes screen(64, 'S');
  Bytes outgoing;
  uint8_t buf[512];
  bool stopped = false;
  const auto start = Steady::now();
  while (line->Carrier()) {
    ASSERT_LT(MillisSince(start), kStallMillis + 10000) << "the carrier stayed";
    if (line->ReadDescriptor() < 0) stopped = true;
    ASSERT_GE(line->Receive(buf, sizeof buf), 0);
    // The chip's own batch stays small: it keeps what the line does not take.
    if (outgoing.size() < 1024) outgoing.insert(outgoing.end(), screen.begin(), screen.end());
    const long sent = line->Send(outgoing.data(), outgoing.size());
    if (sent > 0) outgoing.erase(outgoing.begin(), outgoing.begin() + sent);
    line->Flush();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_GE(MillisSince(start), kStallMillis);
  EXPECT_TRUE(stopped) << "the line never stopped reading";
  EXPECT_TRUE(flood.held_back()) << "the caller's sends were never held back";
  EXPECT_EQ(line->Send(screen.data(), screen.size()), -1) << "a lost line takes nothing more";
  EXPECT_FALSE(line->HasPendingOutput());
  flood.Stop();
  SetLineStallLimitForTesting(0);
}

}  // namespace
}  // namespace platform

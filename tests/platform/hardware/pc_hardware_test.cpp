/*
 * Drives the PC hardware as a serial driver would, by port reads and writes. Bytes written to one
 * end of a socketpair enter the COM1 UART, pass the interrupt controllers and reach Com1Handler on
 * the hardware thread. The handler leaves what it saw in globals, which the test thread polls
 * through WaitFor. The hardware is shared by the process, so it is reset before and after each
 * test.
 */
#include "platform/hardware/pc_hardware.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/dos/intr.h"
#include "platform/hardware/pic8259.h"
#include "platform/hardware/uart_line.h"

namespace platform {
namespace {

constexpr uint16_t kCom1 = 0x3F8;

// What the test handler saw; it runs on the hardware thread.
std::atomic<int> g_calls{0};
std::atomic<int> g_received_count{0};
// Not atomic: the handler stores the byte first and the count second, so a test that has seen
// count n may read the first n bytes.
char g_received[256];
std::atomic<uint8_t> g_modem_status{0};
std::atomic<bool> g_second_controller{false};
std::atomic<bool> g_saw_interrupts_off{true};

// A minimal COM1 handler: drain every source, then end of interrupt.
void Com1Handler() {
  g_calls.fetch_add(1);
  if (InterruptsEnabled()) g_saw_interrupts_off.store(false);
  // Loops until no source is left. The controller wants a new edge for each request, and a source
  // left pending would hold the line high without one.
  for (uint8_t iir = PortIn(kCom1 + kUartInterruptId); !(iir & kIirNoInterrupt);
       iir = PortIn(kCom1 + kUartInterruptId)) {
    // Bits 1 and 2 name the source. A character timeout differs from received data in bit 3 only,
    // so it takes the same case.
    switch (iir & 0x06) {
      case kIirLineStatus:
        PortIn(kCom1 + kUartLineStatus);
        break;
      case kIirReceivedData:
        while (PortIn(kCom1 + kUartLineStatus) & kLsrDataReady) {
          const int n = g_received_count.load();
          g_received[n % 256] = static_cast<char>(PortIn(kCom1 + kUartData));
          g_received_count.store(n + 1);
        }
        break;
      case kIirModemStatus:
        g_modem_status.store(PortIn(kCom1 + kUartModemStatus));
        break;
      default:
        break;
    }
  }
  // A request from the second controller is in service on both chips, there on its own input and
  // on the master as the cascade, so both need an end of interrupt.
  if (g_second_controller.load()) PortOut(kSlavePicCommand, kPicNonSpecificEoi);
  PortOut(kMasterPicCommand, kPicNonSpecificEoi);
}

// Waits about two seconds at most, 2000 sleeps of 1 ms, then checks once more in case the
// condition came true during the last sleep.
template <typename F>
bool WaitFor(F done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

class Hardware : public ::testing::Test {
 protected:
  void SetUp() override {
    SetMachineProfile(MachineProfile{});
    ResetHardware();
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    AttachUartLine(1, DescriptorLine(fds[0], fds[0]));
    g_calls = 0;
    g_received_count = 0;
    g_modem_status = 0;
    g_second_controller = false;
    g_saw_interrupts_off = true;
  }
  void TearDown() override {
    // The attached line uses fds[0], so the reset comes before the close.
    ResetHardware();
    close(fds[0]);
    if (fds[1] >= 0) close(fds[1]);
  }
  // The driver's part, reduced to what makes COM1 interrupt on IRQ `irq`.
  void Hook(uint8_t irq, uint8_t vector, uint8_t enables) {
    // The vector goes in before the mask opens, since an interrupt without a handler would get its
    // input masked again. The guard then holds delivery back until every register is set.
    SetInterruptVector(vector, Com1Handler);
    InterruptGuard off;
    PortOut(kCom1 + kUartInterruptEnable, enables);
    if (irq >= 8) {
      // IRQ 10 is input 2 of the second controller, so its bit is 1 << 2 and the mask is ANDed
      // with 0xFB. The master must open its cascade input too, or nothing gets through.
      PortOut(kSlavePicData, static_cast<uint8_t>(PortIn(kSlavePicData) & ~(1 << (irq - 8))));
      PortOut(kMasterPicData, static_cast<uint8_t>(PortIn(kMasterPicData) & ~(1 << kCascadeIrq)));
    } else {
      PortOut(kMasterPicData, static_cast<uint8_t>(PortIn(kMasterPicData) & ~(1 << irq)));
    }
    PortOut(kCom1 + kUartModemControl, kMcrDtr | kMcrRts | kMcrOut2);
  }
  void Send(const std::string& text) {
    ASSERT_EQ(write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  std::string Received() { return std::string(g_received, g_received_count.load() % 256); }

  int fds[2] = {-1, -1};
};

TEST_F(Hardware, ReceivedBytesInterruptThroughTheController) {
  PortOut(kMasterPicData, 0xFF);
  Hook(4, 0x0C, kIerReceivedData | kIerLineStatus);
  // 0xEF has only bit 4 clear, which leaves IRQ 4 as the one open input.
  PortOut(kMasterPicData, 0xEF);
  Send("hello");
  ASSERT_TRUE(WaitFor([&] { return g_received_count.load() == 5; }));
  EXPECT_EQ(Received(), "hello");
  EXPECT_TRUE(g_saw_interrupts_off.load());
  // The handler's EOI left nothing in service; the next byte interrupts again.
  EXPECT_EQ(PortIn(kMasterPicCommand) & 0x10, 0);
  Send("!");
  ASSERT_TRUE(WaitFor([&] { return g_received_count.load() == 6; }));
}

TEST_F(Hardware, NothingIsDeliveredWhileMaskedOrWithInterruptsOff) {
  Hook(4, 0x0C, kIerReceivedData);
  PortOut(kMasterPicData, 0xFF);
  Send("a");
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(g_calls.load(), 0);
  {
    InterruptGuard off;
    EXPECT_FALSE(InterruptsEnabled());
    {
      InterruptGuard nested;  // restores "off", not "on"
    }
    EXPECT_FALSE(InterruptsEnabled());
    // Unmasked now, but the outer guard still keeps the waiting byte from the handler. It is
    // delivered once that guard ends.
    PortOut(kMasterPicData, 0xEF);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(g_calls.load(), 0);
  }
  EXPECT_TRUE(InterruptsEnabled());
  ASSERT_TRUE(WaitFor([&] { return g_received_count.load() == 1; }));
}

TEST_F(Hardware, SecondControllerThroughTheCascade) {
  // Moves COM1 to IRQ 10, input 2 of the second controller; with that chip's vectors starting at
  // 0x70, the handler belongs at 0x72.
  SetUartIrq(1, 10);
  g_second_controller = true;
  Hook(10, 0x72, kIerReceivedData);
  EXPECT_EQ(PortIn(kSlavePicData) & 0x04, 0);
  EXPECT_EQ(PortIn(kMasterPicData) & 0x04, 0);
  Send("xyz");
  ASSERT_TRUE(WaitFor([&] { return g_received_count.load() == 3; }));
  EXPECT_EQ(PortIn(kSlavePicCommand), 0);  // IRR empty
  PortOut(kSlavePicCommand, 0x0B);
  EXPECT_EQ(PortIn(kSlavePicCommand), 0);  // ISR empty: both EOIs arrived
}

TEST_F(Hardware, UnhandledVectorIsMaskedByTheDefault) {
  // No vector is hooked here. The default handler must set bit 4 of the mask again, which the 0xEF
  // below clears.
  PortOut(kCom1 + kUartInterruptEnable, kIerReceivedData);
  PortOut(kMasterPicData, 0xEF);
  PortOut(kCom1 + kUartModemControl, kMcrDtr | kMcrRts | kMcrOut2);
  Send("q");
  ASSERT_TRUE(WaitFor([&] { return (PortIn(kMasterPicData) & 0x10) != 0; }));
  // 0x0B makes command port reads return the in-service register; zero shows that the default
  // handler also ended the interrupt.
  PortOut(kMasterPicCommand, 0x0B);
  EXPECT_EQ(PortIn(kMasterPicCommand), 0);
}

TEST_F(Hardware, CarrierFollowsThePeer) {
  Hook(4, 0x0C, kIerModemStatus);
  EXPECT_EQ(PortIn(kCom1 + kUartModemStatus) & kMsrDcd, kMsrDcd);
  close(fds[1]);
  // Keeps TearDown from closing the descriptor a second time.
  fds[1] = -1;
  ASSERT_TRUE(WaitFor([&] { return g_modem_status.load() != 0; }));
  EXPECT_EQ(g_modem_status.load() & (kMsrDcd | kMsrDeltaDcd), kMsrDeltaDcd);
}

TEST_F(Hardware, TransmittedBytesReachThePeer) {
  const std::string text(3000, 'x');
  for (char c : text) {
    while (!(PortIn(kCom1 + kUartLineStatus) & kLsrTransmitHoldingEmpty)) {
    }
    PortOut(kCom1 + kUartData, static_cast<uint8_t>(c));
  }
  std::string got;
  char buffer[4096];
  // A stream socket may hand the text over in pieces, so this collects until all 3000 bytes are
  // in, waiting at most 2 s for each piece.
  while (got.size() < text.size()) {
    pollfd p{fds[1], POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    ssize_t n = read(fds[1], buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    got.append(buffer, static_cast<size_t>(n));
  }
  EXPECT_EQ(got, text);
}

TEST(HardwareWiring, StandardAndPs2Addresses) {
  SetMachineProfile(MachineProfile{});
  ResetHardware();
  EXPECT_EQ(ComWiring(1).base, 0x3F8);
  EXPECT_EQ(ComWiring(3).base, 0x3E8);
  EXPECT_EQ(ComWiring(3).irq, 4);
  EXPECT_EQ(ComWiring(5).base, 0);
  EXPECT_EQ(PortIn(0x4220 + kUartScratch), 0xFF);
  MachineProfile ps2;
  ps2.ps2 = true;
  SetMachineProfile(ps2);
  ResetHardware();
  EXPECT_EQ(ComWiring(3).base, 0x3220);
  EXPECT_EQ(ComWiring(3).irq, 3);
  EXPECT_EQ(ComWiring(4).base, 0x3228);
  EXPECT_EQ(ComWiring(8).base, 0x5228);
  // A UART with no line still answers register accesses, so the scratch register shows that COM3
  // now sits at 0x3220.
  AttachUartLine(3, nullptr);
  PortOut(0x3220 + kUartScratch, 0x5A);
  EXPECT_EQ(PortIn(0x3220 + kUartScratch), 0x5A);
  SetMachineProfile(MachineProfile{});
  ResetHardware();
}

}  // namespace
}  // namespace platform

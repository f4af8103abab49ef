#include "ports/uart_driver.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos/intr.h"
#include "platform/hardware/pc_hardware.h"
#include "platform/hardware/uart_line.h"
#include "ports/comm_status.h"
#include "ports/port_helpers.h"
#include "ports/port_ops.h"
#include "support/status.h"

namespace ports {
namespace {

using platform::PortIn;
using platform::PortOut;

uint16_t Status() {
  return support::GetCommStatus();
}

template <typename F>
bool WaitFor(F done) {
  for (int i = 0; i < 3000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

// COM1 (or another COM) behind a socketpair: the test holds the far end.
class UartDriver : public ::testing::Test {
 protected:
  void SetUp() override { Start(platform::MachineProfile{}); }
  void TearDown() override {
    ClosePortsAtExit();
    platform::ResetHardware();
    for (int fd : fds)
      if (fd >= 0) close(fd);
    ComTableMode = kComModeDetect;
    for (uint8_t i = 0; i < kComCount; ++i) ComTable[i] = kDefaultTable[i];
    platform::SetMachineProfile(platform::MachineProfile{});
  }
  void Start(const platform::MachineProfile& profile) {
    platform::SetMachineProfile(profile);
    platform::ResetHardware();
    InitPorts();
    SelectUartDriver();
    support::SetCommStatus(0);
    Connect(1);
  }
  void Connect(int com) {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    platform::AttachUartLine(com, platform::DescriptorLine(fds[0], fds[0]));
  }
  void Open(uint8_t com = 0, uint16_t size = 8192) {
    OpenPort(port, com, size, size);
    ASSERT_EQ(Status(), 0);
    ASSERT_NE(port, nullptr);
  }
  void Send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = write(fds[1], bytes.data() + done, bytes.size() - done);
      ASSERT_GT(n, 0);
      done += static_cast<size_t>(n);
    }
  }
  // What the far end has received within `ms` after the first byte.
  std::string Peer(size_t want, int ms = 2000) {
    std::string got;
    char buffer[4096];
    while (got.size() < want) {
      pollfd p{fds[1], POLLIN, 0};
      if (poll(&p, 1, ms) != 1) break;
      ssize_t n = read(fds[1], buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }
  uint8_t Reg(uint16_t offset) { return PortIn(static_cast<uint16_t>(port->BaseAddress + offset)); }
  uint16_t Divisor() {
    const uint8_t lcr = Reg(3);
    PortOut(static_cast<uint16_t>(port->BaseAddress + 3), static_cast<uint8_t>(lcr | 0x80));
    const uint16_t divisor = static_cast<uint16_t>(Reg(0) | (Reg(1) << 8));
    PortOut(static_cast<uint16_t>(port->BaseAddress + 3), lcr);
    return divisor;
  }
  void WatchUart(uint16_t base) {
    for (uint16_t r = 0; r < 8; ++r) platform::WatchPortWrites(static_cast<uint16_t>(base + r));
  }
  std::vector<platform::PortWriteLog> Writes() {
    platform::PortWriteLog log[256];
    const int n = platform::TakePortWrites(log, 256);
    return std::vector<platform::PortWriteLog>(log, log + n);
  }

  static constexpr ComEntry kDefaultTable[kComCount] = {
      {0x3F8, 4, 0x0C},  {0x2F8, 3, 0x0B},  {0x3E8, 4, 0x0C},  {0x2E8, 3, 0x0B},
      {0x4220, 3, 0x0B}, {0x4228, 3, 0x0B}, {0x5220, 3, 0x0B}, {0x5228, 3, 0x0B},
  };
  int fds[2] = {-1, -1};
  PortRecord* port = nullptr;
};

TEST_F(UartDriver, OpenHooksTheLineAndTakesTheBbsSettings) {
  Open();
  EXPECT_EQ(port->BaseAddress, 0x3F8);
  EXPECT_EQ(port->Irq, 4);
  EXPECT_EQ(port->IntVector, 0x0C);
  EXPECT_EQ(port->RegistryIndex, 1);
  EXPECT_EQ(port->IsrSlot, 1);
  EXPECT_EQ(port->Options, kUartDefaultOptions);
  EXPECT_EQ(port->Baud, 115200u);
  EXPECT_EQ(port->DataBits, 8);
  EXPECT_EQ(port->StopBits, 1);
  EXPECT_EQ(port->Parity, kParityNone);
  EXPECT_EQ(Reg(1), 0x0D);
  EXPECT_EQ(Reg(4), kControlDtr | kControlRts | kControlOut2);  // DTR/RTS as found, OUT2 added
  EXPECT_EQ(PortIn(0x21) & 0x10, 0);
  EXPECT_NE(platform::GetInterruptVector(0x0C), nullptr);
  EXPECT_TRUE(CarrierDetected(port));
  ClosePort(port);
  EXPECT_EQ(port, nullptr);
  EXPECT_EQ(PortRegistry[1], nullptr);
  EXPECT_EQ(platform::GetInterruptVector(0x0C), nullptr);
  EXPECT_NE(PortIn(0x21) & 0x10, 0);
  EXPECT_EQ(PortIn(0x3FC) & kControlOut2, 0);
}

TEST_F(UartDriver, OpenFailuresLeaveNothingBehind) {
  struct Case {
    uint8_t com;
    uint16_t in_size, out_size;
    uint16_t status;
  };
  const Case cases[] = {
      {0, 9, 8192, kCommBadSize},
      {0, 8192, 65522, kCommBadSize},
      {8, 8192, 8192, kCommBadSize},
      {4, 8192, 8192, kCommNoUart},  // COM5 has no UART on an AT
  };
  for (const Case& c : cases) {
    OpenPort(port, c.com, c.in_size, c.out_size);
    EXPECT_EQ(Status(), c.status) << int(c.com);
    EXPECT_EQ(port, nullptr);
    EXPECT_EQ(PortRegistry[1], nullptr);
  }
  // Eight UART ports fill the entries; the ninth finds none.
  PortRecord* ports[9] = {};
  for (int i = 0; i < 8; ++i) {
    OpenPort(ports[i], 0, 16, 16);
    ASSERT_EQ(Status(), 0);
  }
  OpenPort(ports[8], 0, 16, 16);
  EXPECT_EQ(Status(), kCommNoFreeSlot);
  EXPECT_EQ(ports[8], nullptr);
  for (int i = 7; i >= 0; --i) ClosePort(ports[i]);
}

TEST_F(UartDriver, LineParameters) {
  Open();
  WatchUart(0x3F8);
  SetLineParams(port, 2400, kParityNone, 8, 1);
  EXPECT_EQ(Status(), 0);
  EXPECT_EQ(Divisor(), 48);
  EXPECT_EQ(Reg(3), 0x03);
  const auto writes = Writes();
  ASSERT_GE(writes.size(), 4u);
  EXPECT_EQ(writes[0].value, 0x80);
  EXPECT_EQ(writes[1].value, 0x30);  // divisor low
  EXPECT_EQ(writes[2].value, 0x00);  // divisor high
  SetLineParams(port, 115200, kParityEven, 7, 2);
  EXPECT_EQ(Divisor(), 1);
  EXPECT_EQ(Reg(3), 0x1E);
  EXPECT_EQ(port->Baud, 115200u);
  Writes();
  for (uint32_t bad : {9u, 115201u}) {
    SetLineParams(port, bad, kParityNone, 8, 1);
    EXPECT_EQ(Status(), 18903u);
    EXPECT_TRUE(Writes().empty()) << bad;
  }
  // Out-of-range format values are refused before any register is touched.
  SetLineParams(port, 2400, 5, 8, 1);
  EXPECT_EQ(Status(), 18904u);
  SetLineParams(port, 2400, kParityNone, 9, 1);
  EXPECT_EQ(Status(), 18904u);
  EXPECT_TRUE(Writes().empty());
  // Rate 0 keeps the divisor and changes the format only.
  SetLineParams(port, 0, kParityOdd, 5, 1);
  EXPECT_EQ(Divisor(), 1);
  EXPECT_EQ(Reg(3), 0x08);
  // Divisor 0 reads back as 115,200.
  PortOut(0x3FB, 0x83);
  PortOut(0x3F8, 0);
  PortOut(0x3F9, 0);
  PortOut(0x3FB, 0x1E);
  uint32_t baud = 0;
  uint8_t parity = 0, data = 0, stop = 0;
  GetLineParams(port, baud, parity, data, stop, true);
  EXPECT_EQ(baud, 115200u);
  EXPECT_EQ(parity, kParityEven);
  EXPECT_EQ(data, 7);
  EXPECT_EQ(stop, 2);
}

TEST_F(UartDriver, DataBothWaysWithErrorsAndOverflowReportedOnce) {
  Open(0, 16);
  WriteString(port, "hello, caller");
  EXPECT_EQ(Status(), 0);
  EXPECT_EQ(Peer(13), "hello, caller");
  uint16_t written = 0;
  const std::string block = "0123456789ABCDEF";
  WriteBlock(port, reinterpret_cast<const uint8_t*>(block.data()), 16, written);
  EXPECT_EQ(written, 16);
  EXPECT_EQ(Peer(16), block);

  Send("abc");
  ASSERT_TRUE(WaitFor([&] { return port->InCount == 3; }));
  uint8_t b = 0;
  PeekByte(port, b, 3);
  EXPECT_EQ(b, 'c');
  std::string got;
  while (ByteAvailable(port)) {
    ReadByte(port, b);
    EXPECT_EQ(Status(), 0);
    got += static_cast<char>(b);
  }
  EXPECT_EQ(got, "abc");
  ReadByte(port, b);
  EXPECT_EQ(b, 0xFF);
  EXPECT_EQ(Status(), kCommNoData);

  platform::InjectReceived(1, 'p', 0x04);  // parity error
  ASSERT_TRUE(WaitFor([&] { return port->InCount == 1; }));
  ReadByte(port, b);
  EXPECT_EQ(b, 'p');
  EXPECT_EQ(Status(), 12902u);

  // A 16-byte ring holds 16; the rest is dropped and reported by the next read, once.
  Send(std::string(20, 'r'));
  ASSERT_TRUE(WaitFor([&] { return port->RxOverflows == 4; }));
  ReadByte(port, b);
  EXPECT_EQ(Status(), 12921u);
  ReadByte(port, b);
  EXPECT_EQ(Status(), 0);
}

TEST_F(UartDriver, RtsThrottlingAtTheWaterMarks) {
  Open();
  EnableHardwareFlow(port, 6400, 1600, 0x0A);
  ASSERT_EQ(Status(), 0);
  EXPECT_EQ(HardwareFlowState(port), 1);
  Send(std::string(6400, 'x'));
  ASSERT_TRUE(WaitFor([&] { return port->InCount == 6400; }));
  EXPECT_NE(Reg(4) & kControlRts, 0);
  Send("y");
  ASSERT_TRUE(WaitFor([&] { return port->InCount == 6401; }));
  EXPECT_EQ(Reg(4) & kControlRts, 0);
  EXPECT_EQ(HardwareFlowState(port), 3);
  uint8_t b = 0;
  while (port->InCount > 1600) ReadByte(port, b);
  EXPECT_EQ(Reg(4) & kControlRts, 0) << "1600 waiting is not below the low mark";
  ReadByte(port, b);
  EXPECT_NE(Reg(4) & kControlRts, 0);
  EXPECT_EQ(HardwareFlowState(port), 1);
  // Thresholds outside the ring are refused.
  EnableHardwareFlow(port, 9000, 1600, 0x0A);
  EXPECT_EQ(Status(), 18901u);
  EnableHardwareFlow(port, 6400, 1600, 0);
  EXPECT_EQ(Status(), 18904u);
}

TEST_F(UartDriver, CtsHoldsTransmissionUntilTheModemStatusInterrupt) {
  Open();
  EnableHardwareFlow(port, 6400, 1600, 0x0A);
  platform::ForceModemInputs(1, 0x10, 0x00);  // CTS low
  ASSERT_TRUE(WaitFor([&] { return (port->ModemStatus & kModemCts) == 0; }));
  WriteByte(port, 'h');
  EXPECT_EQ(Status(), 0);
  EXPECT_EQ(Peer(1, 50), "");
  EXPECT_EQ(HardwareFlowState(port), 2);
  EXPECT_EQ(port->OutCount, 1);
  platform::ForceModemInputs(1, 0, 0);  // CTS back
  EXPECT_EQ(Peer(1), "h");
  EXPECT_EQ(port->OutCount, 0);
  EXPECT_EQ(HardwareFlowState(port), 1);
}

TEST_F(UartDriver, SecondControllerIrq) {
  SetPortResources(0, 0, 10, 0);
  EXPECT_EQ(Status(), 0);
  EXPECT_EQ(ComTable[0].Irq, 10);
  EXPECT_EQ(ComTable[0].Vector, 0x72);
  platform::SetUartIrq(1, 10);
  for (uint16_t p : std::initializer_list<uint16_t>{0x20, 0x21, 0xA0, 0xA1})
    platform::WatchPortWrites(p);
  Open();
  EXPECT_NE(port->Options & kOptionSecondController, 0);
  auto writes = Writes();
  std::vector<uint8_t> slave_masks;
  bool cascade_cleared = false;
  for (const auto& w : writes) {
    if (w.port == 0xA1) slave_masks.push_back(w.value & 0x04);
    if (w.port == 0x21 && !(w.value & 0x04)) cascade_cleared = true;
  }
  EXPECT_EQ(slave_masks, (std::vector<uint8_t>{0x04, 0x00}))
      << "masked by the unhook, then unmasked";
  EXPECT_TRUE(cascade_cleared);
  EXPECT_NE(platform::GetInterruptVector(0x72), nullptr);
  Send("z");
  ASSERT_TRUE(WaitFor([&] { return port->InCount == 1; }));
  ASSERT_TRUE(WaitFor([&] {
    for (const auto& w : Writes())
      if (w.port == 0xA0 && w.value == 0x20) return true;
    return false;
  }));
  PortOut(0x20, 0x0B);
  PortOut(0xA0, 0x0B);
  EXPECT_EQ(PortIn(0x20), 0);
  EXPECT_EQ(PortIn(0xA0), 0);
  // An IRQ beyond the controllers is refused and the entry kept.
  SetPortResources(1, 0, 20, 0);
  EXPECT_EQ(Status(), kCommBadSize);
  EXPECT_EQ(ComTable[1].Irq, 3);
}

TEST_F(UartDriver, Com3FollowsTheMachineUntilSetPortResources) {
  platform::MachineProfile ps2;
  ps2.ps2 = true;
  Start(ps2);
  EXPECT_TRUE(IsPs2Machine());
  Connect(3);
  Open(2);
  EXPECT_EQ(port->BaseAddress, 0x3220);
  EXPECT_EQ(port->Irq, 3);
  EXPECT_EQ(port->IntVector, 0x0B);
  ClosePort(port);
  SetPortResources(2, 0x3E8, 4, 0);
  EXPECT_EQ(ComTableMode, kComModeFixed);
  // Whatever the machine now: the AT has the chip there.
  Start(platform::MachineProfile{});
  EXPECT_FALSE(IsPs2Machine());
  Open(2);
  EXPECT_EQ(port->BaseAddress, 0x3E8);
  EXPECT_EQ(port->Irq, 4);
  EXPECT_EQ(port->IntVector, 0x0C);
}

TEST_F(UartDriver, DetectionOfEveryKind) {
  struct Case {
    platform::UartKind kind;
    uint8_t type;
  };
  const Case cases[] = {
      {platform::UartKind::k8250B, kUart8250B},
      {platform::UartKind::k16450, kUart16450},
      {platform::UartKind::k16550, kUart16550},
      {platform::UartKind::k16550A, kUart16550A},
  };
  for (const Case& c : cases) {
    platform::SetUartKind(2, c.kind);
    EXPECT_EQ(DetectUartType(0x2F8, true), c.type);
    EXPECT_EQ(PortIn(0x2FA) & 0xC0, 0) << "detection leaves the FIFO off";
  }
  EXPECT_EQ(DetectUartType(0x4220, true), kUartNone);
  SetUartFifo(0x2F8, true, 8);
  EXPECT_EQ(PortIn(0x2FA) & 0xC0, 0xC0);
  SetUartFifo(0x2F8, false, 8);
  EXPECT_EQ(PortIn(0x2FA) & 0xC0, 0);
}

TEST_F(UartDriver, The8250BSkipsTheEnableToggle) {
  for (bool old_chip : {false, true}) {
    platform::SetUartKind(1, old_chip ? platform::UartKind::k8250B : platform::UartKind::k16550A);
    Open();
    EXPECT_EQ(port->Is8250B, old_chip ? 1 : 0);
    platform::WatchPortWrites(0x3F9);
    Writes();
    Send("k");
    ASSERT_TRUE(WaitFor([&] { return port->InCount == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    bool toggled = false;
    for (const auto& w : Writes()) toggled |= w.value == 0;
    EXPECT_EQ(toggled, !old_chip);
    ClosePort(port);
    platform::ResetHardware();
    close(fds[0]);
    close(fds[1]);
    Connect(1);
  }
}

TEST_F(UartDriver, CloseRestoresWhatItWasAskedTo) {
  PortOut(0x3FB, 0x83);
  PortOut(0x3F8, 0x0C);  // 9600
  PortOut(0x3FB, 0x03);
  Open();
  SetLineParams(port, 2400, kParityNone, 8, 1);
  ClearPortOptions(port, kOptionDropLinesAtClose);
  ClosePort(port);  // the default options restore the whole chip
  EXPECT_EQ(PortIn(0x3FC), kControlDtr | kControlRts);
  Open();
  EXPECT_EQ(port->Baud, 9600u) << "the saved divisor went back";
  SetLineParams(port, 2400, kParityNone, 8, 1);
  ClearPortOptions(port, kOptionRestoreUart);
  ClosePort(port);  // vector and OUT2 only, then DTR and RTS dropped
  EXPECT_EQ(PortIn(0x3FC), 0);
  EXPECT_EQ(platform::GetInterruptVector(0x0C), nullptr);
  Open();
  EXPECT_EQ(port->Baud, 2400u);
}

TEST_F(UartDriver, OpenWithLineSetsTheLineOrGivesEverythingBack) {
  OpenPortWithLine(port, 0, 9, kParityNone, 8, 1, 64, 64, 0x0077);
  EXPECT_EQ(Status(), 18903u);
  EXPECT_EQ(port, nullptr);
  EXPECT_EQ(PortRegistry[1], nullptr);
  EXPECT_EQ(platform::GetInterruptVector(0x0C), nullptr) << "the vector went back";
  EXPECT_NE(PortIn(0x21) & 0x10, 0);
  struct Case {
    uint16_t options;
    uint8_t lines;
  };
  for (const Case& c : {Case{0x0077, kControlDtr | kControlRts}, Case{0x0037, 0}}) {
    OpenPortWithLine(port, 0, 2400, kParityEven, 7, 1, 64, 64, c.options | kOptionSecondController);
    ASSERT_EQ(Status(), 0);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->Options, c.options) << "bit 0x1000 keeps the hook's state";
    EXPECT_EQ(Divisor(), 48);
    EXPECT_EQ(Reg(3), 0x1A);
    EXPECT_EQ(Reg(4), kControlOut2 | c.lines);
    ClosePort(port);
  }
}

TEST_F(UartDriver, FlushingAThrottledInputRaisesTheLineAgain) {
  Open(0, 64);
  EnableHardwareFlow(port, 32, 16, 0x02);
  Send(std::string(40, 'f'));
  ASSERT_TRUE(WaitFor([&] { return port->RxThrottled == 1; }));
  EXPECT_EQ(Reg(4) & kControlRts, 0);
  FlushInput(port);
  EXPECT_LT(port->InCount, 10) << "what waited is gone; only what the modem held comes now";
  EXPECT_EQ(port->RxThrottled, 0);
  EXPECT_NE(Reg(4) & kControlRts, 0);
  // The modem sends what it held back.
  ASSERT_TRUE(WaitFor([&] { return port->InCount > 0; }));
  WriteString(port, "abc");
  FlushOutput(port);
  EXPECT_EQ(OutputPending(port), 0);
}

TEST_F(UartDriver, LineBreakLeavesTheFormatAsItWas) {
  Open();
  SetLineParams(port, 0, kParityEven, 7, 2);
  SendLineBreak(port);
  EXPECT_EQ(Status(), 0);
  EXPECT_EQ(Reg(3), 0x1E);
  EXPECT_EQ(Peer(1), std::string(1, '\0'));
}

TEST_F(UartDriver, LineBreakOnALineThatTakesNothingStillReturns) {
  int small = 4096;
  ASSERT_EQ(setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  Open(0, 1024);
  // The peer reads nothing: the socket, the chip's line buffer and then the ring fill up.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int full_passes = 0;
  while (full_passes < 50 && std::chrono::steady_clock::now() < deadline) {
    if (TransmitReady(port)) {
      WriteByte(port, 'x');
      full_passes = 0;
    } else {
      ++full_passes;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ASSERT_EQ(full_passes, 50) << "the line never filled";
  SendLineBreak(port);  // gives up waiting instead of holding interrupts off for ever
  EXPECT_EQ(Status(), 0);
  EXPECT_EQ(Reg(3) & 0x40, 0) << "no break left on";
}

TEST_F(UartDriver, CarrierLossIsSeen) {
  Open();
  EXPECT_TRUE(CarrierDetected(port));
  close(fds[1]);
  fds[1] = -1;
  ASSERT_TRUE(WaitFor([&] { return !CarrierDetected(port); }));
  EXPECT_NE(TakeModemStatus(port, 0xF0) & 0x08, 0) << "the DCD change is kept until taken";
  EXPECT_EQ(TakeModemStatus(port, 0xF0) & 0x08, 0);
}

TEST(UartMachine, Ps2Detection) {
  struct Case {
    bool ps2;
    bool expected;
  };
  for (const Case& c : {Case{false, false}, Case{true, true}}) {
    platform::MachineProfile profile;
    profile.ps2 = c.ps2;
    platform::SetMachineProfile(profile);
    EXPECT_EQ(IsPs2Machine(), c.expected);
  }
  platform::SetMachineProfile(platform::MachineProfile{});
}

}  // namespace
}  // namespace ports

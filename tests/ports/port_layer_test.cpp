#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "platform/dos/runtime.h"
#include "platform/hardware/pc_hardware.h"
#include "ports/comm_status.h"
#include "ports/port_helpers.h"
#include "ports/port_ops.h"
#include "support/heap.h"
#include "support/status.h"
#include "tests/common/scripted_fossil.h"

namespace ports {
namespace {

uint16_t Status() {
  return support::GetCommStatus();
}

class PortLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    InitPorts();
    support::SetCommStatus(0);
  }
  void TearDown() override {
    ClosePortsAtExit();
    InitPorts();
  }
  flipo_test::ScriptedFossil fossil;
};

TEST_F(PortLayer, DefaultEntriesRefuseEverything) {
  InstallDefaultPortOps();
  PortRecord* p = nullptr;
  OpenPort(p, 0, 8192, 8192);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(Status(), kCommNotBound);
  PortRecord record;
  support::SetCommStatus(0);
  EXPECT_FALSE(ByteAvailable(&record));
  EXPECT_EQ(Status(), kCommNotBound);
  support::SetCommStatus(0);
  EXPECT_FALSE(TransmitReady(&record));
  EXPECT_EQ(Status(), kCommNotBound);
  SetPortResources(1, 0x2E8, 5, 0);
  EXPECT_EQ(Status(), kCommNotBound);
  // ReportError keeps working without a driver.
  ReportError(&record, 12921);
  EXPECT_EQ(Status(), 12921);
  // With no driver bound nothing reaches interrupt 14h.
  EXPECT_TRUE(fossil.calls.empty());
}

TEST_F(PortLayer, StartUpBindsTheFossilEntriesAndTheUartSelectionTheUartEntries) {
  PortRecord* p = nullptr;
  OpenPort(p, 0, 8192, 8192);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(fossil.Functions().front(), 0x04);
  ClosePort(p);
  EXPECT_EQ(p, nullptr);

  // The UART entries look for a chip: COM5 has none on an AT.
  SelectUartDriver();
  OpenPort(p, 4, 8192, 8192);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(Status(), kCommNoUart);
}

TEST_F(PortLayer, ClosingNothingSucceeds) {
  support::SetCommStatus(2922);
  PortRecord* p = nullptr;
  ClosePort(p);
  EXPECT_EQ(Status(), 0);
}

TEST_F(PortLayer, RegistryFullLeavesNothingAllocated) {
  std::vector<PortRecord*> open;
  for (int i = 0; i < 28; ++i) {
    PortRecord* p = nullptr;
    OpenPort(p, static_cast<uint8_t>(i % 4), 0, 0);
    ASSERT_NE(p, nullptr) << i;
    EXPECT_EQ(p->RegistryIndex, kFirstFossilIndex + i);
    open.push_back(p);
  }
  PortRecord* extra = reinterpret_cast<PortRecord*>(1);
  OpenPort(extra, 0, 0, 0);
  EXPECT_EQ(extra, nullptr);
  EXPECT_EQ(Status(), kCommNoFreeSlot);
  for (uint8_t i = 1; i < kFirstFossilIndex; ++i) EXPECT_EQ(PortRegistry[i], nullptr);
  // The freed slot is the one taken next.
  ClosePort(open[3]);
  PortRecord* again = nullptr;
  OpenPort(again, 0, 0, 0);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->RegistryIndex, kFirstFossilIndex + 3);
}

TEST_F(PortLayer, NoMemoryForTheRecord) {
  support::FailNextAllocations(1);
  PortRecord* p = nullptr;
  OpenPort(p, 0, 0, 0);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(Status(), kCommNoMemory);
  for (auto* entry : PortRegistry) EXPECT_EQ(entry, nullptr);
}

TEST_F(PortLayer, ExitStepClosesLowerIndexFirst) {
  PortRecord* first = nullptr;
  PortRecord* second = nullptr;
  OpenPort(first, 2, 0, 0);
  OpenPort(second, 5, 0, 0);
  // A hole below both: the walk goes by index, not by opening order.
  ClosePort(first);
  OpenPort(first, 7, 0, 0);
  ASSERT_EQ(first->RegistryIndex, kFirstFossilIndex);
  fossil.calls.clear();

  platform::RunExitChain();
  platform::ResetRuntimeForTesting();

  auto closes = fossil.CallsOf(0x05);
  ASSERT_EQ(closes.size(), 2u);
  EXPECT_EQ(closes[0].dx, 7);
  EXPECT_EQ(closes[1].dx, 5);
  for (auto* entry : PortRegistry) EXPECT_EQ(entry, nullptr);
}

// A port with a transmit ring of its own, as the UART driver makes them: room and counts come
// from the record, and kicking the transmitter is counted.
int g_kicks = 0;
void RingCounts(PortRecord* p, uint16_t& in_free, uint16_t& out_free, uint16_t& in_used,
                uint16_t& out_used) {
  in_free = p->InSize;
  in_used = 0;
  out_free = static_cast<uint16_t>(p->OutSize - p->OutCount);
  out_used = p->OutCount;
}

class RingPort : public PortLayer {
 protected:
  void SetUp() override {
    PortLayer::SetUp();
    PortOps.GetBufferCounts = RingCounts;
    PortOps.KickTransmitter = [](PortRecord*) { ++g_kicks; };
    g_kicks = 0;
    port.BlockWrite = 1;
    // The defaults allow partial writes; these tests start with the room check on.
    port.Options = kUartDefaultOptions & ~kOptionPartialWrites;
    port.OutSize = sizeof ring;
    port.OutBuffer = ring;
    port.OutEnd = ring + sizeof ring;
    port.ErrorHook = DoNothingErrorHook;
    std::memset(ring, '.', sizeof ring);
  }
  // Places head and tail as if `at` bytes had been sent and `waiting` are still queued.
  void Position(int at, int waiting) {
    port.OutTail = ring + at;
    port.OutHead = ring + (at + waiting) % sizeof ring;
    port.OutCount = static_cast<uint16_t>(waiting);
  }
  uint8_t ring[16];
  PortRecord port;
};

TEST_F(RingPort, BlockCrossingTheEndWrapsToTheStart) {
  Position(10, 2);  // head at 12
  const uint8_t block[] = {'a', 'b', 'c', 'd', 'e', 'f'};
  uint16_t written = 0;
  WriteBlock(&port, block, sizeof block, written);
  EXPECT_EQ(Status(), 0);
  EXPECT_EQ(written, 6);
  EXPECT_EQ(port.OutCount, 8);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(ring), 16), "ef..........abcd");
  EXPECT_EQ(port.OutHead.load(), ring + 2);
  EXPECT_EQ(g_kicks, 1);
}

TEST_F(RingPort, BlockEndingAtTheEndPutsTheHeadAtTheStart) {
  Position(4, 8);  // head at 12, four bytes to the end
  const uint8_t block[] = {'w', 'x', 'y', 'z'};
  uint16_t written = 0;
  WriteBlock(&port, block, sizeof block, written);
  EXPECT_EQ(port.OutHead.load(), ring);
  EXPECT_EQ(port.OutCount, 12);
}

TEST_F(RingPort, BlockTooBigForTheRoom) {
  Position(0, 12);  // four bytes of room
  const uint8_t block[] = {'1', '2', '3', '4', '5', '6'};
  uint16_t written = 9;
  WriteBlock(&port, block, sizeof block, written);
  EXPECT_EQ(Status(), 12921);
  EXPECT_EQ(written, 0);
  EXPECT_EQ(port.OutCount, 12);
  EXPECT_EQ(g_kicks, 0);

  // Partial writes take exactly the room's worth.
  SetPortOptions(&port, kOptionPartialWrites);
  WriteBlock(&port, block, sizeof block, written);
  EXPECT_EQ(Status(), 0);
  EXPECT_EQ(written, 4);
  EXPECT_EQ(port.OutCount, 16);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(ring + 12), 4), "1234");
}

TEST_F(RingPort, EmptyBlockIsRefused) {
  uint16_t written = 5;
  WriteBlock(&port, nullptr, 0, written);
  EXPECT_EQ(Status(), 18904);
  EXPECT_EQ(written, 0);
  EXPECT_EQ(g_kicks, 0);
}

// WriteString and WriteBlock on a port without a ring go byte by byte through WriteByte.
class BytePort : public PortLayer {
 protected:
  void SetUp() override {
    PortLayer::SetUp();
    OpenPort(port, 0, 0, 0);
    ASSERT_NE(port, nullptr);
    SetPortOptions(port, kOptionExactRoom);
    ClearPortOptions(port, kOptionRoomLessOne | kOptionTransmitWait | kOptionPartialWrites);
    fossil.out_free = 9;
    fossil.transmit_room = 7;
  }
  PortRecord* port = nullptr;
};

TEST_F(BytePort, StringLongerThanTheRoom) {
  WriteString(port, "0123456789");
  EXPECT_EQ(Status(), 12921);
  EXPECT_EQ(fossil.sent, "");

  SetPortOptions(port, kOptionPartialWrites);
  WriteString(port, "0123456789");
  EXPECT_EQ(Status(), 12921);
  EXPECT_EQ(fossil.sent, "0123456");
}

TEST_F(BytePort, BlockCountsTheBytesTaken) {
  const uint8_t block[] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'};
  uint16_t written = 0;
  WriteBlock(port, block, sizeof block, written);
  EXPECT_EQ(Status(), 12921);
  EXPECT_EQ(written, 7);
  EXPECT_EQ(fossil.sent, "abcdefg");
}

TEST_F(PortLayer, ProtectedOptionBitStays) {
  PortRecord record;
  record.Options = 0x0077;
  SetPortOptions(&record, 0x1000 | 0x0004);
  EXPECT_EQ(record.Options, 0x0077);
  record.Options = 0x1077;
  ClearPortOptions(&record, 0x1000 | 0x0020);
  EXPECT_EQ(record.Options, 0x1057);
}

TEST_F(PortLayer, ModemStatusDeltasAreTakenOnce) {
  PortOps.ReadModemStatus = [](PortRecord* p) -> uint8_t { return p->ModemStatus; };
  PortRecord record;
  record.ModemStatus = 0x8B;  // carrier, with the CTS, DSR and DCD change bits
  EXPECT_TRUE(CarrierDetected(&record));
  EXPECT_EQ(record.ModemStatus, 0x8B);
  EXPECT_EQ(TakeModemStatus(&record, 0xF0), 0x8B);
  EXPECT_EQ(TakeModemStatus(&record, 0xF0), 0x80);
}

TEST_F(PortLayer, DtrAndRtsKeepEachOther) {
  PortRecord* p = nullptr;
  OpenPort(p, 0, 0, 0);
  SetRtsLine(p, true);
  SetDtrLine(p, true);
  EXPECT_EQ(p->ModemControl, kControlDtr | kControlRts);
  SetDtrLine(p, false);
  EXPECT_EQ(p->ModemControl, kControlRts);
  auto dtr = fossil.CallsOf(0x06);
  ASSERT_EQ(dtr.size(), 3u);
  EXPECT_EQ(dtr[0].al(), 0);  // RTS alone: DTR stays low
  EXPECT_EQ(dtr[1].al(), 1);
  EXPECT_EQ(dtr[2].al(), 0);
}

TEST_F(PortLayer, IrqPriorityCommands) {
  struct Case {
    uint8_t irq;
    uint16_t port;
    uint8_t value;
  } cases[] = {{0, 0x20, 0xC7}, {1, 0x20, 0xC0},  {3, 0x20, 0xC2}, {7, 0x20, 0xC6},
               {8, 0xA0, 0xC7}, {10, 0xA0, 0xC1}, {15, 0xA0, 0xC6}};
  for (const auto& c : cases) {
    ControllerCommand command;
    ASSERT_TRUE(IrqPriorityCommand(c.irq, command)) << int(c.irq);
    EXPECT_EQ(command.port, c.port) << int(c.irq);
    EXPECT_EQ(command.value, c.value) << int(c.irq);
  }
  ControllerCommand none;
  EXPECT_FALSE(IrqPriorityCommand(16, none));
}

TEST_F(PortLayer, IrqPriorityReachesTheControllers) {
  platform::ResetHardware();
  platform::WatchPortWrites(0x20);
  platform::WatchPortWrites(0xA0);
  for (uint8_t irq : std::initializer_list<uint8_t>{0, 8, 16, 3, 255}) RaiseIrqPriority(irq);
  platform::PortWriteLog writes[8];
  ASSERT_EQ(platform::TakePortWrites(writes, 8), 3);
  EXPECT_EQ(writes[0].port, 0x20);
  EXPECT_EQ(writes[0].value, 0xC7);
  EXPECT_EQ(writes[1].port, 0xA0);
  EXPECT_EQ(writes[1].value, 0xC7);
  EXPECT_EQ(writes[2].port, 0x20);
  EXPECT_EQ(writes[2].value, 0xC2);
}

uint16_t g_hook_saw = 0;
TEST_F(PortLayer, ReportErrorCallsTheHookThenStripsTheClass) {
  PortRecord record;
  record.ErrorHook = DoNothingErrorHook;
  ReportError(&record, 12923);
  EXPECT_EQ(Status(), 12923);

  int data = 0;
  record.ErrorHook = [](void* d, uint16_t& code) {
    g_hook_saw = code;
    ++*static_cast<int*>(d);
  };
  record.ErrorHookData = &data;
  record.StripErrorClass = 1;
  ReportError(&record, 12923);
  EXPECT_EQ(g_hook_saw, 12923);
  EXPECT_EQ(data, 1);
  EXPECT_EQ(Status(), 2923);
}

TEST_F(PortLayer, TimerOrAbort) {
  PortRecord record;
  record.AbortCheck = NeverAbort;
  TickTimer running;
  StartTimer(running, 1000);
  support::SetCommStatus(77);
  EXPECT_FALSE(CheckTimerOrAbort(&record, running));
  EXPECT_EQ(Status(), 77);

  TickTimer expired;
  StartTimerAt(expired, 10, TickCounter() - 100);
  EXPECT_TRUE(CheckTimerOrAbort(&record, expired));
  EXPECT_EQ(Status(), 2923);

  record.AbortCheck = [](PortRecord*) { return true; };
  EXPECT_TRUE(CheckTimerOrAbort(&record, running));
  EXPECT_EQ(Status(), 2926);
}

TEST_F(PortLayer, DrainOutput) {
  PortRecord record;
  record.ErrorHook = DoNothingErrorHook;
  record.AbortCheck = [](PortRecord*) { return true; };
  record.OutCount = 5;
  DrainOutput(&record, 1000);
  EXPECT_EQ(Status(), 12926);

  // A FOSSIL port keeps no count of its own: nothing to wait for.
  PortRecord* p = nullptr;
  OpenPort(p, 0, 0, 0);
  InstallAbortCheck(p, [](PortRecord*) { return true; });
  DrainOutput(p, 1000);
  EXPECT_EQ(Status(), 0);
}

}  // namespace
}  // namespace ports

#include "ports/fossil_driver.h"

#include <gtest/gtest.h>

#include <initializer_list>

#include "ports/comm_status.h"
#include "ports/port_helpers.h"
#include "ports/port_ops.h"
#include "support/status.h"
#include "tests/common/scripted_fossil.h"

namespace ports {
namespace {

uint16_t Status() {
  return support::GetCommStatus();
}

class Fossil : public ::testing::Test {
 protected:
  void SetUp() override {
    InitPorts();
    support::SetCommStatus(0);
    OpenPort(port, 1, 8192, 8192);
    ASSERT_NE(port, nullptr);
    fossil.calls.clear();
  }
  void TearDown() override { ClosePortsAtExit(); }
  flipo_test::ScriptedFossil fossil;
  PortRecord* port = nullptr;
};

TEST_F(Fossil, OpenInitialisesAndReadsTheDriversRate) {
  ClosePort(port);
  fossil.calls.clear();
  fossil.rate_byte = 0x03;  // code 0: 19200
  OpenPort(port, 4, 100, 100);
  ASSERT_NE(port, nullptr);
  ASSERT_EQ(fossil.Functions(), (std::vector<uint8_t>{0x04, 0x1B}));
  EXPECT_EQ(fossil.calls[0].bx, 0);
  EXPECT_EQ(fossil.calls[0].dx, 4);
  EXPECT_EQ(fossil.calls[1].cx, kFossilInfoSize);
  EXPECT_EQ(port->Baud, 19200u);
  EXPECT_EQ(port->Parity, kParityNone);
  EXPECT_EQ(port->DataBits, 8);
  EXPECT_EQ(port->StopBits, 1);
  EXPECT_EQ(port->Options, kFossilDefaultOptions);
  EXPECT_EQ(port->InSize, 65535);
  EXPECT_EQ(port->OutSize, 65535);
  EXPECT_EQ(port->RegistryIndex, kFirstFossilIndex);
  EXPECT_EQ(PortRegistry[kFirstFossilIndex], port);
  EXPECT_EQ(port->BlockWrite, 0);
  EXPECT_EQ(port->TxIdle, 1);
  EXPECT_EQ(port->XonChar, 0x11);
  EXPECT_EQ(port->XoffChar, 0x13);
  EXPECT_EQ(Status(), 0);
}

TEST_F(Fossil, NoDriverAllocatesNothing) {
  fossil.present = false;
  PortRecord* other = nullptr;
  OpenPort(other, 0, 8192, 8192);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(Status(), kCommNoFossil);
  EXPECT_EQ(PortRegistry[kFirstFossilIndex + 1], nullptr);
}

TEST_F(Fossil, LineSettingsEncoding) {
  struct Case {
    uint32_t baud;
    uint8_t parity, data, stop;
    uint8_t al;
  } cases[] = {
      {2400, kParityNone, 8, 1, 0xA3}, {19200, kParityEven, 7, 2, 0x1E},
      {38400, kParityOdd, 8, 1, 0x2B}, {300, kParityNone, 5, 1, 0x40},
      {9600, kParityNone, 8, 2, 0xE7}, {2409, kParityNone, 8, 1, 0xA3},
  };
  for (const auto& c : cases) {
    fossil.calls.clear();
    SetLineParams(port, c.baud, c.parity, c.data, c.stop);
    EXPECT_EQ(Status(), 0) << c.baud;
    ASSERT_EQ(fossil.calls.size(), 1u);
    EXPECT_EQ(fossil.calls[0].ah(), 0x00);
    EXPECT_EQ(fossil.calls[0].al(), c.al) << c.baud;
    EXPECT_EQ(port->Baud, c.baud);
    EXPECT_EQ(port->DataBits, c.data);
  }
}

TEST_F(Fossil, LineSettingsRefused) {
  SetLineParams(port, 2400, kParityNone, 8, 1);
  struct Case {
    uint32_t baud;
    uint8_t parity;
    uint16_t status;
  } cases[] = {{57600, kParityNone, kCommBadBaud},
               {115200, kParityNone, kCommBadBaud},
               {2400, kParityMark, kCommBadParity},
               {2400, kParitySpace, kCommBadParity}};
  for (const auto& c : cases) {
    fossil.calls.clear();
    SetLineParams(port, c.baud, c.parity, 7, 2);
    EXPECT_EQ(Status(), c.status) << c.baud;
    EXPECT_TRUE(fossil.calls.empty()) << c.baud;
    EXPECT_EQ(port->Baud, 2400u);
    EXPECT_EQ(port->DataBits, 8);
  }

  fossil.refuse_line = true;
  SetLineParams(port, 9600, kParityEven, 7, 2);
  EXPECT_EQ(Status(), kCommLineRefused);
  EXPECT_EQ(port->Baud, 2400u);
  EXPECT_EQ(port->Parity, kParityNone);
  EXPECT_EQ(port->StopBits, 1);
}

TEST_F(Fossil, ZeroRateKeepsTheCurrentOne) {
  SetLineParams(port, 4800, kParityNone, 8, 1);
  fossil.calls.clear();
  SetLineParams(port, 0, kParityEven, 7, 1);
  ASSERT_EQ(fossil.calls.size(), 1u);
  EXPECT_EQ(fossil.calls[0].al(), 0xC0 | 0x18 | 0x02);
  EXPECT_EQ(port->Baud, 4800u);
  EXPECT_EQ(port->Parity, kParityEven);
}

TEST_F(Fossil, LineSettingsGoToThePortAsked) {
  PortRecord* com10 = nullptr;
  OpenPort(com10, 9, 0, 0);
  ASSERT_NE(com10, nullptr);
  fossil.calls.clear();
  SetLineParams(com10, 2400, kParityNone, 8, 1);
  ASSERT_EQ(fossil.calls.size(), 1u);
  EXPECT_EQ(fossil.calls[0].dx, 9);
}

TEST_F(Fossil, OpenWithLineThatFailsReleasesThePort) {
  PortRecord* other = nullptr;
  OpenPortWithLine(other, 3, 57600, kParityNone, 8, 1, 0, 0, 0x0004);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(Status(), kCommBadBaud);
  EXPECT_EQ(PortRegistry[kFirstFossilIndex + 1], nullptr);
  EXPECT_TRUE(fossil.CallsOf(0x05).empty());

  OpenPortWithLine(other, 3, 2400, kParityNone, 8, 1, 0, 0, 0x1004);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->Options, 0x0004);
  EXPECT_EQ(other->Baud, 2400u);
}

TEST_F(Fossil, BufferCounts) {
  struct Case {
    uint16_t options, out_size, out_free;
    uint16_t want_free, want_used;
  } cases[] = {
      {0x0000, 4096, 3728, 65535, 368},  // 91% free
      {0x0000, 4096, 3727, 0, 369},      // 90% free
      {0x0000, 0, 0, 0, 0},
      {0x4000, 4096, 100, 100, 3996},
      {0xC000, 2048, 2047, 2048, 0},  // empty, reported one short
      {0xC000, 2048, 2046, 2046, 2},
      {0x4000, 2048, 2047, 2047, 1},
  };
  for (const auto& c : cases) {
    port->Options = c.options;
    fossil.out_size = c.out_size;
    fossil.out_free = c.out_free;
    fossil.in_size = 1000;
    fossil.in_free = 600;
    uint16_t in_free = 0, out_free = 0, in_used = 0, out_used = 0;
    GetBufferCounts(port, in_free, out_free, in_used, out_used);
    EXPECT_EQ(out_free, c.want_free) << c.options << " " << c.out_free;
    EXPECT_EQ(out_used, c.want_used) << c.options << " " << c.out_free;
    EXPECT_EQ(in_free, 600);
    EXPECT_EQ(in_used, 400);
  }
}

TEST_F(Fossil, Reading) {
  uint8_t b = 0;
  ReadByte(port, b);
  EXPECT_EQ(Status(), 12922);
  EXPECT_EQ(b, 0xFF);
  EXPECT_EQ(Condition(Status()), kCommNoData);
  EXPECT_TRUE(fossil.CallsOf(0x02).empty());

  fossil.input = {'x', 'y'};
  ReadByte(port, b);
  EXPECT_EQ(Status(), 0);
  EXPECT_EQ(b, 'x');
  PeekByte(port, b, 1);
  EXPECT_EQ(Status(), 0);
  EXPECT_EQ(b, 'y');
  PeekByte(port, b, 2);
  EXPECT_EQ(Status(), 18904);
  EXPECT_EQ(b, 0xFF);
  EXPECT_EQ(fossil.input.size(), 1u);
}

TEST_F(Fossil, ReceiveThatTimesOutGivesNoByte) {
  fossil.input = {'q'};
  fossil.receive_times_out = true;
  uint8_t b = 0;
  ReadByte(port, b);
  EXPECT_EQ(Status(), 12923);
  EXPECT_EQ(b, 0xFF);
}

TEST_F(Fossil, PeekOnNothing) {
  uint8_t b = 0;
  PeekByte(port, b, 1);
  EXPECT_EQ(Status(), 12922);
  EXPECT_EQ(b, 0xFF);
}

TEST_F(Fossil, Writing) {
  ClearPortOptions(port, kOptionTransmitWait);
  fossil.transmit_room = 1;
  WriteByte(port, 'a');
  EXPECT_EQ(Status(), 0);
  WriteByte(port, 'b');
  EXPECT_EQ(Status(), 12921);
  EXPECT_EQ(fossil.sent, "a");
  EXPECT_EQ(fossil.Functions(), (std::vector<uint8_t>{0x0B, 0x0B}));

  // The transmit-with-wait option uses function 01h, which answers the port status.
  fossil.calls.clear();
  fossil.carrier = false;
  port->Options = kFossilDefaultOptions;
  WriteByte(port, 'c');
  EXPECT_EQ(fossil.Functions(), (std::vector<uint8_t>{0x01}));
  EXPECT_EQ(port->ModemStatus & kModemCarrier, 0);
}

TEST_F(Fossil, StatusCalls) {
  fossil.input = {'z'};
  fossil.transmit_room = 0;
  EXPECT_TRUE(ByteAvailable(port));
  EXPECT_FALSE(TransmitReady(port));
  EXPECT_TRUE(CarrierDetected(port));
  fossil.carrier = false;
  EXPECT_FALSE(CarrierDetected(port));
  EXPECT_EQ(ReadLineStatus(port), 0x01);
  for (const auto& r : fossil.calls) {
    EXPECT_EQ(r.ah(), 0x03);
    EXPECT_EQ(r.dx, 1);
  }
}

TEST_F(Fossil, HardwareFlow) {
  EnableHardwareFlow(port, 6400, 1600, 0x0A);
  EXPECT_EQ(Status(), 0);
  EXPECT_EQ(HardwareFlowState(port), 1);
  port->SoftFlowOptions = 0x03;
  EnableHardwareFlow(port, 6400, 1600, 0x0A);
  SetHardwareFlow(port, false, 0, 0, 0);
  EXPECT_EQ(HardwareFlowState(port), 0);
  auto calls = fossil.CallsOf(0x0F);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].al(), 0x02);
  EXPECT_EQ(calls[1].al(), 0x0B);
  EXPECT_EQ(calls[2].al(), 0x09);

  // CTS holding and RTS throttling come together or not at all.
  fossil.calls.clear();
  for (uint16_t options : std::initializer_list<uint16_t>{0x02, 0x08, 0x01, 0x04}) {
    EnableHardwareFlow(port, 6400, 1600, options);
    EXPECT_EQ(Status(), kCommBadArgument) << options;
  }
  EXPECT_TRUE(fossil.calls.empty());
}

TEST_F(Fossil, ModemLinesAndPurges) {
  SetModemLines(port, true, false);
  EXPECT_EQ(port->ModemControl, kControlDtr);
  bool dtr = false, rts = false;
  GetModemLines(port, dtr, rts);
  EXPECT_EQ(Status(), 18911);
  EXPECT_TRUE(dtr);
  EXPECT_TRUE(rts);
  FlushInput(port);
  FlushOutput(port);
  FlushBuffers(port, true, true);
  EXPECT_EQ(fossil.Functions(), (std::vector<uint8_t>{0x06, 0x0A, 0x09, 0x0A, 0x09}));
}

TEST_F(Fossil, WhatTheDriverCannotDo) {
  SendLineBreak(port);
  EXPECT_EQ(Status(), 18911);
  SetPortResources(2, 0x3E8, 4, 0);
  EXPECT_EQ(Status(), 18911);
  UartSaveArea save;
  HookInterrupts(port, true);
  UnhookInterrupts(port, true);
  SaveUartState(port, save);
  RestoreUartState(port, save);
  EXPECT_TRUE(fossil.calls.empty());
}

TEST_F(Fossil, CloseDeinitialises) {
  uint8_t index = port->RegistryIndex;
  ClosePort(port);
  EXPECT_EQ(port, nullptr);
  EXPECT_EQ(PortRegistry[index], nullptr);
  ASSERT_EQ(fossil.Functions(), (std::vector<uint8_t>{0x05}));
  EXPECT_EQ(fossil.calls[0].dx, 1);
  EXPECT_EQ(Status(), 0);
}

}  // namespace
}  // namespace ports

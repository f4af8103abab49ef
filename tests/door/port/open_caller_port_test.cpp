#include "door/port.h"

#include <gtest/gtest.h>

#include <string>

#include "door/caller_info.h"
#include "door/input.h"
#include "door/multitasker.h"
#include "door/node_setup.h"
#include "door/output.h"
#include "platform/dos/console.h"
#include "platform/dos/intr.h"
#include "platform/dos/runtime.h"
#include "platform/hardware/pc_hardware.h"
#include "ports/port_ops.h"
#include "support/status.h"
#include "tests/common/scripted_fossil.h"

namespace door {
namespace {

// Counts the DOS calls, so a test can see that the multitasker detection ran.
int g_dos_calls = 0;
platform::IntrService g_dos = nullptr;
void CountingDos(platform::Registers& r) {
  ++g_dos_calls;
  g_dos(r);
}

class OpenCallerPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ports::InitPorts();
    platform::ResetRuntimeForTesting();
    platform::ResetConsoleForTesting();
    support::SetCommStatus(0);
    PortIsOpen = false;
    UseFossil = false;
    CallerPort = nullptr;
    Caller = CallerInfo{};
    Caller.PortText = "COM2";
    Caller.PortNumber = 2;
    Caller.UserName = "Ann Smith";
    CurrentSetup = NodeSetup{};
    g_dos = platform::SetIntrService(0x21, CountingDos);
    g_dos_calls = 0;
  }
  void TearDown() override {
    CloseCallerPort();
    ports::ClosePortsAtExit();
    platform::SetIntrService(0x21, g_dos);
    PortIsOpen = false;
    UseFossil = false;
  }
  flipo_test::ScriptedFossil fossil;
  std::string name = "unset";
};

TEST_F(OpenCallerPortTest, LocalModeTouchesNoDriver) {
  Caller.PortText = "KB";
  EXPECT_EQ(OpenCallerPort(name), kPortLocal);
  EXPECT_FALSE(PortIsOpen);
  EXPECT_TRUE(fossil.calls.empty());
  EXPECT_EQ(name, "unset");
  EXPECT_GT(g_dos_calls, 0);
  // Nothing is open: sends vanish, reads find nothing, the carrier counts as present.
  SendRaw("hello");
  EXPECT_EQ(ReadCallerKey(), 0);
  EXPECT_TRUE(CarrierPresent());
  EXPECT_TRUE(fossil.calls.empty());
}

TEST_F(OpenCallerPortTest, FossilPresentIsUsedAndTheCustomUartIgnored) {
  CurrentSetup.custom_uart = true;
  CurrentSetup.uart_base = "2E8";
  CurrentSetup.irq = "5";
  CurrentSetup.vector = "B";
  EXPECT_EQ(OpenCallerPort(name), kPortOnline);
  EXPECT_TRUE(PortIsOpen);
  EXPECT_TRUE(UseFossil);
  EXPECT_EQ(name, "Ann Smith");
  EXPECT_EQ(CurrentSetup.vector, "B");
  ASSERT_NE(CallerPort, nullptr);
  EXPECT_EQ(CallerPort->ComNumber, 1);

  // Detection (no port), open, the driver's rate twice (open and the door's own read), flow
  // control, DTR, and the carrier test.
  EXPECT_EQ(fossil.Functions(), (std::vector<uint8_t>{0x04, 0x04, 0x1B, 0x1B, 0x0F, 0x06, 0x03}));
  EXPECT_EQ(fossil.calls[0].dx, 0x00FF);
  EXPECT_EQ(fossil.calls[0].bx, 0);
  EXPECT_EQ(fossil.calls[1].dx, 1);
  EXPECT_EQ(fossil.calls[4].al(), 0x02);  // CTS/RTS
  EXPECT_EQ(fossil.calls[5].al(), 1);     // DTR up
  // Exact room, no transmit-with-wait, closing keeps DTR.
  EXPECT_EQ(CallerPort->Options, 0xC057);
  EXPECT_TRUE(fossil.CallsOf(0x00).empty()) << "the line settings stay the BBS's";
}

TEST_F(OpenCallerPortTest, NoCarrierOpensButSaysSo) {
  fossil.carrier = false;
  EXPECT_EQ(OpenCallerPort(name), kPortNoCarrier);
  EXPECT_TRUE(PortIsOpen);
  EXPECT_EQ(name, "Ann Smith");
  EXPECT_FALSE(CarrierPresent());
}

TEST_F(OpenCallerPortTest, ForcedFossilWarnsAndUsesItAnyway) {
  fossil.present = false;
  CurrentSetup.force_fossil = true;
  EXPECT_EQ(OpenCallerPort(name), kPortDriverError);
  EXPECT_TRUE(UseFossil);
  EXPECT_FALSE(PortIsOpen);
  // The open went to interrupt 14h: the FOSSIL entries were bound.
  EXPECT_EQ(fossil.Functions(), (std::vector<uint8_t>{0x04, 0x04}));

  std::string line1 = platform::ScreenLine(1);
  std::string line2 = platform::ScreenLine(2);
  EXPECT_EQ(line1.substr(0, 30), "(PROBLEM): Fossil Not Detected");
  EXPECT_EQ(line2.substr(0, 37), "> FORCING FOSSIL MODE ACTIVE ANYWAY <");
  auto attribute = [](int x, int y) { return platform::ScreenCell(x, y) >> 8; };
  EXPECT_EQ(attribute(1, 1), 0x8C);  // blinking light red
  EXPECT_EQ(attribute(9, 1), 0x8C);
  EXPECT_EQ(attribute(10, 1), 0x0F);  // white
  EXPECT_EQ(attribute(1, 2), 0x0D);   // light magenta
}

TEST_F(OpenCallerPortTest, NoFossilFallsToTheUartDriver) {
  fossil.present = false;
  CurrentSetup.custom_uart = true;
  CurrentSetup.uart_base = "2E8";
  CurrentSetup.irq = "5";
  CurrentSetup.vector = "B";
  // The custom base is where COM4's chip answers; no modem behind it, so no carrier.
  platform::AttachUartLine(4, nullptr);
  EXPECT_EQ(OpenCallerPort(name), kPortNoCarrier);
  EXPECT_FALSE(UseFossil);
  EXPECT_TRUE(PortIsOpen);
  EXPECT_EQ(name, "Ann Smith");
  ASSERT_NE(CallerPort, nullptr);
  EXPECT_EQ(CallerPort->BaseAddress, 0x2E8);
  EXPECT_EQ(CallerPort->Irq, 5);
  EXPECT_EQ(CallerPort->IntVector, 0x0D);
  EXPECT_EQ(CurrentSetup.vector, "D") << "the vector follows IRQ 5";
  EXPECT_EQ(platform::ScreenLine(1).find("PROBLEM"), std::string::npos);
  EXPECT_GT(g_dos_calls, 0);
}

TEST_F(OpenCallerPortTest, VectorTexts) {
  struct Case {
    int32_t irq;
    const char* text;
  } cases[] = {{0, "8"},   {2, "A"},   {5, "D"}, {7, "F"}, {8, "70"},
               {10, "72"}, {15, "77"}, {16, ""}, {-1, ""}};
  for (const auto& c : cases) EXPECT_STREQ(VectorTextForIrq(c.irq), c.text) << c.irq;
}

TEST_F(OpenCallerPortTest, BytesBothWaysThenTheCallerHangsUp) {
  ASSERT_EQ(OpenCallerPort(name), kPortOnline);
  SendRaw("hi\xff");
  EXPECT_EQ(fossil.sent, "hi\xff");
  fossil.input = {'a', 0};
  EXPECT_EQ(ReadCallerKey(), 'a');
  EXPECT_EQ(ReadCallerKey(), 0);
  EXPECT_EQ(ReadCallerKey(), 0);  // nothing waiting

  fossil.carrier = false;
  EXPECT_THROW(ReadCallerKey(), platform::ProgramHalt);
  EXPECT_THROW(SendRaw("x"), platform::ProgramHalt);
  // ReadRemoteChar itself never checks.
  EXPECT_EQ(ReadRemoteChar(), 0);
}

TEST_F(OpenCallerPortTest, CloseDeinitialisesOnce) {
  platform::ResetHardware();
  platform::WatchPortWrites(0x20);
  ASSERT_EQ(OpenCallerPort(name), kPortOnline);
  CloseCallerPort();
  // IRQ 3 first while the door runs, whatever the port's IRQ; the power-on order afterwards.
  platform::PortWriteLog writes[4];
  ASSERT_EQ(platform::TakePortWrites(writes, 4), 2);
  EXPECT_EQ(writes[0].value, 0xC2);
  EXPECT_EQ(writes[1].value, 0xC7);
  EXPECT_FALSE(PortIsOpen);
  EXPECT_EQ(CallerPort, nullptr);
  CloseCallerPort();
  EXPECT_EQ(fossil.CallsOf(0x05).size(), 1u);
  // The exit step finds nothing left.
  ports::ClosePortsAtExit();
  EXPECT_EQ(fossil.CallsOf(0x05).size(), 1u);
}

TEST_F(OpenCallerPortTest, MultitaskerKinds) {
  struct Case {
    const char* machine;
    MultitaskerKind kind;
  } cases[] = {{"", kPlainDos},         {"windows", kWindows},
               {"desqview", kDesqview}, {"desqview,windows", kDesqview},
               {"os2,windows", kOs2},   {"os2,desqview", kOs2}};
  const platform::MachineProfile saved = platform::GetMachineProfile();
  for (const auto& c : cases) {
    platform::SetMachineProfile(platform::MachineProfileFrom(c.machine));
    CloseCallerPort();
    ASSERT_EQ(OpenCallerPort(name), kPortOnline) << c.machine;
    EXPECT_EQ(CurrentMultitasker(), c.kind) << c.machine;
    CloseCallerPort();
    EXPECT_EQ(CurrentMultitasker(), kPlainDos) << c.machine;
  }
  platform::SetMachineProfile(saved);
}

}  // namespace
}  // namespace door

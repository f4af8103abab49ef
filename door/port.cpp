#include "door/port.h"

#include "door/caller_info.h"
#include "door/multitasker.h"
#include "door/node_setup.h"
#include "door/text.h"
#include "platform/dos/console.h"
#include "platform/dos/intr.h"
#include "ports/comm_status.h"
#include "ports/port_helpers.h"
#include "ports/port_ops.h"
#include "ports/uart_driver.h"
#include "support/status.h"

namespace door {

ports::PortRecord* CallerPort = nullptr;
bool PortIsOpen = false;
bool UseFossil = false;
transfer::ProtocolRecord* TransferProtocol = nullptr;

namespace {

constexpr uint16_t kBufferSize = 8192;
// Hardware flow control: the sender stops with 6400 bytes waiting and resumes below 1600,
// throttling with RTS and holding on CTS.
constexpr uint16_t kFlowHighWater = 6400;
constexpr uint16_t kFlowLowWater = 1600;
constexpr uint16_t kFlowOptions = 0x000A;
constexpr uint8_t kCallerIrq = 3;

constexpr uint8_t kLightRed = 12;
constexpr uint8_t kLightMagenta = 13;
constexpr uint8_t kWhite = 15;

// Table: IRQ => interrupt vector text (vectors 08h-0Fh on the first controller, 70h-77h on the
// second).
constexpr const char* kVectorTexts[16] = {"8",  "9",  "A",  "B",  "C",  "D",  "E",  "F",
                                          "70", "71", "72", "73", "74", "75", "76", "77"};

int16_t ResultOfStatus(uint16_t status) {
  switch (status) {
    case ports::kCommOk:
      return kPortOnline;
    case ports::kCommBadSize:
      return kPortBadSize;
    case ports::kCommNoMemory:
      return kPortNoMemory;
    case ports::kCommNoUart:
      return kPortNoUart;
    case ports::kCommNoFreeSlot:
      return kPortNoFreeSlot;
    case ports::kCommBadBaud:
      return kPortBadBaud;
    case ports::kCommLineRefused:
      return kPortLineRefused;
    case ports::kCommBadParity:
      return kPortBadParity;
    default:
      return kPortDriverError;
  }
}

// A non-standard UART from the node's setup: the vector follows the IRQ, and the driver's table
// takes base, IRQ and vector for the port.
void ApplyCustomUart(uint8_t port_index) {
  int32_t irq = DecimalValue(CurrentSetup.irq);
  const char* vector = VectorTextForIrq(irq);
  if (*vector != '\0') CurrentSetup.vector = vector;
  ports::SetPortResources(port_index, static_cast<uint16_t>(HexValue(CurrentSetup.uart_base)),
                          static_cast<uint8_t>(irq),
                          static_cast<uint8_t>(HexValue(CurrentSetup.vector)));
}

// The door's settings on an open port; the line's speed and format stay as the BBS left them.
int16_t PreparePort() {
  if (!UseFossil) {
    const uint16_t base = ports::PortBaseAddress(CallerPort);
    if (ports::DetectUartType(base, true) == ports::kUart16550A) ports::SetUartFifo(base, true, 8);
  }
  ports::RaiseIrqPriority(kCallerIrq);
  uint32_t baud = 0;
  uint8_t parity = 0, data_bits = 0, stop_bits = 0;
  ports::GetLineParams(CallerPort, baud, parity, data_bits, stop_bits, true);
  // Closing must leave DTR as it is: the BBS still has the caller.
  ports::ClearPortOptions(CallerPort, ports::kOptionDropLinesAtClose);
  ports::EnableHardwareFlow(CallerPort, kFlowHighWater, kFlowLowWater, kFlowOptions);
  if (UseFossil) {
    ports::ClearPortOptions(CallerPort, ports::kOptionTransmitWait);
    ports::SetPortOptions(CallerPort, ports::kOptionExactRoom);
  } else {
    ports::SetRtsLine(CallerPort, true);
  }
  ports::SetDtrLine(CallerPort, true);
  return ports::CarrierDetected(CallerPort) ? kPortOnline : kPortNoCarrier;
}

}  // namespace

const char* VectorTextForIrq(int32_t irq) {
  if (irq < 0 || irq > 15) return "";
  return kVectorTexts[irq];
}

bool DetectFossil() {
  platform::Registers r;
  r.set_ah(0x04);
  r.bx = 0;
  r.dx = 0x00FF;  // no port: only asks whether a driver is there
  platform::Intr(0x14, r);
  if (r.ax == 0x1954) return true;
  if (!CurrentSetup.force_fossil) return false;
  platform::SetTextColor(kLightRed | platform::kBlink);
  platform::ConsoleWrite("(PROBLEM)");
  platform::SetTextColor(kWhite);
  platform::ConsoleWrite(": Fossil Not Detected");
  platform::ConsoleWriteLine();
  platform::SetTextColor(kLightMagenta);
  platform::ConsoleWrite("> FORCING FOSSIL MODE ACTIVE ANYWAY <");
  platform::ConsoleWriteLine();
  return true;
}

int16_t OpenCallerPort(std::string& player_name) {
  int16_t result = kPortLocal;
  if (Caller.PortText != "KB") {
    TransferProtocol = nullptr;
    CallerPort = nullptr;
    UseFossil = DetectFossil();
    if (UseFossil) {
      ports::SelectFossilDriver();
    } else {
      ports::SelectUartDriver();
    }
    const uint8_t port_index = static_cast<uint8_t>(Caller.PortNumber - 1);  // COM1 is 0
    if (CurrentSetup.custom_uart && !UseFossil) ApplyCustomUart(port_index);
    ports::OpenPort(CallerPort, port_index, kBufferSize, kBufferSize);
    result = ResultOfStatus(support::GetCommStatus());
    if (result == kPortOnline) {
      result = PreparePort();
      player_name = Caller.UserName;
    }
  }
  PortIsOpen = result >= 0;
  DetectMultitasker();
  return result;
}

void CloseCallerPort() {
  if (!PortIsOpen) return;
  ports::RaiseIrqPriority(0);
  if (CallerPort != nullptr) ports::ClosePort(CallerPort);
  PortIsOpen = false;
}

bool CarrierPresent() {
  if (!PortIsOpen) return true;
  return ports::CarrierDetected(CallerPort);
}

bool CallerTransmitReady() {
  return ports::TransmitReady(CallerPort);
}
void CallerWriteByte(uint8_t byte) {
  ports::WriteByte(CallerPort, byte);
}
bool CallerByteAvailable() {
  return ports::ByteAvailable(CallerPort);
}

uint8_t CallerReadByte() {
  uint8_t byte = 0;
  ports::ReadByte(CallerPort, byte);
  return byte;
}

}  // namespace door

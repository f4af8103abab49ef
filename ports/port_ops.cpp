#include "ports/port_ops.h"

#include <new>

#include "platform/dos/runtime.h"
#include "ports/comm_status.h"
#include "ports/uart_driver.h"
#include "support/heap.h"
#include "support/status.h"

namespace ports {
namespace {

void NotBound() {
  support::SetCommStatus(kCommNotBound);
}

// The table before any driver binds: every operation refuses with 8905, so a port layer without
// a driver reports an error instead of pretending to work.
constexpr PortOperations kDefaultEntries = {
    [](PortRecord*&, uint8_t, uint32_t, uint8_t, uint8_t, uint8_t, uint16_t, uint16_t, uint16_t) {
      NotBound();
    },
    [](PortRecord*&, uint8_t, uint16_t, uint16_t) { NotBound(); },
    [](PortRecord*&) { NotBound(); },
    [](PortRecord*, uint32_t, uint8_t, uint8_t, uint8_t) { NotBound(); },
    [](PortRecord*, uint32_t&, uint8_t&, uint8_t&, uint8_t&, bool) { NotBound(); },
    [](PortRecord*, bool, bool) { NotBound(); },
    [](PortRecord*, bool&, bool&) { NotBound(); },
    [](PortRecord*, uint8_t&) { NotBound(); },
    [](PortRecord*, uint8_t&, uint16_t) { NotBound(); },
    [](PortRecord*, uint8_t) { NotBound(); },
    [](PortRecord*) { NotBound(); },
    [](PortRecord*) {
      NotBound();
      return false;
    },
    [](PortRecord*) {
      NotBound();
      return false;
    },
    [](PortRecord*) { NotBound(); },
    [](PortRecord*, bool) { NotBound(); },
    [](PortRecord*, bool) { NotBound(); },
    [](PortRecord*, UartSaveArea&) { NotBound(); },
    [](PortRecord*, UartSaveArea&) { NotBound(); },
    CommonReportError,
    [](PortRecord*) -> uint8_t {
      NotBound();
      return 0;
    },
    [](PortRecord*) -> uint8_t {
      NotBound();
      return 0;
    },
    [](PortRecord*, bool, uint16_t, uint16_t, uint16_t) { NotBound(); },
    [](PortRecord*) -> uint8_t {
      NotBound();
      return 0;
    },
    [](PortRecord*, uint16_t&, uint16_t&, uint16_t&, uint16_t&) { NotBound(); },
    [](PortRecord*, bool, bool) { NotBound(); },
    [](uint8_t, uint16_t, uint8_t, uint8_t) { NotBound(); },
    nullptr,  // no block call: WriteBlock goes byte by byte
};

// The layer sets itself up when it is linked in, before the program's own start-up runs.
struct StartUp {
  StartUp() { InitPorts(); }
};

}  // namespace

PortOperations PortOps = kDefaultEntries;
PortRecord* PortRegistry[kRegistrySize + 1] = {};

void InstallDefaultPortOps() {
  PortOps = kDefaultEntries;
}

void SelectUartDriver() {
  BindUartEntries();
}

void InitPorts() {
  for (auto& entry : PortRegistry) entry = nullptr;
  InstallDefaultPortOps();
  // Registered first, so it runs after every later exit step: by then the door has closed its
  // own port, and this closes whatever is left.
  platform::RemoveExitHandler(ClosePortsAtExit);
  platform::AddExitHandler(ClosePortsAtExit);
  InitUartDriver();
  SelectUartDriver();
  SelectFossilDriver();
}

void ClosePortsAtExit() {
  for (uint8_t index = 1; index <= kRegistrySize; ++index) {
    PortRecord* port = PortRegistry[index];
    if (port == nullptr) continue;
    ClosePortProc close = port->CloseProc;
    if (close != nullptr) close(PortRegistry[index]);
    // A close that failed halfway must not leave the slot pointing at a released record.
    PortRegistry[index] = nullptr;
  }
}

uint8_t TakeRegistryIndex(PortRecord* port, uint8_t first, uint8_t last) {
  for (uint8_t index = first; index <= last && index <= kRegistrySize; ++index) {
    if (PortRegistry[index] == nullptr) {
      PortRegistry[index] = port;
      return index;
    }
  }
  return 0;
}

void ClearRegistryEntry(uint8_t index) {
  if (index >= 1 && index <= kRegistrySize) PortRegistry[index] = nullptr;
}

void DoNothingErrorHook(void*, uint16_t&) {}

bool NeverAbort(PortRecord*) {
  return false;
}

void CommonReportError(PortRecord* port, uint16_t code) {
  support::SetCommStatus(code);
  if (port == nullptr) return;
  if (port->ErrorHook != nullptr && port->ErrorHook != DoNothingErrorHook) {
    port->ErrorHook(port->ErrorHookData, code);
    support::SetCommStatus(code);
  }
  if (port->StripErrorClass) support::SetCommStatus(Condition(support::GetCommStatus()));
}

bool AllocatePortRecord(PortRecord*& port) {
  void* block = nullptr;
  port = nullptr;
  if (!support::TryAllocate(block, static_cast<uint16_t>(sizeof(PortRecord)))) return false;
  port = new (block) PortRecord();
  return true;
}

void ReleasePortRecord(PortRecord*& port) {
  if (port == nullptr) return;
  port->~PortRecord();
  void* block = port;
  support::ReleaseBlock(block, static_cast<uint16_t>(sizeof(PortRecord)));
  port = nullptr;
}

namespace {
StartUp g_start_up;
}  // namespace

}  // namespace ports

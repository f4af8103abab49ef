#include "platform/dos/intr.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/dos/clock.h"

namespace platform {
namespace {

// Read on every interrupt call (the door polls the FOSSIL driver several times a byte): a
// lock-free load rather than a lock.
std::atomic<IntrService> g_services[256] = {};
std::mutex g_intr_mutex;
bool g_profile_loaded = false;
MachineProfile g_profile;

MachineProfile& ProfileLocked() {
  if (!g_profile_loaded) {
    const char* env = std::getenv("FLIPO_MACHINE");
    g_profile = MachineProfileFrom(env ? env : "");
    g_profile_loaded = true;
  }
  return g_profile;
}

void DosService(Registers& r) {
  MachineProfile p = GetMachineProfile();
  if (r.ah() == 0x30) {
    r.ax = static_cast<uint16_t>(p.dos_major | (p.dos_minor << 8));
    r.bx = 0;
    r.cx = 0;
    return;
  }
  if (r.ax == 0x2B01) {
    // Set date with CX:DX = "DESQ": DESQview answers its version, DOS refuses the date (AL=FFh).
    if (p.desqview && r.cx == 0x4445 && r.dx == 0x5351) {
      r.ax = 0x0202;
    } else {
      r.set_al(0xFF);
    }
    return;
  }
  r.set_carry(true);
  r.ax = 1;  // invalid function
}

void MultiplexService(Registers& r) {
  if (r.ax == 0x160A && GetMachineProfile().windows) {
    r.ax = 0;
    r.bx = 0x030A;  // version 3.10
    r.cx = 3;       // enhanced mode
  }
}

void SystemService(Registers& r) {
  if (r.ah() == 0xC0) {
    ConfigurationTable t;
    if (MachineConfiguration(t)) {
      r.set_carry(false);
      r.set_ah(0);
      r.es = 0xF000;
      r.bx = 0xE6F5;
    } else {
      r.set_carry(true);
      r.set_ah(0x86);
    }
    return;
  }
  r.set_carry(true);
  r.set_ah(0x86);
}

void TimeService(Registers& r) {
  if (r.ah() == 0x00) {
    uint32_t ticks = BiosTicks();
    r.cx = static_cast<uint16_t>(ticks >> 16);
    r.dx = static_cast<uint16_t>(ticks & 0xFFFF);
    r.set_al(0);
  }
}

struct Defaults {
  Defaults() {
    g_services[0x21] = DosService;
    g_services[0x2F] = MultiplexService;
    g_services[0x15] = SystemService;
    g_services[0x1A] = TimeService;
  }
};
Defaults g_defaults;

}  // namespace

void Intr(uint8_t vector, Registers& regs) {
  IntrService service = g_services[vector].load(std::memory_order_acquire);
  if (service) service(regs);
  // No service behind the vector: the registers come back unchanged, as from an IRET stub.
}

IntrService SetIntrService(uint8_t vector, IntrService service) {
  return g_services[vector].exchange(service);
}

IntrService GetIntrService(uint8_t vector) {
  return g_services[vector].load(std::memory_order_acquire);
}

MachineProfile GetMachineProfile() {
  std::lock_guard lock(g_intr_mutex);
  return ProfileLocked();
}

void SetMachineProfile(const MachineProfile& profile) {
  std::lock_guard lock(g_intr_mutex);
  g_profile = profile;
  g_profile_loaded = true;
}

MachineProfile MachineProfileFrom(std::string_view text) {
  MachineProfile p;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    std::string word(text.substr(start, end - start));
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (word == "os2") {
      p.dos_major = 20;
      p.dos_minor = 30;
    } else if (word == "windows") {
      p.windows = true;
    } else if (word == "desqview") {
      p.desqview = true;
    } else if (word == "ps2") {
      p.ps2 = true;
    }
    start = end + 1;
  }
  return p;
}

uint8_t MachineModelByte() {
  return GetMachineProfile().ps2 ? 0xF8 : 0xFC;
}

bool MachineConfiguration(ConfigurationTable& table) {
  MachineProfile p = GetMachineProfile();
  // An AT of the later kind answers the call too, with no Micro Channel bit.
  uint8_t bytes[10] = {
      8, 0, MachineModelByte(), 0, 0, static_cast<uint8_t>(p.ps2 ? 0x02 : 0x00), 0, 0, 0, 0};
  for (int i = 0; i < 10; ++i) table.bytes[i] = bytes[i];
  return true;
}

}  // namespace platform

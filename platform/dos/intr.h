// Software interrupts: the door asks DOS, the BIOS and a FOSSIL driver through Intr(n, regs), in
// the register shape those services have. The platform answers 21h (30h version, 2B01h the
// DESQview check), 2Fh (160Ah the Windows check), 15h (C0h the configuration table) and 1Ah (00h
// the tick count) itself; other services (14h, the FOSSIL driver) are installed by the pieces that
// provide them.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

struct Registers {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, bp = 0, ds = 0, es = 0, flags = 0;
  // The far pointer ES:DI of the calls that pass a buffer (FOSSIL block read and write, the
  // driver information block): on this machine it is an ordinary pointer.
  uint8_t* es_di = nullptr;

  uint8_t al() const { return static_cast<uint8_t>(ax & 0xFF); }
  uint8_t ah() const { return static_cast<uint8_t>(ax >> 8); }
  uint8_t bl() const { return static_cast<uint8_t>(bx & 0xFF); }
  uint8_t bh() const { return static_cast<uint8_t>(bx >> 8); }
  uint8_t cl() const { return static_cast<uint8_t>(cx & 0xFF); }
  uint8_t ch() const { return static_cast<uint8_t>(cx >> 8); }
  uint8_t dl() const { return static_cast<uint8_t>(dx & 0xFF); }
  uint8_t dh() const { return static_cast<uint8_t>(dx >> 8); }
  void set_al(uint8_t v) { ax = static_cast<uint16_t>((ax & 0xFF00) | v); }
  void set_ah(uint8_t v) { ax = static_cast<uint16_t>((ax & 0x00FF) | (v << 8)); }
  void set_bl(uint8_t v) { bx = static_cast<uint16_t>((bx & 0xFF00) | v); }
  void set_bh(uint8_t v) { bx = static_cast<uint16_t>((bx & 0x00FF) | (v << 8)); }
  void set_cl(uint8_t v) { cx = static_cast<uint16_t>((cx & 0xFF00) | v); }
  void set_ch(uint8_t v) { cx = static_cast<uint16_t>((cx & 0x00FF) | (v << 8)); }
  void set_dl(uint8_t v) { dx = static_cast<uint16_t>((dx & 0xFF00) | v); }
  void set_dh(uint8_t v) { dx = static_cast<uint16_t>((dx & 0x00FF) | (v << 8)); }
  bool carry() const { return flags & 1; }
  void set_carry(bool on) { flags = static_cast<uint16_t>(on ? (flags | 1) : (flags & ~1u)); }
};

using IntrService = void (*)(Registers& regs);

void Intr(uint8_t vector, Registers& regs);
// Installs a service for a software interrupt; answers the one it replaces (null for none).
IntrService SetIntrService(uint8_t vector, IntrService service);
IntrService GetIntrService(uint8_t vector);

// What kind of machine the platform answers as. Plain DOS on an AT unless FLIPO_MACHINE (a comma
// list of os2, windows, desqview, ps2) or a test says otherwise.
struct MachineProfile {
  uint8_t dos_major = 6;  // 20 and above is an OS/2 DOS box
  uint8_t dos_minor = 22;
  bool windows = false;
  bool desqview = false;
  bool ps2 = false;  // Micro Channel: model byte and configuration table say so
};
MachineProfile GetMachineProfile();
void SetMachineProfile(const MachineProfile& profile);
// Parses a FLIPO_MACHINE text; unknown words are ignored.
MachineProfile MachineProfileFrom(std::string_view text);

// The machine model byte at F000:FFFE (0xFC an AT, 0xF8 a Micro Channel PS/2).
uint8_t MachineModelByte();
// The configuration table interrupt 15h C0h points at: length word, model, submodel, BIOS
// revision, feature bytes 1-5 (feature 1 bit 1: Micro Channel).
struct ConfigurationTable {
  uint8_t bytes[10];
};
bool MachineConfiguration(ConfigurationTable& table);

}  // namespace platform

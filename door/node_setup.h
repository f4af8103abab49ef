// SETUP.DAT: one 203-byte record per node, written by the sysop's setup tool and only read by the
// door. Record n-1 belongs to node n.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace door {

inline constexpr size_t kNodeSetupSize = 203;

struct NodeSetup {
  bool force_fossil = false;  // offset 3
  std::string drop_location;  // offset 5, capacity 79; "n/a": the current directory
  std::string bulletin_dir;   // offset 85, capacity 79; "n/a": the current directory
  bool custom_uart = false;   // offset 175
  std::string uart_base;      // offset 176, capacity 8: hexadecimal, upper case ("3E8")
  std::string irq;            // offset 185, capacity 8: decimal 0-15
  std::string vector;         // offset 194, capacity 8: hexadecimal
  // The bytes the door does not use, kept so a record can be written back unchanged.
  std::array<uint8_t, kNodeSetupSize> raw{};
};

// The node's record as loaded at start-up.
extern NodeSetup CurrentSetup;

// Fills CurrentSetup for `node`: a zero record when SETUP.DAT is missing; a runtime error when the
// file has no such record.
void LoadNodeSetup(int16_t node);
// Reads record `node` - 1 of the SETUP.DAT in the current directory into `setup` without ending
// the program on failure (the bulletin writer's own read); false when it cannot.
[[nodiscard]] bool ReadNodeSetup(int16_t node, NodeSetup& setup);

// The record's exact bytes, and back.
std::array<uint8_t, kNodeSetupSize> EncodeNodeSetup(const NodeSetup& setup);
NodeSetup DecodeNodeSetup(const uint8_t* bytes);

// Hexadecimal text to a number: each character's place in "0123456789ABCDEF" (a character not
// there, lower-case letters included, counts as -1).
int32_t HexValue(const std::string& text);

}  // namespace door

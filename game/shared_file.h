// What the record files of the game have in common: little-endian fields, opening a file that
// every node shares, whole records, and the byte-range locks that keep one node's
// read-modify-write from losing another node's data.
//
// Files are opened read/write with deny-none sharing and closed again within one operation. A
// missing file is something the callers decide about; every other DOS error is a runtime error,
// since going on would either lose what was to be written or act on a record that was not read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos/dos_files.h"

namespace game::shared {

// Little-endian fields.
inline void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutU32(uint8_t* p, uint32_t v) {
  for (int k = 0; k < 4; ++k) p[k] = static_cast<uint8_t>(v >> (8 * k));
}
inline uint16_t GetU16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
// A counted string of `capacity` characters in capacity + 1 bytes; longer text is cut.
void PutCounted(uint8_t* p, size_t capacity, std::string_view text);
// A length byte beyond the capacity (a damaged record) is taken as the capacity.
std::string GetCounted(const uint8_t* p, size_t capacity);

// Opens `name` read/write, deny-none. False when the file does not exist.
bool OpenShared(std::string_view name, platform::DosFile& file);
// Creates `name` empty unless it exists; a file another node has just created is left as it is.
void CreateIfMissing(std::string_view name);
// Opens `name`, creating it empty first when it does not exist.
void OpenOrCreate(std::string_view name, platform::DosFile& file);

uint32_t FileSize(platform::FileHandle handle);
// How many whole records the file holds; a cut-off record at its end does not count.
uint32_t WholeRecords(platform::FileHandle handle, uint32_t record_size);
void SeekTo(platform::FileHandle handle, uint32_t offset);
// Reads `count` bytes at `offset`; false when the file ends before them.
bool ReadAt(platform::FileHandle handle, uint32_t offset, void* buffer, size_t count);
void WriteAt(platform::FileHandle handle, uint32_t offset, const void* buffer, size_t count);

// Locks a byte range, waiting for another node's short operation to finish. A lock that cannot
// be had within the platform's wait is a runtime error (33): the other node has hung.
void LockRange(platform::RangeLock& lock, platform::FileHandle handle, uint32_t offset,
               uint32_t length);

// Lock ranges that stand for something other than a record lie past any record a file can hold
// (65,536 records of at most 263 bytes stay below 17 MB).
// Player mailboxes take kGuardBase + n, presences kGuardBase + 0x10000 + n (game/presence.h).
inline constexpr uint32_t kGuardBase = 0x40000000;

}  // namespace game::shared

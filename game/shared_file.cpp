#include "game/shared_file.h"

#include <algorithm>

#include "platform/dos/runtime.h"

namespace game::shared {

using platform::DosFile;
using platform::FileHandle;

void PutCounted(uint8_t* p, size_t capacity, std::string_view text) {
  size_t length = std::min(text.size(), capacity);
  p[0] = static_cast<uint8_t>(length);
  std::copy_n(text.data(), length, p + 1);
  std::fill(p + 1 + length, p + 1 + capacity, uint8_t{0});
}

std::string GetCounted(const uint8_t* p, size_t capacity) {
  size_t length = std::min<size_t>(p[0], capacity);
  return std::string(reinterpret_cast<const char*>(p + 1), length);
}

namespace {
bool IsMissing(uint16_t code) {
  return code == platform::kDosFileNotFound || code == platform::kDosPathNotFound;
}
}  // namespace

bool OpenShared(std::string_view name, DosFile& file) {
  uint16_t err = platform::DosOpen(name, platform::kOpenReadWriteShared, *file.out());
  if (IsMissing(err)) return false;
  platform::CheckIo(err);
  return true;
}

void CreateIfMissing(std::string_view name) {
  // Never DosCreate: between another node's existence test and its create, this node may have
  // written the first record, and a truncating create would wipe it.
  DosFile file;
  uint16_t err = platform::DosCreateNew(name, 0, *file.out());
  if (err == platform::kDosFileExists) return;
  platform::CheckIo(err);
}

void OpenOrCreate(std::string_view name, DosFile& file) {
  if (OpenShared(name, file)) return;
  CreateIfMissing(name);
  if (!OpenShared(name, file)) platform::RunError(platform::kDosFileNotFound);
}

uint32_t FileSize(FileHandle handle) {
  uint32_t size = 0;
  platform::CheckIo(platform::DosFileSize(handle, size));
  return size;
}

uint32_t WholeRecords(FileHandle handle, uint32_t record_size) {
  return FileSize(handle) / record_size;
}

void SeekTo(FileHandle handle, uint32_t offset) {
  uint32_t position = 0;
  platform::CheckIo(
      platform::DosSeek(handle, static_cast<int32_t>(offset), platform::SeekFrom::Start, position));
}

bool ReadAt(FileHandle handle, uint32_t offset, void* buffer, size_t count) {
  SeekTo(handle, offset);
  size_t done = 0;
  platform::CheckIo(platform::DosRead(handle, buffer, count, done));
  return done == count;
}

void WriteAt(FileHandle handle, uint32_t offset, const void* buffer, size_t count) {
  uint32_t size = FileSize(handle);
  SeekTo(handle, offset);
  size_t done = 0;
  uint16_t err = platform::DosWrite(handle, buffer, count, done);
  if (err == platform::kDosOk && done == count) return;
  // A record the disk took only in part is taken off the end again: the file keeps whole records
  // only, as it had before. The caller holds the lock that makes the end its own.
  if (offset + done > size) {
    uint32_t position = 0;
    if (platform::DosSeek(handle, static_cast<int32_t>(size), platform::SeekFrom::Start,
                          position) == platform::kDosOk)
      (void)platform::DosTruncateHere(handle);
  }
  platform::CheckIo(err);
  platform::RunError(platform::kDiskFull);
}

void LockRange(platform::RangeLock& lock, FileHandle handle, uint32_t offset, uint32_t length) {
  platform::CheckIo(lock.Lock(handle, offset, length));
}

}  // namespace game::shared

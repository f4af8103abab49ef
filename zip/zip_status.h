// The archiver's status word: the result of the last archiver operation, 0 on success. Callers
// read it after CreateArchive and after BuildArchive.
#pragma once

#include <cstdint>

namespace zip {

inline constexpr uint16_t kZipOk = 0;
// A name or mask in the list matched no file.
inline constexpr uint16_t kZipNoMatch = 2;
// Not enough memory for the buffers, the tables, a list entry or a central entry.
inline constexpr uint16_t kZipNoMemory = 8;
// A write stored fewer bytes than asked: the disk is full.
inline constexpr uint16_t kZipDiskFull = 101;
// The progress hook asked to stop.
inline constexpr uint16_t kZipAborted = 2926;
// CreateArchive found a file of the archive's name already there.
inline constexpr uint16_t kZipArchiveExists = 9963;
// Any other value is the DOS error of a failed create, open, rename, seek, read or write.

[[nodiscard]] uint16_t ZipStatus();

}  // namespace zip

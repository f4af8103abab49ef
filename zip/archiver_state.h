// The archiver's state, shared by the archive writer, the compressor and the block encoder. One
// archive is built at a time, by one caller, so the state is one global record.
// Private to zip/.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dos/dos_files.h"
#include "zip/archive.h"

namespace zip::detail {

inline constexpr uint16_t kOutputBufferSize = 8193;
inline constexpr uint16_t kInputBufferSize = 4096;

inline constexpr uint16_t kMethodStored = 0;
inline constexpr uint16_t kMethodDeflated = 8;

struct ArchiverState {
  std::string archive_name;  // as given to CreateArchive, ".ZIP" added when it had no extension
  platform::FileHandle output_file = platform::kNoHandle;  // the archive being written
  platform::FileHandle archive_file =
      platform::kNoHandle;                                // the old archive, then the finished one
  platform::FileHandle input_file = platform::kNoHandle;  // the file being added
  uint16_t status = 0;
  uint16_t method = kMethodDeflated;
  uint16_t entry_flags = 0;
  uint8_t level = 5;
  int32_t compressed_size = 0;
  int32_t input_size = 0;
  // Bytes of the current file actually read; the entry records this, not the size seen at open,
  // so a file that changes while it is packed still gets a header that matches its data.
  int32_t bytes_consumed = 0;
  uint32_t crc = 0xFFFFFFFFu;  // running register, complemented when the entry is completed
  uint8_t text_flag = 0;
  ZipProgressHook progress_hook = nullptr;
  ZipFileHook file_hook = nullptr;
  uint8_t* input_buffer = nullptr;   // kInputBufferSize bytes, for the stored method
  uint8_t* output_buffer = nullptr;  // kOutputBufferSize bytes, for the bit writer
};

extern ArchiverState g_archiver;

inline void SetStatus(uint16_t code) {
  g_archiver.status = code;
}
inline bool Failed() {
  return g_archiver.status != 0;
}

// The CRC-32 of ZIP, eight bytes a step; the register is preset and complemented by the caller.
uint32_t UpdateCrc(uint32_t crc, const uint8_t* data, size_t length);

}  // namespace zip::detail

// The deflate compressor: LZ77 over a 16 KB window with hash chains and lazy matching, feeding
// the block encoder. The levels 1 to 9 trade speed for size; the archive writer uses level 5.
#pragma once

#include <cstdint>

#include "platform/dos/dos_files.h"

namespace zip {

struct DeflateResult {
  uint16_t status = 0;    // ZipStatus of the run
  int32_t length = 0;     // bytes of the raw deflate stream written
  uint16_t flags = 0;     // general purpose bit flags of the level (2 best, 4 fast)
  uint8_t text_flag = 0;  // 1 when the first block looked like text
  uint32_t crc = 0;       // CRC-32 of the bytes read
  int32_t bytes_read = 0;
};

// Deflates what is left of `input` into one raw deflate stream written at the current position
// of `output`, with the compressor and the buffers the archive writer uses. For callers that want
// a bare stream (tools, benchmarks, tests); the progress hook installed with SetProgressHook is
// called as for an archive entry.
DeflateResult DeflateHandle(platform::FileHandle input, platform::FileHandle output, uint8_t level);

// Bytes of tables and buffers one file's compression holds, the output buffer included.
uint32_t DeflateWorkingSetBytes();

namespace detail {
// Compresses the archiver's input file into its output file at `level` (any level outside 1..9
// is 5). Sets the method, the entry flags, the CRC, the text flag and on failure the status.
// Answers the length of the stream written.
int32_t DeflateFile(uint8_t level);
}  // namespace detail

}  // namespace zip

// The deflate block encoder: keeps the literals and matches of the current block in three compact
// buffers, and when the block ends writes it as a stored, fixed-Huffman or dynamic-Huffman block
// (RFC 1951), whichever is smallest, through the bit writer into the archiver's output buffer.
// It also judges, from the first block of each file, whether the file is text.
// Private to zip/; the tables are allocated per file by the compressor.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zip/archiver_state.h"

namespace zip::detail {

// Tunables of the format and of the buffers.
inline constexpr int kLengthCodes = 29;
inline constexpr int kLiterals = 256;
inline constexpr int kEndBlock = 256;
inline constexpr int kLiteralCodes = kLiterals + 1 + kLengthCodes;  // 286
inline constexpr int kDistanceCodes = 30;
inline constexpr int kBitLengthCodes = 19;
inline constexpr int kHeapSize = 2 * kLiteralCodes + 1;  // 573
inline constexpr int kMaxBits = 15;
inline constexpr int kMaxBitLengthBits = 7;
// A block ends when the symbol buffer holds this many symbols, or the distance buffer is full.
inline constexpr uint16_t kLiteralBufferSize = 16384;
inline constexpr uint16_t kDistanceBufferSize = 16384;
inline constexpr uint16_t kFlagBufferSize = kLiteralBufferSize / 8;

struct TreeNode {
  uint16_t freq;  // the frequency while the tree is built, then the code
  uint16_t len;   // the parent while the tree is built, then the code length
};
static_assert(sizeof(TreeNode) == 4);

struct TreeDescriptor {
  TreeNode* dyn_tree = nullptr;
  const TreeNode* static_tree = nullptr;  // none for the bit-length alphabet
  const uint8_t* extra_bits = nullptr;
  int extra_base = 0;  // first symbol with extra bits
  int elems = 0;       // leaves of the alphabet
  int max_length = 0;  // longest code allowed
  int max_code = -1;   // largest symbol used in the current block
};

enum class FileType : uint8_t { Unknown, Binary, Text };

// The bit writer packs codes least significant bit first. Bits gather in a 64-bit register and
// leave it four bytes at a time; the bytes are the same as a 16-bit writer would give.
struct BitWriter {
  uint64_t bits = 0;
  unsigned count = 0;    // valid bits in `bits`, below 32 between calls
  uint16_t fill = 0;     // bytes in the output buffer
  uint32_t written = 0;  // bytes handed to the archive for the current stream
};

struct BlockEncoder {
  // Tables, each its own heap block.
  uint8_t* literal_buffer = nullptr;    // literal byte, or match length - 3
  uint16_t* distance_buffer = nullptr;  // match distance - 1
  uint8_t* flag_buffer = nullptr;       // one bit per symbol, 1 = match
  TreeNode* dyn_ltree = nullptr;
  TreeNode* dyn_dtree = nullptr;
  TreeNode* bl_tree = nullptr;
  TreeNode* static_ltree = nullptr;
  TreeNode* static_dtree = nullptr;
  uint16_t* heap = nullptr;
  uint8_t* depth = nullptr;
  uint16_t* bl_count = nullptr;
  uint8_t* length_code = nullptr;   // match length - 3 => length code
  uint16_t* base_length = nullptr;  // length code => first length - 3
  uint8_t* dist_code = nullptr;     // distance - 1 (below 256), then 256 + (distance - 1) / 128
  uint16_t* base_dist = nullptr;    // distance code => first distance - 1

  // The current block.
  uint16_t last_lit = 0;
  uint16_t last_dist = 0;
  uint16_t last_flags = 0;
  uint8_t flags = 0;            // match bits of the symbols since the last multiple of eight
  uint32_t opt_len = 0;         // bits as a dynamic block, its tree description included
  uint32_t static_len = 0;      // bits as a fixed block
  uint32_t compressed_len = 0;  // bits of the stream so far

  int heap_len = 0;
  int heap_max = 0;
  TreeDescriptor l_desc;
  TreeDescriptor d_desc;
  TreeDescriptor bl_desc;

  uint8_t level = 5;
  FileType file_type = FileType::Unknown;
  BitWriter out;
};

extern BlockEncoder g_encoder;

// Table: length code => extra bits.
inline constexpr uint8_t kExtraLengthBits[kLengthCodes] = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Table: distance code => extra bits.
inline constexpr uint8_t kExtraDistanceBits[kDistanceCodes] = {
    0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// Table: bit-length code => extra bits.
inline constexpr uint8_t kExtraBitLengthBits[kBitLengthCodes] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                                 0, 0, 0, 0, 0, 0, 2, 3, 7};
// The order in which the bit-length code lengths are sent.
inline constexpr uint8_t kBitLengthOrder[kBitLengthCodes] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                             11, 4,  12, 3, 13, 2, 14, 1, 15};

// Allocates and zero-fills the encoder's tables; false (nothing kept) when memory is short.
[[nodiscard]] bool AllocateEncoderTables();
void ReleaseEncoderTables();
// Holds the encoder's tables for one file: released when the holder goes, however the file's
// build ends.
class EncoderTablesHeld {
 public:
  EncoderTablesHeld() = default;
  EncoderTablesHeld(const EncoderTablesHeld&) = delete;
  EncoderTablesHeld& operator=(const EncoderTablesHeld&) = delete;
  ~EncoderTablesHeld() {
    if (held_) ReleaseEncoderTables();
  }
  [[nodiscard]] bool Allocate() { return held_ = AllocateEncoderTables(); }

 private:
  bool held_ = false;
};
// Bytes the encoder's tables take.
size_t EncoderTableBytes();

// Starts a stream: fills the code tables and the fixed trees, starts a block.
void InitEncoder(uint8_t level);

// Distance code of a match distance - 1.
inline unsigned DistanceCode(unsigned dist) {
  return dist < 256 ? g_encoder.dist_code[dist] : g_encoder.dist_code[256 + (dist >> 7)];
}

// Every 4096 symbols: true when the block should end early because it is mostly literals and
// already compresses to less than half, so that the next block gets codes fitted to what follows.
[[nodiscard]] bool WorthEndingEarly(int32_t block_input_length);

// Keeps one symbol: a literal when `distance` is 0, else a match of `distance` and length
// `value` + 3. `block_input_length` is the count of input bytes the block covers so far. True
// when the block should end now.
//
// The fields are read into locals before the buffers are written: a store through a byte pointer
// may alias any of them, and would make the compiler read every one again.
inline bool RecordSymbol(unsigned distance, unsigned value, int32_t block_input_length) {
  BlockEncoder& e = g_encoder;
  const unsigned index = e.last_lit;
  uint8_t* const literals = e.literal_buffer;
  TreeNode* const ltree = e.dyn_ltree;
  unsigned flags = e.flags;
  unsigned dist_count = e.last_dist;
  if (distance == 0) {
    ltree[value].freq++;
  } else {
    --distance;
    uint16_t* const distances = e.distance_buffer;
    TreeNode* const dtree = e.dyn_dtree;
    const unsigned length_slot = e.length_code[value] + kLiterals + 1;
    const unsigned dist_slot = DistanceCode(distance);
    flags |= 1u << (index & 7);
    distances[dist_count++] = static_cast<uint16_t>(distance);
    ltree[length_slot].freq++;
    dtree[dist_slot].freq++;
    e.last_dist = static_cast<uint16_t>(dist_count);
  }
  const unsigned count = index + 1;
  e.last_lit = static_cast<uint16_t>(count);
  if ((count & 7) == 0) {
    e.flag_buffer[index >> 3] = static_cast<uint8_t>(flags);
    e.last_flags = static_cast<uint16_t>(count >> 3);
    flags = 0;
  }
  e.flags = static_cast<uint8_t>(flags);
  literals[index] = static_cast<uint8_t>(value);
  if ((count & 0xFFF) == 0 && WorthEndingEarly(block_input_length)) return true;
  return count == kLiteralBufferSize - 1u || dist_count == kDistanceBufferSize;
}

// RecordSymbol for a literal, the commonest symbol, with only the work a literal needs. The
// distance buffer never fills on a literal: it holds at most one entry per symbol, and the
// symbol buffer ends the block first.
inline bool RecordLiteral(unsigned value, int32_t block_input_length) {
  BlockEncoder& e = g_encoder;
  const unsigned index = e.last_lit;
  uint8_t* const literals = e.literal_buffer;
  e.dyn_ltree[value].freq++;
  const unsigned count = index + 1;
  e.last_lit = static_cast<uint16_t>(count);
  if ((count & 7) == 0) {
    const uint8_t flags = e.flags;
    e.last_flags = static_cast<uint16_t>(count >> 3);
    e.flags = 0;
    e.flag_buffer[index >> 3] = flags;
  }
  literals[index] = static_cast<uint8_t>(value);
  if ((count & 0xFFF) != 0 && count != kLiteralBufferSize - 1u) return false;
  return count == kLiteralBufferSize - 1u || WorthEndingEarly(block_input_length);
}

// Ends the block: `bytes` are the block's input (null when they are no longer in the window),
// `length` their count. The last block is padded to a byte and everything is written out.
// Answers the length of the stream so far in bytes.
int32_t CloseBlock(const uint8_t* bytes, int32_t length, bool last);

// Code building, one step each (used by CloseBlock; open for tests).
// Builds the Huffman tree of one alphabet from the frequencies in its dynamic tree: lengths
// limited to the alphabet's maximum, then the codes. Adds to the block's optimal and fixed
// lengths.
void BuildTree(TreeDescriptor& desc);
// Describes the two trees with the bit-length alphabet and builds its tree; answers the index,
// in sending order, of the last bit-length code that is used (at least 3).
int BuildBitLengthTree();
// Clears the counts for a new block.
void InitBlock();

}  // namespace zip::detail

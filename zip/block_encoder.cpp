#include "zip/block_encoder.h"

#include <bit>
#include <cstring>

#include "support/heap.h"

namespace zip::detail {

BlockEncoder g_encoder;

namespace {

constexpr int kRepeat3To6 = 16;    // repeat the previous length 3-6 times (2 extra bits)
constexpr int kZeros3To10 = 17;    // 3-10 zero lengths (3 extra bits)
constexpr int kZeros11To138 = 18;  // 11-138 zero lengths (7 extra bits)
constexpr int kStoredBlock = 0;
constexpr int kFixedBlock = 1;
constexpr int kDynamicBlock = 2;
constexpr int kFixedLiteralCodes = 288;

struct TableBlock {
  void** pointer;
  uint16_t size;
};

// Every table with its size; all are allocated and released together.
constexpr size_t kTableCount = 15;
void TableList(TableBlock (&tables)[kTableCount]) {
  BlockEncoder& e = g_encoder;
  tables[0] = {reinterpret_cast<void**>(&e.literal_buffer), kLiteralBufferSize};
  tables[1] = {reinterpret_cast<void**>(&e.distance_buffer), kDistanceBufferSize * 2};
  tables[2] = {reinterpret_cast<void**>(&e.flag_buffer), kFlagBufferSize};
  tables[3] = {reinterpret_cast<void**>(&e.dyn_ltree), kHeapSize * sizeof(TreeNode)};
  tables[4] = {reinterpret_cast<void**>(&e.dyn_dtree), (2 * kDistanceCodes + 1) * sizeof(TreeNode)};
  tables[5] = {reinterpret_cast<void**>(&e.bl_tree), (2 * kBitLengthCodes + 1) * sizeof(TreeNode)};
  tables[6] = {reinterpret_cast<void**>(&e.static_ltree), kFixedLiteralCodes * sizeof(TreeNode)};
  tables[7] = {reinterpret_cast<void**>(&e.static_dtree), kDistanceCodes * sizeof(TreeNode)};
  tables[8] = {reinterpret_cast<void**>(&e.heap), kHeapSize * 2};
  tables[9] = {reinterpret_cast<void**>(&e.depth), kHeapSize};
  tables[10] = {reinterpret_cast<void**>(&e.bl_count), (kMaxBits + 1) * 2};
  tables[11] = {reinterpret_cast<void**>(&e.length_code), 256};
  tables[12] = {reinterpret_cast<void**>(&e.base_length), kLengthCodes * 2};
  tables[13] = {reinterpret_cast<void**>(&e.dist_code), 512};
  tables[14] = {reinterpret_cast<void**>(&e.base_dist), kDistanceCodes * 2};
}

// ---- Bit writer -------------------------------------------------------------------------------

// Hands the output buffer to the archive. Once the status is set nothing more is written.
void WriteOutputBuffer() {
  BitWriter& w = g_encoder.out;
  uint16_t count = w.fill;
  w.fill = 0;
  if (count == 0 || Failed()) return;
  size_t done = 0;
  uint16_t err = platform::DosWrite(g_archiver.output_file, g_archiver.output_buffer, count, done);
  w.written += static_cast<uint32_t>(done);
  if (err != 0) {
    SetStatus(err);
  } else if (done < count) {
    SetStatus(kZipDiskFull);
  }
}

inline void StoreLittle32(uint8_t* p, uint32_t value) {
  if constexpr (std::endian::native != std::endian::little) value = __builtin_bswap32(value);
  std::memcpy(p, &value, 4);
}

inline void EmitBytes(uint64_t value, unsigned count) {
  BitWriter& w = g_encoder.out;
  if (w.fill + count > kOutputBufferSize) WriteOutputBuffer();
  uint8_t* p = g_archiver.output_buffer + w.fill;
  for (unsigned i = 0; i < count; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
  w.fill = static_cast<uint16_t>(w.fill + count);
}

inline void PutBits(uint32_t value, unsigned length) {
  BitWriter& w = g_encoder.out;
  w.bits |= static_cast<uint64_t>(value) << w.count;
  w.count += length;
  if (w.count >= 32) {
    if (w.fill + 4 > kOutputBufferSize) WriteOutputBuffer();
    StoreLittle32(g_archiver.output_buffer + w.fill, static_cast<uint32_t>(w.bits));
    w.fill = static_cast<uint16_t>(w.fill + 4);
    w.bits >>= 32;
    w.count -= 32;
  }
}

inline void PutCode(unsigned symbol, const TreeNode* tree) {
  PutBits(tree[symbol].freq, tree[symbol].len);
}

// Pads to a byte boundary and writes everything out.
void AlignOutput() {
  BitWriter& w = g_encoder.out;
  if (w.count > 0) EmitBytes(w.bits, (w.count + 7) / 8);
  w.bits = 0;
  w.count = 0;
  WriteOutputBuffer();
}

// A stored block's LEN, its complement and the bytes themselves, after the 3 header bits.
void WriteStoredBlock(const uint8_t* bytes, uint16_t length) {
  AlignOutput();
  uint32_t header = length | (static_cast<uint32_t>(static_cast<uint16_t>(~length)) << 16);
  EmitBytes(header, 4);
  WriteOutputBuffer();
  if (Failed() || length == 0) return;
  size_t done = 0;
  uint16_t err = platform::DosWrite(g_archiver.output_file, bytes, length, done);
  g_encoder.out.written += static_cast<uint32_t>(done);
  if (err != 0) {
    SetStatus(err);
  } else if (done < length) {
    SetStatus(kZipDiskFull);
  }
}

// ---- Code building ----------------------------------------------------------------------------

unsigned ReverseBits(unsigned code, int length) {
  unsigned result = 0;
  for (int i = 0; i < length; ++i) {
    result = (result << 1) | (code & 1);
    code >>= 1;
  }
  return result;
}

// Canonical codes from the lengths and the count of codes per length, bit-reversed for output.
void GenerateCodes(TreeNode* tree, int max_code, const uint16_t* bl_count) {
  uint16_t next_code[kMaxBits + 1];
  unsigned code = 0;
  next_code[0] = 0;
  for (int bits = 1; bits <= kMaxBits; ++bits) {
    code = (code + bl_count[bits - 1]) << 1;
    next_code[bits] = static_cast<uint16_t>(code);
  }
  for (int n = 0; n <= max_code; ++n) {
    int length = tree[n].len;
    if (length == 0) continue;
    tree[n].freq = static_cast<uint16_t>(ReverseBits(next_code[length]++, length));
  }
}

// Node n sorts before m by frequency, then by depth, so that equal weights give shallow trees.
// Frequencies fit 16 bits and depths 8, so the two compare as one key: frequency * 256 + depth.
inline uint32_t SortKey(const TreeNode* tree, int n, const uint8_t* depth) {
  return static_cast<uint32_t>(tree[n].freq) << 8 | depth[n];
}

// Restores the heap below k. On equal keys the right child is taken and the sifted node stays,
// as the trees' shapes depend on it. The choice of child is made without a branch: it goes
// either way about as often.
void SiftDown(TreeNode* tree, int k) {
  BlockEncoder& e = g_encoder;
  uint16_t* const heap = e.heap;
  const uint8_t* const depth = e.depth;
  const int heap_len = e.heap_len;
  const int v = heap[k];
  const uint32_t v_key = SortKey(tree, v, depth);
  int j = k << 1;
  while (j <= heap_len) {
    uint32_t j_key = SortKey(tree, heap[j], depth);
    if (j < heap_len) {
      const uint32_t right_key = SortKey(tree, heap[j + 1], depth);
      const bool right = right_key <= j_key;
      j += right ? 1 : 0;
      j_key = right ? right_key : j_key;
    }
    if (v_key <= j_key) break;
    heap[k] = heap[j];
    k = j;
    j <<= 1;
  }
  heap[k] = static_cast<uint16_t>(v);
}

// Lengths from the tree, limited to the alphabet's maximum; adds the block's costs.
void GenerateLengths(TreeDescriptor& desc) {
  BlockEncoder& e = g_encoder;
  TreeNode* tree = desc.dyn_tree;
  const TreeNode* stree = desc.static_tree;
  const int max_length = desc.max_length;
  for (int bits = 0; bits <= kMaxBits; ++bits) e.bl_count[bits] = 0;

  tree[e.heap[e.heap_max]].len = 0;  // the root
  int overflow = 0;
  int h;
  for (h = e.heap_max + 1; h < kHeapSize; ++h) {
    int n = e.heap[h];
    int bits = tree[tree[n].len].len + 1;
    if (bits > max_length) {
      bits = max_length;
      ++overflow;
    }
    tree[n].len = static_cast<uint16_t>(bits);
    if (n > desc.max_code) continue;  // an inner node
    e.bl_count[bits]++;
    int xbits = n >= desc.extra_base ? desc.extra_bits[n - desc.extra_base] : 0;
    uint32_t f = tree[n].freq;
    e.opt_len += f * static_cast<uint32_t>(bits + xbits);
    if (stree) e.static_len += f * static_cast<uint32_t>(stree[n].len + xbits);
  }
  if (overflow == 0) return;

  // Move leaves from too deep down to the deepest level that still has room: each step takes one
  // leaf of length `bits` one level deeper, with an overflowing leaf as its new sibling.
  do {
    int bits = max_length - 1;
    while (e.bl_count[bits] == 0) --bits;
    e.bl_count[bits]--;
    e.bl_count[bits + 1] = static_cast<uint16_t>(e.bl_count[bits + 1] + 2);
    e.bl_count[max_length]--;
    overflow -= 2;
  } while (overflow > 0);

  // Hand the lengths out again, longest first, to the leaves in the order the tree left them.
  for (int bits = max_length; bits != 0; --bits) {
    int n = e.bl_count[bits];
    while (n != 0) {
      int m = e.heap[--h];
      if (m > desc.max_code) continue;
      if (tree[m].len != bits) {
        e.opt_len += static_cast<uint32_t>((bits - static_cast<int>(tree[m].len)) *
                                           static_cast<int>(tree[m].freq));
        tree[m].len = static_cast<uint16_t>(bits);
      }
      --n;
    }
  }
}

// Counts (or, with `send`, sends) the runs of lengths of one tree in the bit-length alphabet.
template <bool kSend>
void WalkLengthRuns(TreeNode* tree, int max_code) {
  TreeNode* bl_tree = g_encoder.bl_tree;
  int prevlen = -1;
  int nextlen = tree[0].len;
  int count = 0;
  int max_count = 7;
  int min_count = 4;
  if (nextlen == 0) {
    max_count = 138;
    min_count = 3;
  }
  if (!kSend) tree[max_code + 1].len = 0xFFFF;  // guard
  for (int n = 0; n <= max_code; ++n) {
    int curlen = nextlen;
    nextlen = tree[n + 1].len;
    if (++count < max_count && curlen == nextlen) continue;
    if (count < min_count) {
      if (kSend) {
        do PutCode(curlen, bl_tree);
        while (--count != 0);
      } else {
        bl_tree[curlen].freq = static_cast<uint16_t>(bl_tree[curlen].freq + count);
      }
    } else if (curlen != 0) {
      if (curlen != prevlen) {
        if (kSend) {
          PutCode(curlen, bl_tree);
          --count;
        } else {
          bl_tree[curlen].freq++;
        }
      }
      if (kSend) {
        PutCode(kRepeat3To6, bl_tree);
        PutBits(count - 3, 2);
      } else {
        bl_tree[kRepeat3To6].freq++;
      }
    } else if (count <= 10) {
      if (kSend) {
        PutCode(kZeros3To10, bl_tree);
        PutBits(count - 3, 3);
      } else {
        bl_tree[kZeros3To10].freq++;
      }
    } else {
      if (kSend) {
        PutCode(kZeros11To138, bl_tree);
        PutBits(count - 11, 7);
      } else {
        bl_tree[kZeros11To138].freq++;
      }
    }
    count = 0;
    prevlen = curlen;
    if (nextlen == 0) {
      max_count = 138;
      min_count = 3;
    } else if (curlen == nextlen) {
      max_count = 6;
      min_count = 3;
    } else {
      max_count = 7;
      min_count = 4;
    }
  }
}

void SendAllTrees(int lcodes, int dcodes, int blcodes) {
  BlockEncoder& e = g_encoder;
  PutBits(lcodes - 257, 5);
  PutBits(dcodes - 1, 5);
  PutBits(blcodes - 4, 4);
  for (int rank = 0; rank < blcodes; ++rank) PutBits(e.bl_tree[kBitLengthOrder[rank]].len, 3);
  WalkLengthRuns<true>(e.dyn_ltree, lcodes - 1);
  WalkLengthRuns<true>(e.dyn_dtree, dcodes - 1);
}

// The symbols of the block through their codes. The bit register, its count and the buffer fill
// are kept in locals for the whole block and written back at the end: through the shared writer
// every code would reload and store them, since the output buffer is written through a byte
// pointer. The buffer is handed on at the same points as PutBits would.
void CompressSymbols(const TreeNode* ltree, const TreeNode* dtree) {
  BlockEncoder& e = g_encoder;
  BitWriter& w = e.out;
  uint64_t bits = w.bits;
  unsigned count = w.count;
  unsigned fill = w.fill;
  bool failed = Failed();
  uint8_t* const buffer = g_archiver.output_buffer;
  const uint8_t* const literals = e.literal_buffer;
  const uint16_t* const distances = e.distance_buffer;
  const uint8_t* const flag_bytes = e.flag_buffer;
  const uint8_t* const length_code = e.length_code;
  const uint16_t* const base_length = e.base_length;
  const uint16_t* const base_dist = e.base_dist;
  const uint8_t* const dist_code = e.dist_code;
  auto put = [&](uint32_t value, unsigned length) {
    bits |= static_cast<uint64_t>(value) << count;
    count += length;
    if (count >= 32) {
      if (fill + 4 > kOutputBufferSize) {
        w.fill = static_cast<uint16_t>(fill);
        WriteOutputBuffer();
        fill = w.fill;
        failed = Failed();
      }
      StoreLittle32(buffer + fill, static_cast<uint32_t>(bits));
      fill += 4;
      bits >>= 32;
      count -= 32;
    }
  };

  unsigned lx = 0;
  unsigned dx = 0;
  unsigned flag = 0;
  const unsigned last_lit = e.last_lit;
  while (lx < last_lit) {
    if ((lx & 7) == 0) {
      if (failed) break;
      flag = flag_bytes[lx >> 3];
    }
    unsigned lc = literals[lx++];
    if ((flag & 1) == 0) {
      put(ltree[lc].freq, ltree[lc].len);
    } else {
      unsigned code = length_code[lc];
      const TreeNode& length_node = ltree[code + kLiterals + 1];
      // Code and extra bits in one call (at most 15 + 5 and 15 + 13 bits). Length 258 has no
      // extra bits, and its code's first length is not kept, so its value is left out.
      unsigned extra = kExtraLengthBits[code];
      uint32_t extra_value = extra != 0 ? (lc - base_length[code]) << length_node.len : 0;
      put(length_node.freq | extra_value, length_node.len + extra);
      unsigned dist = distances[dx++];
      code = dist < 256 ? dist_code[dist] : dist_code[256 + (dist >> 7)];
      const TreeNode& dist_node = dtree[code];
      extra = kExtraDistanceBits[code];
      extra_value = extra != 0 ? (dist - base_dist[code]) << dist_node.len : 0;
      put(dist_node.freq | extra_value, dist_node.len + extra);
    }
    flag >>= 1;
  }
  if (lx == last_lit) put(ltree[kEndBlock].freq, ltree[kEndBlock].len);
  w.bits = bits;
  w.count = count;
  w.fill = static_cast<uint16_t>(fill);
}

void DecideFileType() {
  const TreeNode* tree = g_encoder.dyn_ltree;
  uint32_t binary = 0;
  uint32_t text = 0;
  int n = 0;
  while (n < 7) binary += tree[n++].freq;
  while (n < 128) text += tree[n++].freq;
  while (n < kLiterals) binary += tree[n++].freq;
  g_encoder.file_type = binary > (text >> 2) ? FileType::Binary : FileType::Text;
  g_archiver.text_flag = g_encoder.file_type == FileType::Text ? 1 : 0;
}

}  // namespace

bool AllocateEncoderTables() {
  TableBlock tables[kTableCount];
  TableList(tables);
  for (size_t i = 0; i < kTableCount; ++i) {
    if (!support::TryAllocate(*tables[i].pointer, tables[i].size)) {
      ReleaseEncoderTables();
      return false;
    }
    std::memset(*tables[i].pointer, 0, tables[i].size);
  }
  return true;
}

void ReleaseEncoderTables() {
  TableBlock tables[kTableCount];
  TableList(tables);
  for (size_t i = 0; i < kTableCount; ++i)
    support::ReleaseBlock(*tables[i].pointer, tables[i].size);
}

size_t EncoderTableBytes() {
  TableBlock tables[kTableCount];
  TableList(tables);
  size_t total = 0;
  for (const TableBlock& t : tables) total += t.size;
  return total;
}

bool WorthEndingEarly(int32_t block_input_length) {
  const BlockEncoder& e = g_encoder;
  if (e.level <= 2) return false;
  uint32_t out_length = static_cast<uint32_t>(e.last_lit) * 8;
  for (int code = 0; code < kDistanceCodes; ++code)
    out_length += static_cast<uint32_t>(e.dyn_dtree[code].freq) * (5u + kExtraDistanceBits[code]);
  out_length >>= 3;
  const uint32_t in_length = static_cast<uint32_t>(block_input_length);
  return e.last_dist < e.last_lit / 2 && out_length < in_length / 2;
}

void InitBlock() {
  BlockEncoder& e = g_encoder;
  for (int n = 0; n < kLiteralCodes; ++n) e.dyn_ltree[n].freq = 0;
  for (int n = 0; n < kDistanceCodes; ++n) e.dyn_dtree[n].freq = 0;
  for (int n = 0; n < kBitLengthCodes; ++n) e.bl_tree[n].freq = 0;
  e.dyn_ltree[kEndBlock].freq = 1;
  e.opt_len = 0;
  e.static_len = 0;
  e.last_lit = 0;
  e.last_dist = 0;
  e.last_flags = 0;
  e.flags = 0;
}

void InitEncoder(uint8_t level) {
  BlockEncoder& e = g_encoder;
  e.level = level;
  e.compressed_len = 0;
  e.file_type = FileType::Unknown;
  e.out = BitWriter{};
  e.l_desc = {e.dyn_ltree, e.static_ltree, kExtraLengthBits, kLiterals + 1, kLiteralCodes, kMaxBits,
              -1};
  e.d_desc = {e.dyn_dtree, e.static_dtree, kExtraDistanceBits, 0, kDistanceCodes, kMaxBits, -1};
  e.bl_desc = {e.bl_tree, nullptr, kExtraBitLengthBits, 0, kBitLengthCodes, kMaxBitLengthBits, -1};

  // Length codes 0..27 each cover 1 << extra bits lengths; length 258 has code 28 of its own.
  int length = 0;
  int code;
  for (code = 0; code < kLengthCodes - 1; ++code) {
    e.base_length[code] = static_cast<uint16_t>(length);
    for (int n = 0; n < (1 << kExtraLengthBits[code]); ++n)
      e.length_code[length++] = static_cast<uint8_t>(code);
  }
  e.length_code[length - 1] = static_cast<uint8_t>(code);

  // Distances below 256 look their code up directly, longer ones by (distance - 1) / 128.
  int dist = 0;
  for (code = 0; code < 16; ++code) {
    e.base_dist[code] = static_cast<uint16_t>(dist);
    for (int n = 0; n < (1 << kExtraDistanceBits[code]); ++n)
      e.dist_code[dist++] = static_cast<uint8_t>(code);
  }
  dist >>= 7;
  for (; code < kDistanceCodes; ++code) {
    e.base_dist[code] = static_cast<uint16_t>(dist << 7);
    for (int n = 0; n < (1 << (kExtraDistanceBits[code] - 7)); ++n)
      e.dist_code[256 + dist++] = static_cast<uint8_t>(code);
  }

  // The fixed trees of RFC 1951.
  for (int bits = 0; bits <= kMaxBits; ++bits) e.bl_count[bits] = 0;
  int n = 0;
  for (; n <= 143; ++n) e.static_ltree[n].len = 8, e.bl_count[8]++;
  for (; n <= 255; ++n) e.static_ltree[n].len = 9, e.bl_count[9]++;
  for (; n <= 279; ++n) e.static_ltree[n].len = 7, e.bl_count[7]++;
  for (; n <= 287; ++n) e.static_ltree[n].len = 8, e.bl_count[8]++;
  GenerateCodes(e.static_ltree, kFixedLiteralCodes - 1, e.bl_count);
  for (n = 0; n < kDistanceCodes; ++n) {
    e.static_dtree[n].len = 5;
    e.static_dtree[n].freq = static_cast<uint16_t>(ReverseBits(static_cast<unsigned>(n), 5));
  }
  InitBlock();
}

void BuildTree(TreeDescriptor& desc) {
  BlockEncoder& e = g_encoder;
  TreeNode* tree = desc.dyn_tree;
  const TreeNode* stree = desc.static_tree;
  const int elems = desc.elems;
  int max_code = -1;

  e.heap_len = 0;
  e.heap_max = kHeapSize;
  for (int n = 0; n < elems; ++n) {
    if (tree[n].freq != 0) {
      e.heap[++e.heap_len] = static_cast<uint16_t>(max_code = n);
      e.depth[n] = 0;
    } else {
      tree[n].len = 0;
    }
  }
  // The format needs at least two codes: add dummy leaves of frequency 1 that cost nothing in the
  // accounting (their 1-bit code is subtracted here and added back with the lengths).
  while (e.heap_len < 2) {
    int node = max_code < 2 ? ++max_code : 0;
    e.heap[++e.heap_len] = static_cast<uint16_t>(node);
    tree[node].freq = 1;
    e.depth[node] = 0;
    e.opt_len--;
    if (stree) e.static_len -= stree[node].len;
  }
  desc.max_code = max_code;

  for (int n = e.heap_len / 2; n >= 1; --n) SiftDown(tree, n);

  int node = elems;  // inner nodes are numbered after the leaves
  do {
    int n = e.heap[1];
    e.heap[1] = e.heap[e.heap_len--];
    SiftDown(tree, 1);
    int m = e.heap[1];
    e.heap[--e.heap_max] = static_cast<uint16_t>(n);
    e.heap[--e.heap_max] = static_cast<uint16_t>(m);
    tree[node].freq = static_cast<uint16_t>(tree[n].freq + tree[m].freq);
    e.depth[node] = static_cast<uint8_t>((e.depth[n] >= e.depth[m] ? e.depth[n] : e.depth[m]) + 1);
    tree[n].len = tree[m].len = static_cast<uint16_t>(node);
    e.heap[1] = static_cast<uint16_t>(node++);
    SiftDown(tree, 1);
  } while (e.heap_len >= 2);
  e.heap[--e.heap_max] = e.heap[1];

  GenerateLengths(desc);
  GenerateCodes(tree, max_code, e.bl_count);
}

int BuildBitLengthTree() {
  BlockEncoder& e = g_encoder;
  WalkLengthRuns<false>(e.dyn_ltree, e.l_desc.max_code);
  WalkLengthRuns<false>(e.dyn_dtree, e.d_desc.max_code);
  BuildTree(e.bl_desc);
  int max_blindex;
  for (max_blindex = kBitLengthCodes - 1; max_blindex >= 3; --max_blindex)
    if (e.bl_tree[kBitLengthOrder[max_blindex]].len != 0) break;
  e.opt_len += 3 * (static_cast<uint32_t>(max_blindex) + 1) + 5 + 5 + 4;
  return max_blindex;
}

int32_t CloseBlock(const uint8_t* bytes, int32_t length, bool last) {
  BlockEncoder& e = g_encoder;
  e.flag_buffer[e.last_flags] = e.flags;
  if (e.file_type == FileType::Unknown) DecideFileType();

  BuildTree(e.l_desc);
  BuildTree(e.d_desc);
  int max_blindex = BuildBitLengthTree();

  uint32_t opt_bytes = (e.opt_len + 3 + 7) >> 3;
  uint32_t static_bytes = (e.static_len + 3 + 7) >> 3;
  if (static_bytes <= opt_bytes) opt_bytes = static_bytes;

  const unsigned last_bit = last ? 1 : 0;
  const uint32_t stored_length = static_cast<uint32_t>(length);
  if (bytes != nullptr && stored_length + 4 <= opt_bytes) {
    PutBits((kStoredBlock << 1) + last_bit, 3);
    e.compressed_len = (e.compressed_len + 3 + 7) & ~7u;
    e.compressed_len += (stored_length + 4) << 3;
    WriteStoredBlock(bytes, static_cast<uint16_t>(stored_length));
  } else if (static_bytes == opt_bytes) {
    PutBits((kFixedBlock << 1) + last_bit, 3);
    CompressSymbols(e.static_ltree, e.static_dtree);
    e.compressed_len += 3 + e.static_len;
  } else {
    PutBits((kDynamicBlock << 1) + last_bit, 3);
    SendAllTrees(e.l_desc.max_code + 1, e.d_desc.max_code + 1, max_blindex + 1);
    CompressSymbols(e.dyn_ltree, e.dyn_dtree);
    e.compressed_len += 3 + e.opt_len;
  }
  InitBlock();
  if (last) {
    AlignOutput();
    e.compressed_len += 7;
  }
  return static_cast<int32_t>(e.compressed_len >> 3);
}

}  // namespace zip::detail

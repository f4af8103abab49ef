#include "zip/deflate.h"

#include <bit>
#include <cstddef>
#include <cstring>

#include "support/heap.h"
#include "zip/archiver_state.h"
#include "zip/block_encoder.h"

namespace zip {
namespace {

using detail::g_archiver;

// The window slides by this much; the buffer holds two of it so that one half can be searched
// while the other is read into.
constexpr unsigned kWindowSize = 16384;
// Input goes into the first 2 * kWindowSize bytes; a match comparison may read up to kMaxMatch
// bytes past them.
constexpr unsigned kWindowBuffer = 2 * kWindowSize + 258;
constexpr unsigned kHashSize = 16384;
constexpr unsigned kHashMask = kHashSize - 1;
// One byte shifted in per position: after three bytes the first has left the 14 bits.
constexpr unsigned kHashShift = 5;
constexpr unsigned kMinMatch = 3;
constexpr unsigned kMaxMatch = 258;
// Below this much lookahead the window is refilled, so that a full match can always be seen.
constexpr unsigned kMinLookahead = kMaxMatch + kMinMatch + 1;
// Matches stay within what survives a slide.
constexpr unsigned kMaxDistance = kWindowSize - kMinLookahead;
// A 3-byte match farther back than this costs more than its three literals.
constexpr unsigned kTooFar = 4096;

static_assert(kMaxDistance == 16122);
static_assert(kWindowBuffer == 33026);
// The link table has one entry per window position but is indexed by position & kHashMask, and
// a slide rebases it entry by entry over kWindowSize: both hold only while the two sizes are one.
static_assert(kHashSize == kWindowSize,
              "the link table is sized by the window and indexed by the hash mask");
static_assert((kHashSize & kHashMask) == 0, "the hash size is a power of two");
// Three bytes shifted in must cover the hash's bits, so that a hash depends on all three.
static_assert((1u << (kHashShift * kMinMatch)) >= kHashSize);

struct LevelConfig {
  uint16_t good_length;  // previous match this long: search a quarter of the chain
  uint16_t lazy_limit;   // previous match this long: do not look for a better one
  uint16_t chain_limit;  // chain entries examined per search
  uint16_t flags;        // general purpose bits of the entry
};

// Table: level => search parameters (level 0 stands for any level outside 1..9).
constexpr LevelConfig kLevels[10] = {
    {8, 64, 128, 0}, {4, 4, 16, 4},    {6, 8, 16, 0},    {8, 16, 32, 0},     {8, 32, 64, 0},
    {8, 64, 128, 0}, {8, 128, 256, 0}, {8, 128, 512, 0}, {32, 258, 1024, 0}, {32, 258, 4096, 2},
};

inline uint16_t Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Equal leading bytes of a and b, at most `limit`, eight at a time.
inline unsigned CommonLength(const uint8_t* a, const uint8_t* b, unsigned limit) {
  unsigned n = 0;
  while (n + 8 <= limit) {
    uint64_t diff = Load64(a + n) ^ Load64(b + n);
    if (diff != 0) {
      if constexpr (std::endian::native == std::endian::little) {
        return n + static_cast<unsigned>(__builtin_ctzll(diff)) / 8;
      } else {
        return n + static_cast<unsigned>(__builtin_clzll(diff)) / 8;
      }
    }
    n += 8;
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

// Follows the hash chain from `candidate` for a match longer than `best`, examining at most
// `chain` entries and none at or below `limit`; answers it with the first entry that gives the
// longest match (`match_start` is answered unchanged when none is longer). Inlined into the
// compressor's loop: most walks are a few candidates long, and the call with its saved registers
// added a quarter to the walk's instructions.
//
// Nearly every candidate is rejected by its first compare, so the rejection path is kept to a
// handful of instructions: positions are full-width so that they index without being extended,
// and `tail` points best - 1 bytes into the window so that the candidate's two bytes at the end
// of the best match are one load from tail + candidate.
struct Match {
  unsigned length;
  unsigned start;
};

[[gnu::always_inline]] inline Match FindLongestMatch(const uint8_t* window, const uint16_t* link,
                                                     size_t scan, size_t candidate, unsigned best,
                                                     unsigned chain, size_t limit,
                                                     unsigned match_start) {
  const uint8_t* const here = window + scan;
  const uint16_t start = Load16(here);
  const uint8_t* tail = window + best - 1;
  uint16_t end = Load16(here + best - 1);
  for (;;) {
    // Most candidates differ at the end of the best match or at the start: two word compares
    // reject them before any byte-by-byte work.
    if (Load16(tail + candidate) == end && Load16(window + candidate) == start) {
      unsigned length = 2 + CommonLength(here + 2, window + candidate + 2, kMaxMatch - 2);
      if (length > best) {
        match_start = static_cast<unsigned>(candidate);
        best = length;
        if (length >= kMaxMatch) break;
        tail = window + best - 1;
        end = Load16(here + best - 1);
      }
    }
    candidate = link[candidate & kHashMask];
    if (candidate <= limit || --chain == 0) break;
  }
  return {best, match_start};
}

struct Deflater {
  uint8_t* window = nullptr;
  uint16_t* link = nullptr;  // previous position with the same hash, by position & kHashMask
  uint16_t* head = nullptr;  // latest position per hash; 0 means none

  unsigned scan = 0;        // position being looked at
  unsigned lookahead = 0;   // valid bytes from `scan` on
  int32_t match_start = 0;  // start of the match the last search found
  int32_t block_start = 0;  // first byte of the current block; negative once slid out
  unsigned hash = 0;
  bool end_of_input = false;

  unsigned good_length = 0;
  unsigned lazy_limit = 0;
  unsigned chain_limit = 0;

  bool track_progress = false;
  int32_t bytes_read = 0;

  // Reads up to `count` bytes of the input file to `dest`.
  unsigned ReadInput(uint8_t* dest, unsigned count) {
    size_t done = 0;
    uint16_t err = platform::DosRead(g_archiver.input_file, dest, count, done);
    if (err != 0) {
      detail::SetStatus(err);
      return 0;
    }
    if (track_progress) {
      bytes_read += static_cast<int32_t>(done);
      if (!g_archiver.progress_hook(bytes_read, g_archiver.input_size)) {
        detail::SetStatus(kZipAborted);
        return 0;
      }
    }
    if (done == 0) {
      end_of_input = true;
      return 0;
    }
    g_archiver.crc = detail::UpdateCrc(g_archiver.crc, dest, done);
    g_archiver.bytes_consumed += static_cast<int32_t>(done);
    return static_cast<unsigned>(done);
  }

  // Moves the upper half of the window down when it is full, then reads what fits.
  void FillWindow() {
    unsigned free_space = 2 * kWindowSize - lookahead - scan;
    if (free_space <= 1) {
      std::memcpy(window, window + kWindowSize, kWindowSize);
      match_start -= kWindowSize;
      scan -= kWindowSize;
      block_start -= static_cast<int32_t>(kWindowSize);
      for (unsigned n = 0; n < kHashSize; ++n) {
        unsigned m = head[n];
        head[n] = static_cast<uint16_t>(m >= kWindowSize ? m - kWindowSize : 0);
      }
      for (unsigned n = 0; n < kWindowSize; ++n) {
        unsigned m = link[n];
        link[n] = static_cast<uint16_t>(m >= kWindowSize ? m - kWindowSize : 0);
      }
      free_space += kWindowSize;
    }
    lookahead += ReadInput(window + scan + lookahead, free_space);
  }

  // Refills the window while the lookahead is short and there is input; false once the status
  // is set.
  [[gnu::noinline]] bool Refill() {
    while (lookahead < kMinLookahead && !end_of_input && !detail::Failed()) FillWindow();
    return !detail::Failed();
  }

  bool EndBlock(bool last, int32_t& stream_length) {
    const uint8_t* bytes = block_start >= 0 ? window + block_start : nullptr;
    stream_length = detail::CloseBlock(bytes, static_cast<int32_t>(scan) - block_start, last);
    block_start = static_cast<int32_t>(scan);
    return !detail::Failed();
  }

  // Lazy matching: a match found at one position is kept pending while the next position is
  // searched; the longer of the two wins, the loser's first byte going out as a literal.
  //
  // The loop works on local copies of the position, the lookahead, the hash and the match start:
  // the symbol buffers are written through byte pointers, which the compiler must assume may
  // alias any member, so members would be reloaded after every symbol. The copies go back to the
  // members only around the rare calls that use them (refilling the window, ending a block).
  int32_t Run() {
    uint8_t* const win = window;
    uint16_t* const heads = head;
    uint16_t* const links = link;
    const unsigned good = good_length;
    const unsigned lazy = lazy_limit;
    const unsigned chain_full = chain_limit;
    unsigned pos = scan;
    unsigned ahead = lookahead;
    unsigned h = hash;
    unsigned found = static_cast<unsigned>(match_start);
    int32_t first = block_start;
    bool input_done = end_of_input;

    // Enters the string at `p` into the hash chains; answers the previous head.
    auto insert = [&](unsigned p) -> unsigned {
      h = ((h << kHashShift) ^ win[p + 2]) & kHashMask;
      unsigned candidate = heads[h];
      heads[h] = static_cast<uint16_t>(p);
      links[p & kHashMask] = static_cast<uint16_t>(candidate);
      return candidate;
    };
    auto store = [&] {
      scan = pos;
      lookahead = ahead;
      hash = h;
      match_start = static_cast<int32_t>(found);
      block_start = first;
    };
    auto load = [&] {
      pos = scan;
      ahead = lookahead;
      found = static_cast<unsigned>(match_start);
      first = block_start;
      input_done = end_of_input;
    };
    auto end_block = [&](int32_t& stream_length) {
      store();
      bool ok = EndBlock(false, stream_length);
      load();
      return ok;
    };

    int32_t stream_length = 0;
    unsigned match_length = kMinMatch - 1;
    bool literal_pending = false;
    while (ahead != 0) {
      unsigned candidate = insert(pos);
      {
        // The chain walk waits on each load of the chain. Start the first loads of the next
        // position's walk now, so that they overlap this one: its head is already known.
        const unsigned next = heads[((h << kHashShift) ^ win[pos + 3]) & kHashMask];
        __builtin_prefetch(links + (next & kHashMask));
        __builtin_prefetch(win + next);
      }
      const unsigned prev_length = match_length;
      const unsigned prev_match = found;
      match_length = kMinMatch - 1;
      if (candidate != 0 && prev_length < lazy && pos - candidate <= kMaxDistance) {
        const unsigned chain = prev_length >= good ? chain_full >> 2 : chain_full;
        const unsigned limit = pos > kMaxDistance ? pos - kMaxDistance : 0;
        Match m = FindLongestMatch(win, links, pos, candidate, prev_length, chain, limit, found);
        found = m.start;
        match_length = m.length;
        if (match_length > ahead) match_length = ahead;
        if (match_length == kMinMatch && pos - found > kTooFar) match_length = kMinMatch - 1;
      }
      if (prev_length >= kMinMatch && match_length <= prev_length) {
        const unsigned distance = pos - 1 - prev_match;
        const bool block_full = detail::RecordSymbol(distance, prev_length - kMinMatch,
                                                     static_cast<int32_t>(pos) - first);
        ahead -= prev_length - 1;
        for (unsigned n = prev_length - 2; n != 0; --n) insert(++pos);
        literal_pending = false;
        match_length = kMinMatch - 1;
        ++pos;
        if (block_full && !end_block(stream_length)) return stream_length;
      } else if (literal_pending) {
        const bool block_full =
            detail::RecordLiteral(win[pos - 1], static_cast<int32_t>(pos) - first);
        --ahead;
        if (block_full && !end_block(stream_length)) return stream_length;
        ++pos;
      } else {
        literal_pending = true;
        --ahead;
        ++pos;
      }
      // Only refilling and ending a block set the status; ending a block was checked above.
      if (ahead < kMinLookahead && !input_done) {
        store();
        const bool ok = Refill();
        load();
        if (!ok) return stream_length;
      }
    }
    if (literal_pending) detail::RecordLiteral(win[pos - 1], static_cast<int32_t>(pos) - first);
    store();
    EndBlock(true, stream_length);
    return stream_length;
  }
};

}  // namespace

namespace detail {

int32_t DeflateFile(uint8_t level) {
  Deflater d;
  g_encoder.file_type = FileType::Unknown;
  g_archiver.method = kMethodDeflated;
  g_archiver.entry_flags = 0;
  g_archiver.compressed_size = 0;
  g_archiver.crc = 0xFFFFFFFFu;
  g_archiver.bytes_consumed = 0;
  std::memset(g_archiver.output_buffer, 0, kOutputBufferSize);
  d.track_progress = g_archiver.progress_hook != nullptr;

  // The tables are held for this file only and go with the holders, however the build ends (a
  // progress hook may end the program from inside the run, when the caller hung up).
  support::HeapBlock window, link, head;
  EncoderTablesHeld encoder_tables;
  if (!window.AllocateZeroed(kWindowBuffer) || !link.AllocateZeroed(kWindowSize * 2) ||
      !head.AllocateZeroed(kHashSize * 2) || !encoder_tables.Allocate()) {
    SetStatus(kZipNoMemory);
    return 0;
  }
  d.window = window.as<uint8_t>();
  d.link = link.as<uint16_t>();
  d.head = head.as<uint16_t>();

  if (level < 1 || level > 9) level = 5;
  const LevelConfig& config = kLevels[level];
  InitEncoder(level);
  d.good_length = config.good_length;
  d.lazy_limit = config.lazy_limit;
  d.chain_limit = config.chain_limit;
  g_archiver.entry_flags |= config.flags;

  int32_t length = 0;
  d.lookahead = d.ReadInput(d.window, kWindowSize);
  if (!Failed()) {
    if (d.lookahead != 0) {
      while (d.lookahead < kMinLookahead && !d.end_of_input && !Failed()) d.FillWindow();
      d.hash = ((static_cast<unsigned>(d.window[0]) << kHashShift) ^ d.window[1]) & kHashMask;
    }
    if (!Failed()) length = d.Run();
  }
  g_archiver.compressed_size = length;
  return length;
}

}  // namespace detail

uint32_t DeflateWorkingSetBytes() {
  return kWindowBuffer + kWindowSize * 2 + kHashSize * 2 +
         static_cast<uint32_t>(detail::EncoderTableBytes()) + detail::kOutputBufferSize;
}

DeflateResult DeflateHandle(platform::FileHandle input, platform::FileHandle output,
                            uint8_t level) {
  DeflateResult result;
  detail::ArchiverState& a = g_archiver;
  a.status = 0;
  a.input_file = input;
  a.output_file = output;
  uint32_t size = 0;
  if (platform::DosFileSize(input, size) == 0) a.input_size = static_cast<int32_t>(size);
  if (!support::TryAllocate(a.output_buffer, detail::kOutputBufferSize)) {
    result.status = kZipNoMemory;
    return result;
  }
  result.length = detail::DeflateFile(level);
  support::ReleaseBlock(a.output_buffer, detail::kOutputBufferSize);
  result.status = a.status;
  result.flags = a.entry_flags;
  result.text_flag = a.text_flag;
  result.crc = ~a.crc;
  result.bytes_read = a.bytes_consumed;
  a.input_file = platform::kNoHandle;
  a.output_file = platform::kNoHandle;
  return result;
}

}  // namespace zip

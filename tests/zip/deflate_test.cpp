// The compressor and the block encoder, checked on bare streams: zlib inflates every stream, and
// a strict decoder shows the literals, matches and block types inside.
#include "zip/deflate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "platform/dos/dos_files.h"
#include "support/heap.h"
#include "tests/common/temp_dir.h"
#include "tests/zip/zip_test_support.h"
#include "zip/archive.h"
#include "zip/archiver_state.h"
#include "zip/block_encoder.h"

namespace {

using zip_test::DecodeSymbols;
using zip_test::Symbol;

struct Deflated {
  zip::DeflateResult result;
  std::string stream;
};

class ZipDeflateTest : public ::testing::Test {
 protected:
  Deflated Deflate(const std::string& input, uint8_t level = 5) {
    dir_.Write("IN.DAT", input);
    platform::FileHandle in = platform::kNoHandle;
    platform::FileHandle out = platform::kNoHandle;
    EXPECT_EQ(platform::DosOpen("IN.DAT", platform::kOpenReadShared, in), 0);
    EXPECT_EQ(platform::DosCreate("OUT.DAT", 0, out), 0);
    Deflated d;
    d.result = zip::DeflateHandle(in, out, level);
    (void)platform::DosClose(in);
    (void)platform::DosClose(out);
    d.stream = dir_.Read("OUT.DAT");
    return d;
  }

  // Everything a stream must be, whatever its input.
  void ExpectSound(const std::string& input, const Deflated& d) {
    ASSERT_EQ(d.result.status, 0);
    EXPECT_EQ(static_cast<size_t>(d.result.length), d.stream.size());
    EXPECT_EQ(d.result.crc, zip_test::Crc32(input));
    EXPECT_EQ(static_cast<size_t>(d.result.bytes_read), input.size());
    auto inflated = zip_test::Inflate(d.stream);
    ASSERT_TRUE(inflated.has_value()) << "zlib rejects the stream";
    EXPECT_TRUE(*inflated == input) << "zlib inflates to other bytes";
    zip_test::Decoded decoded = DecodeSymbols(d.stream);
    ASSERT_TRUE(decoded.ok) << "a code is incomplete or over-subscribed, or bytes follow the end";
    for (const Symbol& s : decoded.symbols) {
      if (s.distance == 0) continue;
      EXPECT_LE(s.distance, 16122u);
      if (s.value == 3) {
        EXPECT_LE(s.distance, 4096u);
      }
    }
  }

  // The symbol that produces output byte `position`.
  static Symbol SymbolAt(const zip_test::Decoded& decoded, size_t position) {
    size_t at = 0;
    for (const Symbol& s : decoded.symbols) {
      size_t width = s.distance == 0 ? 1 : s.value;
      if (position < at + width) return s;
      at += width;
    }
    return {};
  }

  flipo_test::TempGameDir dir_;
};

// Every byte value `repeats` times, each round in its own random order.
std::string AllByteValues(size_t repeats) {
  std::string out;
  uint32_t x = 77;
  for (size_t r = 0; r < repeats; ++r) {
    std::string round;
    for (int v = 0; v < 256; ++v) round.push_back(static_cast<char>(v));
    for (size_t i = 255; i > 0; --i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      std::swap(round[i], round[x % (i + 1)]);
    }
    out += round;
  }
  return out;
}

// Each byte value n (1..count) appears Fibonacci(n) times, shuffled: an optimal code would need
// lengths well beyond 15 bits.
std::string FibonacciBytes(int count) {
  std::string out;
  uint32_t a = 1, b = 1;
  for (int n = 0; n < count; ++n) {
    out.append(a, static_cast<char>('A' + n));
    uint32_t next = a + b;
    a = b;
    b = next;
  }
  uint32_t x = 12345;
  for (size_t i = out.size() - 1; i > 0; --i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    std::swap(out[i], out[x % (i + 1)]);
  }
  return out;
}

TEST_F(ZipDeflateTest, StreamsInflateToTheirInput) {
  const std::string text = zip_test::EnglishLikeText(120000, 7);
  struct Case {
    const char* what;
    std::string input;
  } cases[] = {
      {"empty", ""},
      {"one byte", "x"},
      {"two bytes", "xy"},
      {"run longer than 260", std::string(1000, 'a')},
      {"text, window slides", text},
      {"random, stored blocks", zip_test::RandomBytes(70000, 3)},
      {"all byte values equally often", AllByteValues(16)},
      {"skewed frequencies", FibonacciBytes(20)},
      {"text then random then text",
       text.substr(0, 20000) + zip_test::RandomBytes(20000, 9) + text.substr(0, 30000)},
      {"long zero runs", std::string(50000, '\0') + "end" + std::string(70000, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectSound(c.input, Deflate(c.input));
  }
}

TEST_F(ZipDeflateTest, EmptyInputIsOneFixedEndOfBlock) {
  Deflated d = Deflate("");
  EXPECT_EQ(d.stream, std::string("\x03\x00", 2));
  EXPECT_EQ(d.result.length, 2);
}

TEST_F(ZipDeflateTest, ShortInputsAreLiterals) {
  for (const std::string input : {"x", "xy", "xyz"}) {
    zip_test::Decoded decoded = DecodeSymbols(Deflate(input).stream);
    ASSERT_TRUE(decoded.ok);
    ASSERT_EQ(decoded.symbols.size(), input.size());
    for (const Symbol& s : decoded.symbols) EXPECT_EQ(s.distance, 0u);
  }
}

// Position 0 is never a candidate (0 means no entry), so a run starts with two literals.
TEST_F(ZipDeflateTest, RunIsTwoLiteralsThenFullMatchesAtDistanceOne) {
  const std::string run(2 + 3 * 258 + 100, 'a');
  zip_test::Decoded decoded = DecodeSymbols(Deflate(run).stream);
  ASSERT_TRUE(decoded.ok);
  ASSERT_EQ(decoded.symbols.size(), 6u);
  EXPECT_EQ(decoded.symbols[0].distance, 0u);
  EXPECT_EQ(decoded.symbols[1].distance, 0u);
  for (size_t i = 2; i < 5; ++i) {
    EXPECT_EQ(decoded.symbols[i].distance, 1u);
    EXPECT_EQ(decoded.symbols[i].value, 258u);
  }
  EXPECT_EQ(decoded.symbols[5].distance, 1u);
  EXPECT_EQ(decoded.symbols[5].value, 100u);
}

// A 3-byte match costs more than its literals once it is more than 4096 bytes back.
TEST_F(ZipDeflateTest, ThreeByteMatchFarBackIsSentAsLiterals) {
  for (size_t gap : {4000u, 5000u}) {
    SCOPED_TRACE(gap);
    // Filler of lower-case letters, so "XYZ" can only match its first occurrence.
    std::string filler = zip_test::EnglishLikeText(gap, 11);
    for (char& c : filler)
      if (c < 'a' || c > 'z') c = 'q';
    // (Not at position 0, which is never a match candidate.)
    std::string input = "-XYZ1" + filler.substr(4) + "XYZ2" + filler.substr(0, 300);
    Deflated d = Deflate(input);
    ExpectSound(input, d);
    Symbol s = SymbolAt(DecodeSymbols(d.stream), 1 + gap);
    if (gap <= 4096) {
      EXPECT_EQ(s.distance, gap);
      EXPECT_EQ(s.value, 3u);
    } else {
      EXPECT_EQ(s.distance, 0u);
      EXPECT_EQ(s.value, static_cast<unsigned>('X'));
    }
  }
}

// At level 5 a pending match of 64 bytes or more goes out without a look at the next position,
// even when a longer match starts there.
TEST_F(ZipDeflateTest, LazySearchStopsAtTheLazyLimit) {
  const std::string r = zip_test::RandomBytes(300, 21);
  for (size_t first_match : {40u, 70u}) {
    SCOPED_TRACE(first_match);
    std::string input = "-" + r.substr(0, first_match) + zip_test::RandomBytes(500, 22) +
                        r.substr(1, 249) + zip_test::RandomBytes(500, 23);
    const size_t target = input.size();
    input += r.substr(0, 250) + zip_test::RandomBytes(100, 24);
    Deflated d = Deflate(input);
    ExpectSound(input, d);
    zip_test::Decoded decoded = DecodeSymbols(d.stream);
    Symbol s = SymbolAt(decoded, target);
    if (first_match < 64) {
      EXPECT_EQ(s.distance, 0u);  // the better match one byte on wins
      EXPECT_GE(SymbolAt(decoded, target + 1).value, 249u);
    } else {
      EXPECT_EQ(s.value, first_match);
      EXPECT_EQ(s.distance, target - 1);
    }
  }
}

// The first block ends on a full symbol buffer exactly after a match; the rest is random and
// goes out as a stored block that must start at the very next byte.
TEST_F(ZipDeflateTest, BlockEndedByFullBufferAfterMatchThenStoredBlock) {
  const size_t run = 2 + 16381 * 258;
  std::string input(run, 'a');
  input += 'b' + zip_test::RandomBytes(299, 5);
  Deflated d = Deflate(input);
  ExpectSound(input, d);
  std::vector<zip_test::Block> blocks = zip_test::Blocks(d.stream);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].output_size, run);
  EXPECT_FALSE(blocks[0].last);
  EXPECT_EQ(blocks[1].type, 0);
  EXPECT_TRUE(blocks[1].last);
  EXPECT_EQ(blocks[1].output_size, 300u);
}

TEST_F(ZipDeflateTest, IncompressibleBlockIsStored) {
  const std::string input = AllByteValues(16);
  Deflated d = Deflate(input);
  ExpectSound(input, d);
  std::vector<zip_test::Block> blocks = zip_test::Blocks(d.stream);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].type, 0);
  EXPECT_EQ(d.stream.size(), input.size() + 5);  // 3 header bits padded to a byte, LEN, NLEN
}

TEST_F(ZipDeflateTest, LevelsGiveTheirFlagsAndOutOfRangeLevelsActAsFive) {
  const std::string input = zip_test::EnglishLikeText(40000, 5) + zip_test::RandomBytes(3000, 5);
  const std::string level5 = Deflate(input, 5).stream;
  for (uint8_t level = 0; level <= 10; ++level) {
    SCOPED_TRACE(static_cast<int>(level));
    Deflated d = Deflate(input, level);
    ExpectSound(input, d);
    uint16_t flags = level == 1 ? 4 : level == 9 ? 2 : 0;
    EXPECT_EQ(d.result.flags, flags);
    if (level == 0 || level == 10) {
      EXPECT_TRUE(d.stream == level5);
    }
  }
}

// A sequence with no repeated three bytes has no matches: every byte is a literal.
std::string NoMatchBytes(size_t text_count, size_t control_count, uint32_t seed) {
  std::set<uint32_t> seen;
  std::string out;
  uint32_t x = seed;
  auto next = [&] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  size_t text_left = text_count, control_left = control_count;
  while (text_left + control_left > 0) {
    bool control = next() % (text_left + control_left) < control_left;
    for (;;) {
      uint32_t v = next();
      uint8_t c = control ? static_cast<uint8_t>(v % 7 == 0 ? v % 7 : 128 + v % 128)
                          : static_cast<uint8_t>(7 + v % 121);
      size_t n = out.size();
      uint32_t key =
          n >= 2
              ? (static_cast<uint8_t>(out[n - 2]) << 16 | static_cast<uint8_t>(out[n - 1]) << 8 | c)
              : 0x1000000 + n;
      if (n >= 2 && seen.count(key)) continue;
      if (n >= 2) seen.insert(key);
      out.push_back(static_cast<char>(c));
      break;
    }
    (control ? control_left : text_left)--;
  }
  return out;
}

TEST_F(ZipDeflateTest, TextVerdictAtTheQuarterThreshold) {
  struct Case {
    size_t text;
    size_t control;
    uint8_t text_flag;
  } cases[] = {{400, 100, 1}, {400, 101, 0}, {0, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    std::string input = NoMatchBytes(c.text, c.control, 99);
    Deflated d = Deflate(input);
    ExpectSound(input, d);
    for (const Symbol& s : DecodeSymbols(d.stream).symbols) ASSERT_EQ(s.distance, 0u);
    EXPECT_EQ(d.result.text_flag, c.text_flag);
  }
}

// The streams are fixed by the algorithm: any change to the search, the block choice or the
// code building shows here. (Values recorded from the straightforward implementation.)
TEST_F(ZipDeflateTest, StreamsAreExactlyTheAlgorithms) {
  const std::string text = zip_test::EnglishLikeText(200000, 31);
  std::string mixed;
  for (int i = 0; i < 40; ++i) {
    mixed += text.substr(static_cast<size_t>(i) * 997, 3000);
    mixed += zip_test::RandomBytes(static_cast<size_t>(500 + i * 37), static_cast<uint32_t>(i + 1));
    mixed += std::string(static_cast<size_t>(i * 13), static_cast<char>(i));
  }
  struct Case {
    const char* what;
    const std::string* input;
    uint8_t level;
    int32_t length;
    uint32_t crc;
  } cases[] = {
      {"text level 5", &text, 5, 40263, 1860258099u},
      {"text level 1", &text, 1, 47944, 3653024347u},
      {"text level 9", &text, 9, 39995, 3129366962u},
      {"mixed level 5", &mixed, 5, 39767, 306310442u},
      {"mixed level 3", &mixed, 3, 40314, 1383624033u},
  };
  for (const Case& c : cases) {
    Deflated d = Deflate(*c.input, c.level);
    ASSERT_EQ(d.result.status, 0);
    EXPECT_EQ(d.result.length, c.length) << c.what;
    EXPECT_EQ(zip_test::Crc32(d.stream), c.crc) << c.what;
  }
}

TEST_F(ZipDeflateTest, ShortMemoryFailsWithStatusEightAndWritesNothing) {
  dir_.Write("IN.DAT", "some text to pack, some text to pack");
  zip::detail::ArchiverState& a = zip::detail::g_archiver;
  ASSERT_EQ(platform::DosOpen("IN.DAT", platform::kOpenReadShared, a.input_file), 0);
  ASSERT_EQ(platform::DosCreate("OUT.DAT", 0, a.output_file), 0);
  std::vector<uint8_t> output_buffer(zip::detail::kOutputBufferSize);
  a.output_buffer = output_buffer.data();
  a.status = 0;
  support::FailNextAllocations(1);
  zip::detail::DeflateFile(5);
  support::FailNextAllocations(0);
  EXPECT_EQ(zip::ZipStatus(), zip::kZipNoMemory);
  a.output_buffer = nullptr;
  (void)platform::DosClose(a.input_file);
  (void)platform::DosClose(a.output_file);
  a.input_file = a.output_file = platform::kNoHandle;
  EXPECT_EQ(dir_.Read("OUT.DAT"), "");
}

// The working set of one file, as the door's memory budget counts it (output buffer apart).
TEST(ZipDeflateMemory, WorkingSetIsTheBudgetedSize) {
  EXPECT_EQ(zip::DeflateWorkingSetBytes(), 156363u + zip::detail::kOutputBufferSize);
}

// Lengths that an unlimited Huffman code would make longer than the alphabet allows.
TEST(ZipCodeTree, SkewedFrequenciesGiveLimitedCompleteCodes) {
  using namespace zip::detail;
  ASSERT_TRUE(AllocateEncoderTables());
  InitEncoder(5);
  struct Case {
    TreeDescriptor* desc;
    int symbols;
  } cases[] = {{&g_encoder.l_desc, 24}, {&g_encoder.bl_desc, 19}, {&g_encoder.d_desc, 24}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desc->elems);
    InitBlock();
    TreeNode* tree = c.desc->dyn_tree;
    for (int n = 0; n < c.desc->elems; ++n) tree[n].freq = 0;
    uint32_t a = 1, b = 1;
    for (int n = 0; n < c.symbols; ++n) {
      tree[n].freq = static_cast<uint16_t>(a);
      uint32_t next = a + b;
      a = b;
      b = next;
    }
    BuildTree(*c.desc);
    double kraft = 0;
    int longest = 0;
    for (int n = 0; n < c.symbols; ++n) {
      ASSERT_GE(tree[n].len, 1);
      ASSERT_LE(tree[n].len, c.desc->max_length);
      longest = std::max<int>(longest, tree[n].len);
      kraft += 1.0 / static_cast<double>(1u << tree[n].len);
    }
    EXPECT_EQ(longest, c.desc->max_length);
    EXPECT_DOUBLE_EQ(kraft, 1.0);
  }
  ReleaseEncoderTables();
}

}  // namespace

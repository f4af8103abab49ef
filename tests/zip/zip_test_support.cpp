#include "tests/zip/zip_test_support.h"

#include <zlib.h>

#include <unistd.h>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace zip_test {

CommandResult Run(const std::string& command) {
  CommandResult result;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return result;
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
    result.output.append(buffer.data(), n);
  int status = pclose(pipe);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::optional<std::string> Inflate(const std::string& stream) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return std::nullopt;
  std::string out;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z.avail_in = static_cast<uInt>(stream.size());
  std::array<char, 65536> chunk;
  int rc;
  do {
    z.next_out = reinterpret_cast<Bytef*>(chunk.data());
    z.avail_out = static_cast<uInt>(chunk.size());
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(chunk.data(), chunk.size() - z.avail_out);
  } while (rc == Z_OK && (z.avail_out == 0 || z.avail_in > 0));
  bool ended = rc == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  if (!ended) return std::nullopt;
  return out;
}

std::vector<Block> Blocks(const std::string& stream) {
  std::vector<Block> blocks;
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return blocks;
  const auto* bytes = reinterpret_cast<const uint8_t*>(stream.data());
  z.next_in = const_cast<Bytef*>(bytes);
  z.avail_in = static_cast<uInt>(stream.size());
  std::array<char, 65536> chunk;
  // The header of the next block starts at this bit of the input.
  auto header_at = [&](size_t bit) {
    Block b;
    auto get = [&](size_t k) { return (bytes[(bit + k) / 8] >> ((bit + k) % 8)) & 1; };
    b.last = get(0) != 0;
    b.type = get(1) | (get(2) << 1);
    b.output_size = z.total_out;  // start, turned into a size at the next boundary
    return b;
  };
  blocks.push_back(header_at(0));
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(chunk.data());
    z.avail_out = static_cast<uInt>(chunk.size());
    int rc = inflate(&z, Z_BLOCK);
    if (rc == Z_STREAM_END) {
      blocks.back().output_size = z.total_out - blocks.back().output_size;
      break;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      blocks.clear();
      break;
    }
    if (z.avail_out == 0) continue;
    if ((z.data_type & 128) == 0) {
      if (z.avail_in == 0) {
        blocks.clear();
        break;
      }
      continue;
    }
    // A boundary after the last block (64 set) only leads to the end of the stream.
    if ((z.data_type & 64) != 0) continue;
    blocks.back().output_size = z.total_out - blocks.back().output_size;
    blocks.push_back(header_at(z.total_in * 8 - static_cast<size_t>(z.data_type & 63)));
  }
  inflateEnd(&z);
  return blocks;
}

// ---- A strict symbol-level decoder ---------------------------------------------------------

namespace {

struct BitReader {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  uint32_t buffer = 0;
  int count = 0;
  bool error = false;

  unsigned Bits(int need) {
    uint32_t value = buffer;
    while (count < need) {
      if (pos == size) {
        error = true;
        return 0;
      }
      value |= static_cast<uint32_t>(data[pos++]) << count;
      count += 8;
    }
    buffer = value >> need;
    count -= need;
    return value & ((1u << need) - 1);
  }
};

struct Huffman {
  std::array<int, 16> count{};
  std::vector<int> symbol;
};

// 0 for a complete code, negative when over-subscribed, positive when incomplete.
int Construct(Huffman& h, const int* lengths, int n) {
  h.count.fill(0);
  h.symbol.assign(static_cast<size_t>(n), 0);
  for (int s = 0; s < n; ++s) h.count[static_cast<size_t>(lengths[s])]++;
  if (h.count[0] == n) return 0;
  int left = 1;
  for (int len = 1; len < 16; ++len) {
    left <<= 1;
    left -= h.count[static_cast<size_t>(len)];
    if (left < 0) return left;
  }
  std::array<int, 16> offs{};
  for (int len = 1; len < 15; ++len)
    offs[static_cast<size_t>(len + 1)] =
        offs[static_cast<size_t>(len)] + h.count[static_cast<size_t>(len)];
  for (int s = 0; s < n; ++s)
    if (lengths[s] != 0) h.symbol[static_cast<size_t>(offs[static_cast<size_t>(lengths[s])]++)] = s;
  return left;
}

int Decode(BitReader& in, const Huffman& h) {
  int code = 0, first = 0, index = 0;
  for (int len = 1; len < 16; ++len) {
    code |= static_cast<int>(in.Bits(1));
    int count = h.count[static_cast<size_t>(len)];
    if (code - count < first) return h.symbol[static_cast<size_t>(index + (code - first))];
    index += count;
    first += count;
    first <<= 1;
    code <<= 1;
    if (in.error) return -1;
  }
  return -1;
}

constexpr int kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr int kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr int kDistBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                               33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                               1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr int kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

bool Codes(BitReader& in, Decoded& d, const Huffman& lencode, const Huffman& distcode) {
  for (;;) {
    int symbol = Decode(in, lencode);
    if (symbol < 0 || in.error) return false;
    if (symbol < 256) {
      d.data.push_back(static_cast<char>(symbol));
      d.symbols.push_back({0, static_cast<unsigned>(symbol)});
      continue;
    }
    if (symbol == 256) return true;
    symbol -= 257;
    if (symbol >= 29) return false;
    int length = kLengthBase[symbol] + static_cast<int>(in.Bits(kLengthExtra[symbol]));
    int dsym = Decode(in, distcode);
    if (dsym < 0 || dsym >= 30) return false;
    int dist = kDistBase[dsym] + static_cast<int>(in.Bits(kDistExtra[dsym]));
    if (in.error || static_cast<size_t>(dist) > d.data.size()) return false;
    d.symbols.push_back({static_cast<unsigned>(dist), static_cast<unsigned>(length)});
    for (int i = 0; i < length; ++i)
      d.data.push_back(d.data[d.data.size() - static_cast<size_t>(dist)]);
  }
}

}  // namespace

Decoded DecodeSymbols(const std::string& stream) {
  Decoded d;
  BitReader in{reinterpret_cast<const uint8_t*>(stream.data()), stream.size()};
  int last;
  do {
    last = static_cast<int>(in.Bits(1));
    int type = static_cast<int>(in.Bits(2));
    if (in.error) return d;
    d.block_types.push_back(type);
    if (type == 0) {
      in.buffer = 0;
      in.count = 0;
      if (in.pos + 4 > in.size) return d;
      unsigned len = in.data[in.pos] | (in.data[in.pos + 1] << 8);
      unsigned nlen = in.data[in.pos + 2] | (in.data[in.pos + 3] << 8);
      in.pos += 4;
      if (len != (~nlen & 0xFFFF) || in.pos + len > in.size) return d;
      for (unsigned i = 0; i < len; ++i) {
        d.data.push_back(static_cast<char>(in.data[in.pos + i]));
        d.symbols.push_back({0, in.data[in.pos + i]});
      }
      in.pos += len;
    } else if (type == 1) {
      int lengths[288 + 30];
      int s = 0;
      for (; s < 144; ++s) lengths[s] = 8;
      for (; s < 256; ++s) lengths[s] = 9;
      for (; s < 280; ++s) lengths[s] = 7;
      for (; s < 288; ++s) lengths[s] = 8;
      Huffman lencode, distcode;
      Construct(lencode, lengths, 288);
      for (s = 0; s < 30; ++s) lengths[s] = 5;
      Construct(distcode, lengths, 30);
      if (!Codes(in, d, lencode, distcode)) return d;
    } else if (type == 2) {
      static constexpr int kOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                         11, 4,  12, 3, 13, 2, 14, 1, 15};
      int nlen = static_cast<int>(in.Bits(5)) + 257;
      int ndist = static_cast<int>(in.Bits(5)) + 1;
      int ncode = static_cast<int>(in.Bits(4)) + 4;
      if (nlen > 286 || ndist > 30) return d;
      int lengths[320] = {};
      for (int i = 0; i < ncode; ++i) lengths[kOrder[i]] = static_cast<int>(in.Bits(3));
      Huffman lencode, distcode;
      // Every code the encoder makes is complete: anything else is a fault.
      if (Construct(lencode, lengths, 19) != 0) return d;
      int index = 0;
      while (index < nlen + ndist) {
        int symbol = Decode(in, lencode);
        if (symbol < 0 || in.error) return d;
        if (symbol < 16) {
          lengths[index++] = symbol;
          continue;
        }
        int len = 0, repeat;
        if (symbol == 16) {
          if (index == 0) return d;
          len = lengths[index - 1];
          repeat = 3 + static_cast<int>(in.Bits(2));
        } else if (symbol == 17) {
          repeat = 3 + static_cast<int>(in.Bits(3));
        } else {
          repeat = 11 + static_cast<int>(in.Bits(7));
        }
        if (index + repeat > nlen + ndist) return d;
        while (repeat--) lengths[index++] = len;
      }
      if (lengths[256] == 0) return d;
      if (Construct(lencode, lengths, nlen) != 0) return d;
      if (Construct(distcode, lengths + nlen, ndist) != 0) return d;
      if (!Codes(in, d, lencode, distcode)) return d;
    } else {
      return d;
    }
  } while (!last);
  d.ok = in.pos == in.size;
  return d;
}

// ---- Archives --------------------------------------------------------------------------------

namespace {

constexpr const char* kInspectScript = R"PY(
import struct, sys, zipfile, zlib
path = sys.argv[1]
raw = open(path, 'rb').read()
try:
    zf = zipfile.ZipFile(path)
    for i in zf.infolist():
        off = i.header_offset
        (sig, vneed, flags, method, t, d, crc, csize, usize, nlen, xlen) = struct.unpack('<IHHHHHIIIHH', raw[off:off + 30])
        lname = raw[off + 30:off + 30 + nlen]
        ldate = ((d >> 9) + 1980, (d >> 5) & 15, d & 31, t >> 11, (t >> 5) & 63, (t & 31) * 2)
        local_ok = (sig == 0x04034b50 and vneed == i.extract_version and flags == i.flag_bits and
                    method == i.compress_type and crc == i.CRC and csize == i.compress_size and
                    usize == i.file_size and lname == i.orig_filename.encode('cp437') and xlen == 0 and
                    ldate == i.date_time)
        data = zf.read(i)
        dt = '%04d-%02d-%02d %02d:%02d:%02d' % i.date_time
        made_by = (i.create_system << 8) | i.create_version
        print('\t'.join(str(v) for v in (i.orig_filename, i.compress_type, i.file_size, i.compress_size, i.CRC, dt,
                                         i.external_attr, i.internal_attr, i.flag_bits, made_by, i.extract_version,
                                         i.header_offset, int(local_ok), zlib.crc32(data))))
except Exception as e:
    print('ERROR\t' + repr(e))
)PY";

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, '\t')) fields.push_back(field);
  return fields;
}

}  // namespace

ZipListing InspectZip(const std::string& host_path) {
  ZipListing listing;
  char script_path[] = "/tmp/flipo-zip-inspect-XXXXXX";
  int fd = mkstemp(script_path);
  if (fd < 0) return listing;
  close(fd);
  std::ofstream(script_path) << kInspectScript;
  CommandResult r = Run(std::string("python3 ") + script_path + " '" + host_path + "'");
  unlink(script_path);
  std::istringstream lines(r.output);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> f = SplitTabs(line);
    if (!f.empty() && f[0] == "ERROR") {
      listing.error = line;
      return listing;
    }
    if (f.size() != 14) {
      listing.error = "unexpected line: " + line;
      return listing;
    }
    ZipEntry e;
    e.name = f[0];
    e.method = std::stoi(f[1]);
    e.size = static_cast<uint32_t>(std::stoul(f[2]));
    e.compressed_size = static_cast<uint32_t>(std::stoul(f[3]));
    e.crc = static_cast<uint32_t>(std::stoul(f[4]));
    e.date_time = f[5];
    e.external_attributes = static_cast<uint32_t>(std::stoul(f[6]));
    e.internal_attributes = std::stoi(f[7]);
    e.flags = std::stoi(f[8]);
    e.version_made_by = std::stoi(f[9]);
    e.version_needed = std::stoi(f[10]);
    e.header_offset = static_cast<uint32_t>(std::stoul(f[11]));
    e.local_matches = f[12] == "1";
    e.data_crc = static_cast<uint32_t>(std::stoul(f[13]));
    listing.entries.push_back(e);
  }
  listing.ok = r.exit_code == 0;
  if (!listing.ok) listing.error = r.output;
  return listing;
}

bool EndRecordConsistent(const std::string& a) {
  auto u16 = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(a[at]) | static_cast<uint8_t>(a[at + 1])
                                                                   << 8);
  };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  if (a.size() < 22) return false;
  size_t end = a.size() - 22;
  if (u32(end) != 0x06054B50 || u16(end + 20) != 0) return false;
  uint32_t count = u16(end + 8);
  uint32_t size = u32(end + 12);
  uint32_t offset = u32(end + 16);
  if (u16(end + 10) != count || u16(end + 4) != 0 || u16(end + 6) != 0) return false;
  if (static_cast<size_t>(offset) + size != end) return false;
  size_t at = offset;
  for (uint32_t i = 0; i < count; ++i) {
    if (at + 46 > end || u32(at) != 0x02014B50) return false;
    at += 46 + u16(at + 28) + u16(at + 30) + u16(at + 32);
  }
  return at == end;
}

uint32_t Crc32(const std::string& data) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

std::string RandomBytes(size_t count, uint32_t seed) {
  std::string out(count, '\0');
  uint32_t x = seed | 1;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

std::string EnglishLikeText(size_t count, uint32_t seed) {
  static const char* kWords[] = {"the",    "board",  "disc",  "black", "white", "move",
                                 "turn",   "corner", "edge",  "flip",  "game",  "node",
                                 "caller", "room",   "wins",  "and",   "of",    "to",
                                 "a",      "player", "score", "line",  "every", "square"};
  std::string out;
  uint32_t x = seed | 1;
  while (out.size() < count) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out += kWords[x % (sizeof kWords / sizeof kWords[0])];
    out += (x >> 8) % 11 == 0 ? ".\r\n" : " ";
  }
  out.resize(count);
  return out;
}

}  // namespace zip_test

// Helpers for the archiver tests: running the real tools on what the tests write, inflating with
// zlib, and a small symbol-level decoder that shows which literals and matches a stream holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zip_test {

struct CommandResult {
  int exit_code = -1;
  std::string output;  // stdout and stderr together
};
CommandResult Run(const std::string& command);

// Raw deflate (no header) inflated by zlib; nothing when zlib rejects the stream or finds bytes
// after its end.
std::optional<std::string> Inflate(const std::string& stream);

// The blocks of a stream as zlib walks them: type 0 stored, 1 fixed, 2 dynamic, and how many
// bytes each decodes to.
struct Block {
  int type = -1;
  bool last = false;
  size_t output_size = 0;
};
std::vector<Block> Blocks(const std::string& stream);

// One decoded symbol: a literal (distance 0) or a match.
struct Symbol {
  unsigned distance = 0;
  unsigned value = 0;  // the literal byte, or the match length
};
struct Decoded {
  bool ok = false;
  std::string data;
  std::vector<Symbol> symbols;
  std::vector<int> block_types;
};
Decoded DecodeSymbols(const std::string& stream);

// One archive entry as Python's zipfile sees it, with the local header compared to the central
// record and the data read back (zipfile checks the CRC on the way).
struct ZipEntry {
  std::string name;
  int method = -1;
  uint32_t size = 0;
  uint32_t compressed_size = 0;
  uint32_t crc = 0;
  std::string date_time;  // "YYYY-MM-DD HH:MM:SS"
  uint32_t external_attributes = 0;
  int internal_attributes = -1;
  int flags = -1;
  int version_made_by = -1;
  int version_needed = -1;
  uint32_t header_offset = 0;
  bool local_matches = false;  // local header fields equal the central record's
  uint32_t data_crc = 0;       // CRC-32 of the bytes zipfile read back
};
struct ZipListing {
  bool ok = false;
  std::string error;
  std::vector<ZipEntry> entries;
};
ZipListing InspectZip(const std::string& host_path);

// The end record checked against the central directory it points at: entry counts, directory
// size and offset (the first central signature).
bool EndRecordConsistent(const std::string& archive_bytes);

uint32_t Crc32(const std::string& data);
std::string RandomBytes(size_t count, uint32_t seed);
std::string EnglishLikeText(size_t count, uint32_t seed);

}  // namespace zip_test

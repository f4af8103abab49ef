// The archiver on random file sets: names in the root and in a folder, contents from literal
// bytes, runs and copies of what came before (so that every kind of deflate block and match
// occurs), masks with wildcards, and now and then a disk that fills. A build that succeeds
// gives an archive whose every entry zlib reads back to the file's bytes, with its CRC and
// sizes; a build that fails leaves the empty archive and every other file as it was.
#include <zlib.h>

#include <filesystem>
#include <map>
#include <string>

#include "fuzz/fuzz_dir.h"
#include "fuzz/fuzz_input.h"
#include "platform/dos/idle.h"
#include "platform/dos/testing_faults.h"
#include "zip/archive.h"
#include "zip/name_list.h"
#include "zip/zip_status.h"

namespace {

using flipo_fuzz::Check;

flipo_fuzz::FuzzDir& Dir() {
  static flipo_fuzz::FuzzDir dir;
  return dir;
}

std::string Content(flipo_fuzz::Input& in) {
  std::string out;
  uint8_t pieces = in.U8() % 16;
  for (uint8_t k = 0; k < pieces && out.size() < 300000; ++k) {
    uint8_t kind = in.U8();
    switch (kind % 4) {
      case 0:
        out += in.Bytes(in.U8());
        break;
      case 1:
        out.append(size_t{in.U16()} % 20000, static_cast<char>(in.U8()));
        break;
      case 2: {  // a copy of earlier bytes, overlapping allowed
        size_t distance = 1 + in.U16() % 40000;
        size_t length = 3 + in.U16() % 2000;
        if (distance > out.size()) break;
        for (size_t n = 0; n < length; ++n) out.push_back(out[out.size() - distance]);
        break;
      }
      default: {  // noise that does not compress
        uint32_t x = in.U32() | 1;
        size_t length = in.U16() % 30000;
        for (size_t n = 0; n < length; ++n) {
          x ^= x << 13, x ^= x >> 17, x ^= x << 5;
          out.push_back(static_cast<char>(x));
        }
        break;
      }
    }
  }
  return out;
}

std::string Name(flipo_fuzz::Input& in) {
  static const char kChars[] = "ABCXYZ019_-!";
  std::string name;
  for (int n = 1 + in.U8() % 8; n > 0; --n) name.push_back(kChars[in.U8() % (sizeof kChars - 1)]);
  uint8_t ext = in.U8() % 4;
  if (ext > 0) {
    name.push_back('.');
    for (; ext > 0; --ext) name.push_back(kChars[in.U8() % (sizeof kChars - 1)]);
  }
  return name;
}

uint32_t Le16(const std::string& s, size_t at) {
  return static_cast<uint8_t>(s[at]) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 8);
}
uint32_t Le32(const std::string& s, size_t at) {
  return Le16(s, at) | (Le16(s, at + 2) << 16);
}

std::string Inflate(const std::string& stream, size_t size) {
  std::string out(size, '\0');
  z_stream zs{};
  Check(inflateInit2(&zs, -15) == Z_OK, "zlib");
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  zs.avail_in = static_cast<uInt>(stream.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&zs, Z_FINISH);
  Check(rc == Z_STREAM_END && zs.avail_out == 0 && zs.avail_in == 0,
        "an entry's deflate stream is not its file");
  inflateEnd(&zs);
  return out;
}

// The archive's entries by stored name, read through the central directory and checked
// against their local headers.
std::map<std::string, std::string> ReadArchive(const std::string& zip) {
  Check(zip.size() >= 22 && Le32(zip, zip.size() - 22) == 0x06054b50, "no end record");
  size_t end = zip.size() - 22;
  uint32_t count = Le16(zip, end + 10);
  uint32_t dir_size = Le32(zip, end + 12);
  size_t at = Le32(zip, end + 16);
  Check(at + dir_size == end, "the central directory is not where the end record says");
  std::map<std::string, std::string> entries;
  for (uint32_t k = 0; k < count; ++k) {
    Check(at + 46 <= end && Le32(zip, at) == 0x02014b50, "a broken central entry");
    uint32_t method = Le16(zip, at + 10), crc = Le32(zip, at + 16);
    uint32_t packed = Le32(zip, at + 20), size = Le32(zip, at + 24);
    uint32_t name_length = Le16(zip, at + 28);
    uint32_t extra = Le16(zip, at + 30) + Le16(zip, at + 32);
    size_t local = Le32(zip, at + 42);
    std::string name = zip.substr(at + 46, name_length);
    Check(local + 30 <= zip.size() && Le32(zip, local) == 0x04034b50, "a broken local header");
    Check(zip.compare(local + 30, name_length, name) == 0, "local and central names differ");
    size_t data_at = local + 30 + Le16(zip, local + 26) + Le16(zip, local + 28);
    Check(data_at + packed <= zip.size(), "an entry's data runs past the archive");
    std::string stored = zip.substr(data_at, packed);
    std::string bytes = method == 8 ? Inflate(stored, size) : stored;
    Check(method == 8 || (method == 0 && packed == size), "a stored entry of another size");
    Check(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())) ==
              crc,
          "an entry's CRC is not its data's");
    Check(entries.emplace(name, bytes).second, "a file stored twice");
    at += 46 + name_length + extra;
  }
  return entries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  flipo_fuzz::Input in(data, size);
  Dir().Clear();
  // Reading the clock counts as a poll of the idle rule, which would make the runs sleep.
  platform::SetIdleRule(false);
  std::filesystem::create_directory(Dir().Host("SUB"));

  std::map<std::string, std::string> files;  // host name => bytes
  for (int n = in.U8() % 6; n > 0; --n) {
    std::string name = (in.U8() & 1 ? "SUB/" : "") + Name(in);
    if (name == "RES.ZIP" || name.ends_with(".!!!")) continue;
    files[name] = Content(in);
    Dir().Write(name, files[name]);
  }
  const uint8_t mode = in.U8();
  const bool masks = mode & 1;
  const int64_t budget = (mode & 0xF0) == 0xF0 ? int64_t{in.U16()} * 4 : -1;

  zip::NameList list;
  zip::InitNameList(list);
  if (masks) {
    for (int n = 1 + in.U8() % 3; n > 0; --n) {
      // The door's own masks: a folder at most, a name part and an extension part.
      static const char kMaskChars[] = "*?ABCX1";
      std::string mask = in.U8() & 1 ? "SUB\\" : "";
      for (int k = in.U8() % 9; k > 0; --k)
        mask.push_back(kMaskChars[in.U8() % (sizeof kMaskChars - 1)]);
      if (in.U8() & 1) {
        mask.push_back('.');
        for (int k = in.U8() % 4; k > 0; --k)
          mask.push_back(kMaskChars[in.U8() % (sizeof kMaskChars - 1)]);
      }
      Check(zip::AddNameMask(mask, list), "no memory for a mask");
    }
  } else {
    for (const auto& [name, bytes] : files) {
      std::string dos = name;
      if (dos.starts_with("SUB/")) dos[3] = '\\';
      Check(zip::AddNameMask(dos, list), "no memory for a name");
    }
  }
  zip::CreateArchive("RES.ZIP");
  Check(zip::ZipStatus() == 0, "the archive could not be made");
  if (budget >= 0) platform::testing::SetWriteBudget(budget);
  zip::BuildArchive(list);
  uint16_t status = zip::ZipStatus();
  platform::testing::ClearFileFaults();
  zip::FreeNameList(list);
  if (status == 0) zip::CloseArchive();

  for (const auto& [name, bytes] : files) Check(Dir().Read(name) == bytes, "a packed file changed");
  if (status != 0) {
    Check(status == zip::kZipNoMatch || (budget >= 0 && status == zip::kZipDiskFull),
          "a build failed without a cause");
    Check(Dir().Exists("RES.ZIP") && Dir().Read("RES.ZIP").empty(),
          "a failed build left no empty archive");
    return 0;
  }
  std::map<std::string, std::string> entries = ReadArchive(Dir().Read("RES.ZIP"));
  for (const auto& [stored, bytes] : entries) {
    // A file without extension is stored with the point of its DOS name ("README.").
    auto file = files.find(stored.ends_with('.') ? stored.substr(0, stored.size() - 1) : stored);
    Check(file != files.end(), "an entry for no file");
    Check(file->second == bytes, "an entry that is not its file");
  }
  if (!masks) Check(entries.size() == files.size(), "a listed file is missing");
  return 0;
}

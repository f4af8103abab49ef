// Prints the length and CRC-32 of our deflate stream of every corpus file and blob at levels 1
// to 9, one line each, then one line that folds them all together. Two builds of the compressor
// give the same output exactly when their listings are the same, so a change that is meant to be
// only faster can be checked by diffing two listings:
//
//   deflate_fingerprint CORPUS_DIR [LEVELS] > before.txt     (LEVELS like 159; default 1..9)
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dos/dos_files.h"
#include "zip/deflate.h"

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR [LEVELS]\n", argv[0]);
    return 2;
  }
  const std::string corpus = fs::absolute(argv[1]).string();
  const std::string levels = argc > 2 ? argv[2] : "123456789";
  const std::string output = corpus + "/PRINT.OUT";

  std::vector<std::string> paths;
  for (const char* dir : {"text", "source", "executables", "compressed", "BLOBS"}) {
    if (!fs::is_directory(corpus + "/" + dir)) continue;
    for (const auto& e : fs::directory_iterator(corpus + "/" + dir))
      if (e.is_regular_file()) paths.push_back(e.path().string());
  }
  std::sort(paths.begin(), paths.end());

  uLong all = crc32(0, nullptr, 0);
  int failures = 0;
  for (char level_char : levels) {
    const int level = level_char - '0';
    if (level < 1 || level > 9) continue;
    for (const std::string& path : paths) {
      platform::FileHandle in, out;
      if (platform::DosOpen(path, platform::kOpenReadShared, in) != 0 ||
          platform::DosCreate(output, 0, out) != 0) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        return 1;
      }
      zip::DeflateResult r = zip::DeflateHandle(in, out, static_cast<uint8_t>(level));
      (void)platform::DosClose(in);
      (void)platform::DosClose(out);
      const std::string stream = ReadAll(output);
      const uLong crc = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(stream.data()),
                              static_cast<uInt>(stream.size()));
      if (r.status != 0) ++failures;
      const std::string name = fs::relative(path, corpus).string();
      std::printf("%d %s %d %08lx %u\n", level, name.c_str(), r.length, crc, r.status);
      const std::string line = std::to_string(r.length) + ":" + std::to_string(crc);
      all = crc32(all, reinterpret_cast<const Bytef*>(line.data()), static_cast<uInt>(line.size()));
    }
  }
  fs::remove(output);
  std::printf("all %zu files, levels %s: %08lx, %d failed\n", paths.size(), levels.c_str(), all,
              failures);
  return failures == 0 ? 0 : 1;
}

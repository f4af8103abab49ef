// Times our deflate alone at one level on each corpus category (its files one after the other,
// then its blob), into the null device; prints the median MB/s of the runs. Quicker than
// zip_bench when two builds of the compressor are compared on a busy machine: run them in turn.
// The best run is printed beside the median, in brackets: on a shared machine it is the one
// least disturbed by others, and the steadier figure for telling two builds apart.
//
//   deflate_speed CORPUS_DIR [RUNS] [LEVEL]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/dos/dos_files.h"
#include "zip/deflate.h"

namespace fs = std::filesystem;

namespace {

// Our stream of one file into the null device; answers the bytes read.
size_t Deflate(const std::string& path, uint8_t level) {
  platform::FileHandle in, out;
  if (platform::DosOpen(path, platform::kOpenReadShared, in) != 0) return 0;
  if (platform::DosCreate("/dev/null", 0, out) != 0) {
    (void)platform::DosClose(in);
    return 0;
  }
  zip::DeflateResult r = zip::DeflateHandle(in, out, level);
  (void)platform::DosClose(in);
  (void)platform::DosClose(out);
  return r.status == 0 ? static_cast<size_t>(r.bytes_read) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR [RUNS] [LEVEL]\n", argv[0]);
    return 2;
  }
  const std::string corpus = fs::absolute(argv[1]).string();
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
  const auto level = static_cast<uint8_t>(argc > 3 ? std::atoi(argv[3]) : 5);
  const struct {
    const char* name;
    const char* blob;
  } categories[] = {{"text", "TBLOB.DAT"},
                    {"source", "SBLOB.DAT"},
                    {"executables", "EBLOB.DAT"},
                    {"compressed", "CBLOB.DAT"}};
  std::printf("level %u, median (best) of %d runs, MB/s of input\n", level, runs);
  for (const auto& category : categories) {
    std::vector<std::string> files;
    if (fs::is_directory(corpus + "/" + category.name))
      for (const auto& e : fs::directory_iterator(corpus + "/" + category.name))
        files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    const std::vector<std::string> blob = {corpus + "/BLOBS/" + category.blob};
    std::printf("%-12s", category.name);
    for (const auto* inputs :
         std::initializer_list<const std::vector<std::string>*>{&files, &blob}) {
      std::vector<double> speeds;
      for (int r = 0; r < runs; ++r) {
        size_t bytes = 0;
        auto start = std::chrono::steady_clock::now();
        for (const std::string& path : *inputs) bytes += Deflate(path, level);
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        speeds.push_back(static_cast<double>(bytes) / 1e6 / seconds);
      }
      std::sort(speeds.begin(), speeds.end());
      std::printf("  %s %6.1f (%5.1f)", inputs == &files ? "files" : "blob",
                  speeds[speeds.size() / 2], speeds.back());
    }
    std::printf("\n");
  }
  return 0;
}

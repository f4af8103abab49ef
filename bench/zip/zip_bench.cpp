// Packs the benchmark corpus (make_corpus.py) file by file and as one blob per category, with
// our deflate at level 5, zlib's raw deflate at levels 5 and 6 with 32 KB and 16 KB windows, and
// libdeflate at levels 5 and 6; prints the compressed sizes and the speeds (median of 5 runs, one
// thread) side by side, then the heap the archive writer holds while it builds three archives.
//
//   zip_bench CORPUS_DIR [RUNS]
#include <libdeflate.h>
#include <malloc.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/dos/dos_files.h"
#include "zip/archive.h"
#include "zip/deflate.h"
#include "zip/name_list.h"

// ---- Heap accounting for the archiver's own blocks --------------------------------------------

extern "C" void* __real_malloc(size_t size);
extern "C" void __real_free(void* block);

namespace {
bool g_counting = false;
long long g_heap_now = 0;
long long g_heap_peak = 0;
}  // namespace

extern "C" void* __wrap_malloc(size_t size) {
  void* block = __real_malloc(size);
  if (block && g_counting) {
    g_heap_now += static_cast<long long>(malloc_usable_size(block));
    g_heap_peak = std::max(g_heap_peak, g_heap_now);
  }
  return block;
}

extern "C" void __wrap_free(void* block) {
  if (block && g_counting) g_heap_now -= static_cast<long long>(malloc_usable_size(block));
  __real_free(block);
}

namespace {

namespace fs = std::filesystem;

struct Input {
  std::string path;
  std::string bytes;
};

struct Figure {
  size_t size = 0;
  double mb_per_s = 0;
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Median time of `runs` passes of `pack`, which answers the compressed size.
Figure Measure(int runs, size_t input_bytes, const std::function<size_t()>& pack) {
  std::vector<double> seconds;
  size_t size = 0;
  for (int r = 0; r < runs; ++r) {
    auto start = std::chrono::steady_clock::now();
    size = pack();
    seconds.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(seconds.begin(), seconds.end());
  double median = seconds[seconds.size() / 2];
  return {size, static_cast<double>(input_bytes) / 1e6 / median};
}

size_t ZlibDeflate(const std::string& in, int level, int window_bits, std::string& out) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -window_bits, 8, Z_DEFAULT_STRATEGY);
  out.resize(deflateBound(&z, in.size()));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  size_t size = z.total_out;
  deflateEnd(&z);
  return size;
}

std::string ZlibInflate(const std::string& in, size_t expected) {
  std::string out(expected + 1, '\0');
  z_stream z{};
  inflateInit2(&z, -15);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&z, Z_FINISH);
  out.resize(z.total_out);
  inflateEnd(&z);
  return rc == Z_STREAM_END ? out : std::string("\x01 not a stream");
}

// Our compressor from the file on disk into `output`, as the archive writer drives it.
size_t FlipoDeflate(const std::string& path, const std::string& output) {
  platform::FileHandle in, out;
  if (platform::DosOpen(path, platform::kOpenReadShared, in) != 0) return 0;
  if (platform::DosCreate(output, 0, out) != 0) {
    (void)platform::DosClose(in);
    return 0;
  }
  zip::DeflateResult r = zip::DeflateHandle(in, out, 5);
  (void)platform::DosClose(in);
  (void)platform::DosClose(out);
  return r.status == 0 ? static_cast<size_t>(r.length) : 0;
}

struct Compressor {
  const char* name;
  std::function<size_t(const Input&)> pack;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: %s CORPUS_DIR [RUNS]\n(build the corpus with bench/zip/make_corpus.py)\n",
                 argv[0]);
    return 2;
  }
  const std::string corpus = fs::absolute(argv[1]).string();
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const std::string output = corpus + "/BENCH.OUT";

  libdeflate_compressor* ld5 = libdeflate_alloc_compressor(5);
  libdeflate_compressor* ld6 = libdeflate_alloc_compressor(6);
  std::string scratch;
  auto libdeflate_pack = [&](libdeflate_compressor* c, const Input& in) {
    scratch.resize(libdeflate_deflate_compress_bound(c, in.bytes.size()));
    return libdeflate_deflate_compress(c, in.bytes.data(), in.bytes.size(), scratch.data(),
                                       scratch.size());
  };
  std::vector<Compressor> compressors = {
      // Timed into the null device: the others compress into memory, so file output is left out.
      {"flipo 5", [&](const Input& in) { return FlipoDeflate(in.path, "/dev/null"); }},
      {"zlib 5/32K", [&](const Input& in) { return ZlibDeflate(in.bytes, 5, 15, scratch); }},
      {"zlib 6/32K", [&](const Input& in) { return ZlibDeflate(in.bytes, 6, 15, scratch); }},
      {"zlib 5/16K", [&](const Input& in) { return ZlibDeflate(in.bytes, 5, 14, scratch); }},
      {"zlib 6/16K", [&](const Input& in) { return ZlibDeflate(in.bytes, 6, 14, scratch); }},
      {"libdefl 5", [&](const Input& in) { return libdeflate_pack(ld5, in); }},
      {"libdefl 6", [&](const Input& in) { return libdeflate_pack(ld6, in); }},
  };

  const struct {
    const char* name;
    const char* blob;
  } categories[] = {{"text", "TBLOB.DAT"},
                    {"source", "SBLOB.DAT"},
                    {"executables", "EBLOB.DAT"},
                    {"compressed", "CBLOB.DAT"}};

  std::printf("Archiver benchmark: %s, median of %d runs, one thread\n", corpus.c_str(), runs);
  std::printf("size in bytes / speed in MB/s of input\n\n");
  std::printf("%-12s %-5s %10s", "category", "mode", "input");
  for (const Compressor& c : compressors) std::printf(" | %-17s", c.name);
  std::printf("\n");

  bool all_verified = true;
  for (const auto& category : categories) {
    std::vector<Input> files;
    std::vector<std::string> paths;
    if (fs::is_directory(corpus + "/" + category.name))
      for (const auto& e : fs::directory_iterator(corpus + "/" + category.name))
        paths.push_back(e.path().string());
    std::sort(paths.begin(), paths.end());
    for (const std::string& p : paths) files.push_back({p, ReadAll(p)});
    std::vector<Input> blob = {
        {corpus + "/BLOBS/" + category.blob, ReadAll(corpus + "/BLOBS/" + category.blob)}};
    if (files.empty()) {
      std::printf("%-12s (missing from the corpus)\n", category.name);
      continue;
    }
    for (const auto& [mode, inputs] :
         {std::pair<const char*, std::vector<Input>*>{"files", &files}, {"blob", &blob}}) {
      size_t input_bytes = 0;
      for (const Input& in : *inputs) input_bytes += in.bytes.size();
      // Every stream of ours is checked once against zlib's inflate before it is timed.
      for (const Input& in : *inputs) {
        size_t n = FlipoDeflate(in.path, output);
        std::string stream = ReadAll(output);
        if (n != stream.size() || ZlibInflate(stream, in.bytes.size()) != in.bytes) {
          std::printf("  stream of %s does not inflate to its input\n", in.path.c_str());
          all_verified = false;
        }
      }
      std::vector<Figure> figures;
      for (const Compressor& c : compressors) {
        figures.push_back(Measure(runs, input_bytes, [&] {
          size_t total = 0;
          for (const Input& in : *inputs) total += c.pack(in);
          return total;
        }));
      }
      std::printf("%-12s %-5s %10zu", category.name, mode, input_bytes);
      for (const Figure& f : figures) std::printf(" | %9zu %7.1f", f.size, f.mb_per_s);
      std::printf("\n");
      const Figure& ours = figures[0];
      const Figure& zlib6 = figures[4];
      std::printf(
          "%-12s %-5s %10s   size vs zlib 6/16K %+lld bytes (%.4f), speed vs zlib 6/16K %.2fx, "
          "vs zlib 5/16K %.2fx, vs libdeflate 5 %.2fx\n",
          "", "", "", static_cast<long long>(ours.size) - static_cast<long long>(zlib6.size),
          static_cast<double>(ours.size) / static_cast<double>(zlib6.size),
          ours.mb_per_s / zlib6.mb_per_s, ours.mb_per_s / figures[3].mb_per_s,
          ours.mb_per_s / figures[5].mb_per_s);
    }
  }
  libdeflate_free_compressor(ld5);
  libdeflate_free_compressor(ld6);
  fs::remove(output);

  // Three archives of the kind the door sends (a theme, music, a font), built one after the
  // other through the archive writer, with the archiver's heap blocks counted.
  std::printf("\nArchive writer heap, three archives built in turn:\n");
  const struct {
    const char* archive;
    std::vector<std::string> names;
  } archives[] = {
      {"BENCHT.ZIP",
       {"text\\T001.TXT", "text\\T002.TXT", "executables\\E001.EXE", "compressed\\C001.CMP"}},
      {"BENCHM.ZIP", {"compressed\\C002.CMP", "executables\\E002.EXE"}},
      {"BENCHF.ZIP", {"source\\S001.SRC"}}};
  std::string old_cwd = fs::current_path().string();
  fs::current_path(corpus);
  for (const auto& a : archives) {
    fs::remove(a.archive);
    zip::NameList list;
    zip::InitNameList(list);
    for (const std::string& n : a.names)
      if (!zip::AddNameMask(n, list)) std::printf("  no memory for %s\n", n.c_str());
    g_heap_now = 0;
    g_heap_peak = 0;
    g_counting = true;
    zip::CreateArchive(a.archive);
    if (zip::ZipStatus() == 0) zip::BuildArchive(list);
    uint16_t status = zip::ZipStatus();
    zip::CloseArchive();
    g_counting = false;
    std::printf("  %-11s status %u, peak %lld bytes, held after the build %lld bytes\n", a.archive,
                status, g_heap_peak, g_heap_now);
    zip::FreeNameList(list);
    fs::remove(a.archive);
  }
  std::printf("  compressor tables and buffers of one file: %u bytes\n",
              zip::DeflateWorkingSetBytes());
  fs::current_path(old_cwd);
  std::printf("\n%s\n",
              all_verified ? "all streams verified with zlib" : "SOME STREAMS FAILED VERIFICATION");
  return all_verified ? 0 : 1;
}

// Archives written by the archive writer, checked by the real tools: Info-ZIP's unzip -t and
// zipinfo, and Python's zipfile (names, sizes, CRCs, dates, attributes, methods, text flag).
#include "zip/archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dos/runtime.h"
#include "platform/dos/testing_faults.h"
#include "support/heap.h"
#include "tests/common/fault_sweep.h"
#include "tests/common/temp_dir.h"
#include "tests/zip/zip_test_support.h"
#include "zip/name_list.h"

namespace {

using zip_test::InspectZip;
using zip_test::ZipEntry;
using zip_test::ZipListing;

// What the hooks saw, and what they do.
struct HookLog {
  std::vector<std::pair<int32_t, int32_t>> progress;
  std::vector<std::string> files;
  int stop_after_calls = -1;  // the progress hook answers false on this call (0-based)
  std::function<void(const std::string&)> on_file;
};
HookLog g_log;

bool RecordProgress(int32_t done, int32_t total) {
  g_log.progress.emplace_back(done, total);
  return static_cast<int>(g_log.progress.size()) - 1 != g_log.stop_after_calls;
}

void RecordFile(uint8_t method, std::string_view name) {
  g_log.files.push_back(std::to_string(method) + ":" + std::string(name));
  if (g_log.on_file) g_log.on_file(std::string(name));
}

class ZipArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override { g_log = HookLog{}; }
  void TearDown() override {
    platform::testing::ClearFileFaults();
    support::FailNextAllocations(0);
    zip::CloseArchive();
    zip::SetProgressHook(nullptr);
    zip::SetFileHook(nullptr);
  }

  // The door's sequence: list, create, hooks, build, then free and close.
  uint16_t Pack(const std::string& archive, const std::vector<std::string>& names) {
    zip::NameList list;
    zip::InitNameList(list);
    for (const std::string& n : names) EXPECT_TRUE(zip::AddNameMask(n, list));
    zip::CreateArchive(archive);
    if (zip::ZipStatus() != 0) {
      zip::FreeNameList(list);
      return zip::ZipStatus();
    }
    zip::SetProgressHook(RecordProgress);
    zip::SetFileHook(RecordFile);
    zip::BuildArchive(list);
    uint16_t status = zip::ZipStatus();
    zip::FreeNameList(list);
    zip::CloseArchive();
    return status;
  }

  std::vector<std::string> Names(const std::string& archive) {
    ZipListing listing = InspectZip(dir_.Host(archive));
    EXPECT_TRUE(listing.ok) << listing.error;
    std::vector<std::string> names;
    for (const ZipEntry& e : listing.entries) names.push_back(e.name);
    return names;
  }

  std::vector<std::string> FilesIn(const std::string& relative = ".") {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.Host(relative)))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  void ExpectToolsAccept(const std::string& archive) {
    zip_test::CommandResult t = zip_test::Run("unzip -t '" + dir_.Host(archive) + "'");
    EXPECT_EQ(t.exit_code, 0) << t.output;
    EXPECT_NE(t.output.find("No errors detected"), std::string::npos) << t.output;
    EXPECT_TRUE(zip_test::EndRecordConsistent(dir_.Read(archive)));
  }

  flipo_test::TempGameDir dir_;
};

void SetModified(const std::string& host, int year, int month, int day, int hour, int minute,
                 int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  utimbuf times{};
  times.actime = times.modtime = std::mktime(&tm);
  utime(host.c_str(), &times);
}

TEST_F(ZipArchiveTest, EntriesCarryNamesSizesCrcsDatesAttributesAndMethods) {
  const std::string text = zip_test::EnglishLikeText(50000, 1);
  const std::string random = zip_test::RandomBytes(20000, 2);
  dir_.Write("TEXT.TXT", text);
  dir_.Write("NOISE.BIN", random);
  dir_.Write("EMPTY.DAT", "");
  dir_.Write("LOCKED.TXT", "read only, read only, read only, read only");
  SetModified(dir_.Host("TEXT.TXT"), 2024, 3, 15, 13, 45, 31);
  chmod(dir_.Host("LOCKED.TXT").c_str(), 0444);

  ASSERT_EQ(Pack("RES.ZIP", {"TEXT.TXT", "NOISE.BIN", "EMPTY.DAT", "LOCKED.TXT"}), 0);
  ExpectToolsAccept("RES.ZIP");

  ZipListing listing = InspectZip(dir_.Host("RES.ZIP"));
  ASSERT_TRUE(listing.ok) << listing.error;
  ASSERT_EQ(listing.entries.size(), 4u);
  struct Expected {
    const char* name;
    std::string data;
    int method;
    int text;
    uint32_t attributes;
  } expected[] = {
      {"TEXT.TXT", text, 8, 1, 0x20},
      {"NOISE.BIN", random, 0, 0, 0x20},
      {"EMPTY.DAT", "", 0, 1, 0x20},
      {"LOCKED.TXT", "read only, read only, read only, read only", 8, 1, 0x21},
  };
  uint32_t next_offset = 0;
  for (size_t i = 0; i < 4; ++i) {
    const ZipEntry& e = listing.entries[i];
    const Expected& x = expected[i];
    SCOPED_TRACE(x.name);
    EXPECT_EQ(e.name, x.name);
    EXPECT_EQ(e.method, x.method);
    EXPECT_EQ(e.size, x.data.size());
    EXPECT_EQ(e.crc, zip_test::Crc32(x.data));
    EXPECT_EQ(e.data_crc, e.crc);
    EXPECT_EQ(e.internal_attributes, x.text);
    EXPECT_EQ(e.external_attributes, x.attributes);
    EXPECT_EQ(e.flags, 0);
    EXPECT_EQ(e.version_made_by, 20);
    EXPECT_EQ(e.version_needed, x.method == 8 ? 20 : 10);
    EXPECT_TRUE(e.local_matches);
    EXPECT_TRUE(x.method == 0 ? e.compressed_size == e.size : e.compressed_size < e.size);
    // Entries follow one another with nothing left of an abandoned deflate attempt between.
    EXPECT_EQ(e.header_offset, next_offset);
    next_offset = e.header_offset + 30 + static_cast<uint32_t>(e.name.size()) + e.compressed_size;
  }
  EXPECT_EQ(listing.entries[0].date_time, "2024-03-15 13:45:30");  // DOS keeps even seconds

  // zipinfo reads the same: the DOS attributes, made on FAT by 2.0, the text flag, the method.
  zip_test::CommandResult info = zip_test::Run("zipinfo '" + dir_.Host("RES.ZIP") + "'");
  ASSERT_EQ(info.exit_code, 0) << info.output;
  for (const char* line :
       {"-rw-a--     2.0 fat    50000 t- defN 24-Mar-15 13:45 TEXT.TXT",
        "-rw-a--     2.0 fat    20000 b- stor", "-rw-a--     2.0 fat        0 t- stor",
        "-r--a--     2.0 fat       42 t- defN"})
    EXPECT_NE(info.output.find(line), std::string::npos) << line << "\n" << info.output;
}

TEST_F(ZipArchiveTest, HooksSeeEveryFileAndItsProgress) {
  dir_.Write("BIG.TXT", zip_test::EnglishLikeText(100000, 4));
  dir_.Write("NOISE.BIN", zip_test::RandomBytes(10000, 4));
  dir_.Write("SUB/MAIN.PCX", "picture picture picture");
  ASSERT_EQ(Pack("HOOK.ZIP", {"BIG.TXT", "NOISE.BIN", "sub/main.pcx"}), 0);
  EXPECT_EQ(g_log.files, (std::vector<std::string>{"8:BIG.TXT", "8:NOISE.BIN", "8:SUB\\MAIN.PCX"}));
  // The progress of BIG.TXT: its size as the total, a count that only grows, ending at the size.
  int32_t last = 0;
  bool reached_end = false;
  for (auto [done, total] : g_log.progress) {
    if (total != 100000) break;
    EXPECT_GE(done, last);
    last = done;
    reached_end = reached_end || done == 100000;
  }
  EXPECT_TRUE(reached_end);
  EXPECT_EQ(Names("HOOK.ZIP"), (std::vector<std::string>{"BIG.TXT", "NOISE.BIN", "SUB/MAIN.PCX"}));
}

TEST_F(ZipArchiveTest, SelectionFollowsTheMaskRules) {
  for (const char* name : {"README", "README.TXT", "README.DOC", "MAIN.PCX", "A1Z.PCX", "ABC.PCX",
                           "B.PCX", "NOTES.TXT"})
    dir_.Write(name, std::string("contents of ") + name);
  dir_.Write("SUB/MAIN.PCX", "sub picture");
  struct Case {
    std::vector<std::string> list;
    std::vector<std::string> stored;
  } cases[] = {
      {{"README"}, {"README.", "README.DOC", "README.TXT"}},
      {{"README."}, {"README."}},
      {{"*.PCX"}, {"A1Z.PCX", "ABC.PCX", "B.PCX", "MAIN.PCX"}},
      {{"A*Z.PCX"}, {"A1Z.PCX", "ABC.PCX"}},  // what follows the star is dropped
      {{"sub/main.pcx"}, {"SUB/MAIN.PCX"}},
      {{"main.pcx", "*.PCX", "MAIN.PCX"}, {"MAIN.PCX", "A1Z.PCX", "ABC.PCX", "B.PCX"}},
      {{"NOTES.TXT", "README.*"}, {"NOTES.TXT", "README.", "README.DOC", "README.TXT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list.front());
    std::filesystem::remove(dir_.Host("OUT.ZIP"));
    ASSERT_EQ(Pack("OUT.ZIP", c.list), 0);
    EXPECT_EQ(Names("OUT.ZIP"), c.stored);
    ExpectToolsAccept("OUT.ZIP");
  }
}

TEST_F(ZipArchiveTest, ArchiveIsNeverAddedToItself) {
  dir_.Write("A.TXT", "a file beside the archive");
  for (const char* archive : {"ALL.ZIP", "all.zip", ".\\ALL.ZIP"}) {
    SCOPED_TRACE(archive);
    std::filesystem::remove(dir_.Host("ALL.ZIP"));
    ASSERT_EQ(Pack(archive, {"*.*"}), 0);
    EXPECT_EQ(Names("ALL.ZIP"), (std::vector<std::string>{"A.TXT"}));
  }
}

TEST_F(ZipArchiveTest, LeadingDotDotIsTakenOffOnce) {
  dir_.Write("MAIN.PCX", "top");
  dir_.Write("A/MAIN.PCX", "middle");
  std::filesystem::create_directories(dir_.Host("A/B"));
  std::filesystem::current_path(dir_.Host("A/B"));
  EXPECT_EQ(Pack("UP.ZIP", {"..\\MAIN.PCX", "..\\..\\MAIN.PCX"}), 0);
  std::filesystem::current_path(dir_.path());
  EXPECT_EQ(Names("A/B/UP.ZIP"), (std::vector<std::string>{"MAIN.PCX", "../MAIN.PCX"}));
}

TEST_F(ZipArchiveTest, EmptyListGivesAnArchiveWithOnlyTheEndRecord) {
  ASSERT_EQ(Pack("NONE.ZIP", {}), 0);
  EXPECT_EQ(dir_.Read("NONE.ZIP").size(), 22u);
  EXPECT_TRUE(zip_test::EndRecordConsistent(dir_.Read("NONE.ZIP")));
  EXPECT_TRUE(Names("NONE.ZIP").empty());
}

TEST_F(ZipArchiveTest, CreateArchiveNamesAndRefusesAnExistingFile) {
  dir_.Write("A.TXT", "text text text text");
  ASSERT_EQ(Pack("RES1", {"A.TXT"}), 0);
  EXPECT_TRUE(dir_.Exists("RES1.ZIP"));
  ASSERT_EQ(Pack("RES2.DAT", {"A.TXT"}), 0);
  EXPECT_TRUE(dir_.Exists("RES2.DAT"));
  EXPECT_EQ(FilesIn(),
            (std::vector<std::string>{"A.TXT", "RES1.ZIP", "RES2.DAT"}));  // no .!!! left

  dir_.Write("OLD.ZIP", "an older archive");
  zip::CreateArchive("OLD.ZIP");
  EXPECT_EQ(zip::ZipStatus(), zip::kZipArchiveExists);
  EXPECT_EQ(dir_.Read("OLD.ZIP"), "an older archive");
}

// The sizes in the headers are those of the bytes read, so a file that grows between being
// opened and being read still gives an entry whose data matches its header.
TEST_F(ZipArchiveTest, FileThatGrowsWhileOpenIsRecordedAsRead) {
  const std::string start = zip_test::EnglishLikeText(3000, 3);
  const std::string more = zip_test::EnglishLikeText(5000, 4);
  dir_.Write("GROW.TXT", start);
  g_log.on_file = [this, &more](const std::string&) {
    std::ofstream(dir_.Host("GROW.TXT"), std::ios::binary | std::ios::app) << more;
  };
  ASSERT_EQ(Pack("GROW.ZIP", {"GROW.TXT"}), 0);
  ExpectToolsAccept("GROW.ZIP");
  ZipListing listing = InspectZip(dir_.Host("GROW.ZIP"));
  ASSERT_TRUE(listing.ok) << listing.error;
  ASSERT_EQ(listing.entries.size(), 1u);
  EXPECT_EQ(listing.entries[0].size, start.size() + more.size());
  EXPECT_EQ(listing.entries[0].crc, zip_test::Crc32(start + more));
}

// While the build runs, the empty file of CreateArchive waits beside it under the ".!!!" name.
TEST_F(ZipArchiveTest, EmptyArchiveWaitsUnderTheTemporaryNameDuringTheBuild) {
  dir_.Write("A.TXT", "text text text text");
  std::filesystem::create_directories(dir_.Host("OUT"));
  std::vector<std::string> during;
  g_log.on_file = [this, &during](const std::string&) { during = FilesIn("OUT"); };
  ASSERT_EQ(Pack("OUT\\RES1", {"A.TXT"}), 0);
  EXPECT_EQ(during, (std::vector<std::string>{"RES1.!!!", "RES1.ZIP"}));
  EXPECT_EQ(FilesIn("OUT"), (std::vector<std::string>{"RES1.ZIP"}));
  EXPECT_EQ(Names("OUT/RES1.ZIP"), (std::vector<std::string>{"A.TXT"}));
}

// Without a successful CreateArchive there is no empty file to swap out: a build must not move
// the existing file of that name aside or replace it.
TEST_F(ZipArchiveTest, BuildWithoutCreatedArchiveLeavesExistingFileAlone) {
  dir_.Write("A.TXT", "text text text text");
  dir_.Write("OLD.ZIP", "an older archive");
  zip::NameList list;
  zip::InitNameList(list);
  ASSERT_TRUE(zip::AddNameMask("A.TXT", list));
  zip::CreateArchive("OLD.ZIP");
  ASSERT_EQ(zip::ZipStatus(), zip::kZipArchiveExists);
  zip::BuildArchive(list);
  EXPECT_NE(zip::ZipStatus(), 0);
  zip::FreeNameList(list);
  EXPECT_EQ(dir_.Read("OLD.ZIP"), "an older archive");
  EXPECT_EQ(FilesIn(), (std::vector<std::string>{"A.TXT", "OLD.ZIP"}));
}

// Every failure: its status, the partial archive gone, the empty file back under the archive
// name, no ".!!!" file, the inputs untouched.
// A progress hook that ends the program (the door's, when the caller hangs up while his files
// are packed) leaves as a failed build does: the empty archive back under its name, nothing of
// the part written, and the next build works.
TEST_F(ZipArchiveTest, AHookThatEndsTheProgramLeavesTheEmptyArchive) {
  const std::string text = zip_test::EnglishLikeText(60000, 9);
  dir_.Write("A.TXT", text);
  for (int after_calls : {0, 3}) {
    SCOPED_TRACE(after_calls);
    std::filesystem::remove(dir_.Host("RES.ZIP"));
    g_log = HookLog{};
    static int calls_left;
    calls_left = after_calls;
    zip::NameList list;
    zip::InitNameList(list);
    ASSERT_TRUE(zip::AddNameMask("A.TXT", list));
    zip::CreateArchive("RES.ZIP");
    ASSERT_EQ(zip::ZipStatus(), 0);
    zip::SetProgressHook([](int32_t, int32_t) -> bool {
      if (calls_left-- == 0) throw platform::ProgramHalt{};
      return true;
    });
    EXPECT_THROW(zip::BuildArchive(list), platform::ProgramHalt);
    zip::FreeNameList(list);
    zip::SetProgressHook(nullptr);
    EXPECT_EQ(FilesIn(), (std::vector<std::string>{"A.TXT", "RES.ZIP"}));
    EXPECT_EQ(dir_.Read("RES.ZIP"), "");
  }
  EXPECT_EQ(Pack("RES2.ZIP", {"A.TXT"}), 0);
  ExpectToolsAccept("RES2.ZIP");
}

TEST_F(ZipArchiveTest, FailedBuildsRestoreTheEmptyArchive) {
  const std::string text = zip_test::EnglishLikeText(60000, 8);
  const std::string noise = zip_test::RandomBytes(20000, 8);
  struct Case {
    const char* what;
    std::vector<std::string> list;
    std::function<void(flipo_test::TempGameDir&)> arrange;
    uint16_t status;
  } cases[] = {
      {"a name that matches nothing", {"A.TXT", "MISSING.TXT"}, nullptr, zip::kZipNoMatch},
      {"a listed file vanishes before it is packed",
       {"A.TXT", "B.BIN"},
       [](flipo_test::TempGameDir& d) {
         g_log.on_file = [&d](const std::string& name) {
           if (name == "A.TXT") std::filesystem::remove(d.Host("B.BIN"));
         };
       },
       platform::kDosFileNotFound},
      {"a file cannot be opened",
       {"A.TXT", "B.BIN"},
       [](flipo_test::TempGameDir& d) { platform::testing::SetOpenDeniedPath(d.Host("B.BIN")); },
       platform::kDosAccessDenied},
      {"a file cannot be read",
       {"A.TXT", "B.BIN"},
       [](flipo_test::TempGameDir& d) { platform::testing::SetReadFailPath(d.Host("A.TXT")); },
       platform::kDeviceReadFault},
      {"the disk fills while deflating",
       {"A.TXT", "B.BIN"},
       [](flipo_test::TempGameDir&) { platform::testing::SetWriteBudget(5000); },
       zip::kZipDiskFull},
      {"the disk fills during the stored copy",
       {"B.BIN"},
       [](flipo_test::TempGameDir&) { platform::testing::SetWriteBudget(30000); },
       zip::kZipDiskFull},
      {"the disk is full from the start",
       {"A.TXT"},
       [](flipo_test::TempGameDir&) { platform::testing::SetWriteBudget(0); },
       zip::kZipDiskFull},
      {"the progress hook says stop mid file",
       {"A.TXT", "B.BIN"},
       [](flipo_test::TempGameDir&) { g_log.stop_after_calls = 2; },
       zip::kZipAborted},
      {"the progress hook says stop in the stored copy",
       {"B.BIN"},
       [](flipo_test::TempGameDir&) { g_log.stop_after_calls = 5; },
       zip::kZipAborted},
      {"memory is short for the buffers",
       {"A.TXT"},
       [](flipo_test::TempGameDir&) { support::FailNextAllocations(1); },
       zip::kZipNoMemory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_log = HookLog{};
    dir_.Write("A.TXT", text);
    dir_.Write("B.BIN", noise);
    std::filesystem::remove(dir_.Host("RES.ZIP"));
    zip::NameList list;
    zip::InitNameList(list);
    for (const std::string& n : c.list) ASSERT_TRUE(zip::AddNameMask(n, list));
    zip::CreateArchive("RES.ZIP");
    ASSERT_EQ(zip::ZipStatus(), 0);
    zip::SetProgressHook(RecordProgress);
    zip::SetFileHook(RecordFile);
    if (c.arrange) c.arrange(dir_);
    zip::BuildArchive(list);
    uint16_t status = zip::ZipStatus();
    platform::testing::ClearFileFaults();
    support::FailNextAllocations(0);
    zip::FreeNameList(list);
    EXPECT_EQ(status, c.status);
    EXPECT_TRUE(dir_.Exists("RES.ZIP"));
    EXPECT_EQ(dir_.Read("RES.ZIP"), "");
    for (const std::string& f : FilesIn())
      EXPECT_TRUE(f == "A.TXT" || f == "B.BIN" || f == "RES.ZIP") << f;
    EXPECT_EQ(dir_.Read("A.TXT"), text);
  }
}

// How many descriptors the process has open.
int OpenDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}

// Every allocation and every write of a build failed in turn: each run ends with its status
// (memory short, disk full) and the empty archive back in place, or with the whole archive once
// the fault is past the build; no other file is left and no block is kept.
TEST_F(ZipArchiveTest, EveryAllocationAndEveryWriteFailedInTurn) {
  const std::string text = zip_test::EnglishLikeText(70000, 3);
  const std::string noise = zip_test::RandomBytes(9000, 3);
  const std::string small = "a few bytes\r\n";
  for (flipo_test::Fault fault : {flipo_test::Fault::Allocation, flipo_test::Fault::DiskFull,
                                  flipo_test::Fault::OneBadWrite}) {
    uint16_t expected =
        fault == flipo_test::Fault::Allocation ? zip::kZipNoMemory : zip::kZipDiskFull;
    flipo_test::FaultSweep sweep(fault);
    while (sweep.Next()) {
      dir_.Write("A.TXT", text);
      dir_.Write("B.BIN", noise);
      dir_.Write("C.TXT", small);
      std::filesystem::remove(dir_.Host("RES.ZIP"));
      const int held = support::BlocksHeld();
      const int descriptors = OpenDescriptors();
      sweep.Arm();
      zip::NameList list;
      zip::InitNameList(list);
      bool listed = true;
      uint16_t status = 0xFFFF;
      bool out_of_memory = false;  // the C++ library's allocation failed: error 203 at the top
      try {
        for (const char* name : {"A.TXT", "B.BIN", "C.TXT"})
          listed = listed && zip::AddNameMask(name, list);
        if (listed) {
          zip::CreateArchive("RES.ZIP");
          status = zip::ZipStatus();
          if (status == 0) {
            zip::BuildArchive(list);
            status = zip::ZipStatus();
          }
        }
      } catch (const std::bad_alloc&) {
        out_of_memory = true;
      }
      zip::FreeNameList(list);
      zip::CloseArchive();
      bool failed = sweep.Disarm();
      if (out_of_memory) {
        // The archive is the empty one or, when memory ran out after its last byte, the whole
        // one; the empty file parked beside it may stay (the next packing erases it).
        EXPECT_TRUE(failed);
        EXPECT_EQ(support::BlocksHeld(), held) << "blocks kept";
        EXPECT_EQ(OpenDescriptors(), descriptors) << "a file left open";
        std::vector<std::string> files = {"A.TXT", "B.BIN", "C.TXT"};
        if (dir_.Exists("RES.!!!")) {
          EXPECT_EQ(dir_.Read("RES.!!!"), "");
          files.push_back("RES.!!!");
        }
        if (dir_.Exists("RES.ZIP")) files.push_back("RES.ZIP");
        EXPECT_EQ(FilesIn(), files);
        if (dir_.Exists("RES.ZIP") && !dir_.Read("RES.ZIP").empty()) {
          ZipListing listing = InspectZip(dir_.Host("RES.ZIP"));
          EXPECT_TRUE(listing.ok && listing.entries.size() == 3) << listing.error;
        }
        continue;
      }
      EXPECT_EQ(support::BlocksHeld(), held) << "blocks kept";
      std::vector<std::string> files = {"A.TXT", "B.BIN", "C.TXT"};
      if (listed) files.push_back("RES.ZIP");
      EXPECT_EQ(FilesIn(), files);
      EXPECT_EQ(dir_.Read("A.TXT"), text);
      if (!listed) {
        // Memory short while the list was made: nothing was created.
        EXPECT_TRUE(failed);
        EXPECT_FALSE(dir_.Exists("RES.ZIP"));
        continue;
      }
      if (failed && status != 0) {
        EXPECT_EQ(status, expected);
        EXPECT_EQ(dir_.Read("RES.ZIP"), "");
        continue;
      }
      EXPECT_EQ(status, 0);
      ZipListing listing = InspectZip(dir_.Host("RES.ZIP"));
      ASSERT_TRUE(listing.ok) << listing.error;
      ASSERT_EQ(listing.entries.size(), 3u);
      const std::string* contents[] = {&text, &noise, &small};
      for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(listing.entries[k].size, contents[k]->size());
        EXPECT_EQ(listing.entries[k].data_crc, zip_test::Crc32(*contents[k]));
      }
      if (!failed) ExpectToolsAccept("RES.ZIP");
    }
    EXPECT_GT(sweep.runs_failed(), 2) << flipo_test::FaultName(fault);
  }
}

}  // namespace

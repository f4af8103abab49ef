#include "platform/dos/dos_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/dos/testing_faults.h"
#include "platform/dos/text_file.h"
#include "tests/common/temp_dir.h"

namespace platform {
namespace {

using flipo_test::TempGameDir;

std::string ReadAll(FileHandle h) {
  std::string out;
  char buf[256];
  size_t got;
  while (DosRead(h, buf, sizeof buf, got) == kDosOk && got > 0) out.append(buf, got);
  return out;
}

TEST(DosFiles, NamesMatchWhateverTheirCase) {
  TempGameDir dir;
  dir.Write("games.dat", "rooms");
  for (const char* name :
       {"GAMES.DAT", "games.dat", "GAMES.dat", "C:\\GAMES.DAT", "c:/Games.Dat"}) {
    DosFile f;
    ASSERT_EQ(DosOpen(name, kOpenReadShared, *f.out()), kDosOk) << name;
    EXPECT_EQ(ReadAll(f.get()), "rooms") << name;
  }
}

// A folder's listing is kept between lookups while the folder stays unchanged: a file that comes
// later, in any case, is found all the same, and one that goes is gone.
TEST(DosFiles, AKeptListingNeverHidesANewName) {
  TempGameDir dir;
  dir.Write("other.dat", "x");
  // An old folder, so that its listing is kept (a fresh one is listed anew each time).
  const timespec old_times[2] = {{1600000000, 0}, {1600000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, dir.path().c_str(), old_times, 0), 0);
  for (int round = 0; round < 3; ++round) {
    DosFile missing;
    EXPECT_EQ(DosOpen("3.EVT", kOpenReadShared, *missing.out()), kDosFileNotFound) << round;
  }
  dir.Write("3.evt", "mail");
  DosFile found;
  ASSERT_EQ(DosOpen("3.EVT", kOpenReadShared, *found.out()), kDosOk);
  EXPECT_EQ(ReadAll(found.get()), "mail");
  ASSERT_EQ(utimensat(AT_FDCWD, dir.path().c_str(), old_times, 0), 0);
  DosFile again;
  ASSERT_EQ(DosOpen("3.EVT", kOpenReadShared, *again.out()), kDosOk);  // listed and kept
  std::filesystem::remove(std::filesystem::path(dir.path()) / "3.evt");
  DosFile gone;
  EXPECT_EQ(DosOpen("3.EVT", kOpenReadShared, *gone.out()), kDosFileNotFound);
}

TEST(DosFiles, AKeptListingStillPrefersTheExactName) {
  TempGameDir dir;
  dir.Write("abc.dat", "lower");
  dir.Write("ABC.DAT", "upper");
  const timespec old_times[2] = {{1600000000, 0}, {1600000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, dir.path().c_str(), old_times, 0), 0);
  for (int round = 0; round < 3; ++round) {  // listed, then answered from the kept listing
    DosFile upper;
    ASSERT_EQ(DosOpen("ABC.DAT", kOpenReadShared, *upper.out()), kDosOk) << round;
    EXPECT_EQ(ReadAll(upper.get()), "upper") << round;
    DosFile lower;
    ASSERT_EQ(DosOpen("abc.dat", kOpenReadShared, *lower.out()), kDosOk) << round;
    EXPECT_EQ(ReadAll(lower.get()), "lower") << round;
  }
}

TEST(DosFiles, NewFilesAndFoldersGetUpperCaseNames) {
  TempGameDir dir;
  DosFile f;
  ASSERT_EQ(DosCreate("games.dat", 0, *f.out()), kDosOk);
  f.Close();
  ASSERT_EQ(DosMakeDir("node1"), kDosOk);
  ASSERT_EQ(DosCreate("Node1\\door.sys", 0, *f.out()), kDosOk);
  f.Close();
  EXPECT_TRUE(dir.Exists("GAMES.DAT"));
  EXPECT_FALSE(dir.Exists("games.dat"));
  EXPECT_TRUE(dir.Exists("NODE1/DOOR.SYS"));
  // Creating an existing file in another case truncates that one, never makes a second.
  dir.Write("Players.Dat", "old");
  ASSERT_EQ(DosCreate("PLAYERS.DAT", 0, *f.out()), kDosOk);
  f.Close();
  int players = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path()))
    if (strcasecmp(e.path().filename().c_str(), "players.dat") == 0) ++players;
  EXPECT_EQ(players, 1);
  EXPECT_EQ(dir.Read("Players.Dat"), "");
}

TEST(DosFiles, DrivesMapToHostFolders) {
  TempGameDir dir;
  std::filesystem::create_directories(dir.Host("bbs/node1"));
  std::filesystem::create_directories(dir.Host("cd"));
  dir.Write("bbs/node1/DOOR.SYS", "COM1:");
  dir.Write("cd/README", "disc");
  setenv("FLIPO_DRIVES", ("C=" + dir.path() + "/bbs;D=" + dir.path() + "/cd").c_str(), 1);
  ResetDriveMap();
  DosFile f;
  ASSERT_EQ(DosOpen("C:\\BBS\\..\\NODE1\\DOOR.SYS", kOpenReadShared, *f.out()), kDosPathNotFound)
      << "BBS is the root of C:, not a folder on it";
  ASSERT_EQ(DosOpen("C:\\NODE1\\DOOR.SYS", kOpenReadShared, *f.out()), kDosOk);
  EXPECT_EQ(ReadAll(f.get()), "COM1:");
  ASSERT_EQ(DosOpen("d:\\readme", kOpenReadShared, *f.out()), kDosOk);
  EXPECT_EQ(ReadAll(f.get()), "disc");
  EXPECT_EQ(DosOpen("Z:\\X", kOpenReadShared, *f.out()), kDosInvalidDrive);
  // ".." never climbs above a drive's root.
  ASSERT_EQ(DosOpen("C:\\..\\..\\NODE1\\DOOR.SYS", kOpenReadShared, *f.out()), kDosOk);

  ASSERT_EQ(DosChangeDir("C:\\node1"), kDosOk);
  std::string cwd;
  ASSERT_EQ(DosGetCurrentDir(cwd), kDosOk);
  EXPECT_EQ(cwd, "C:\\node1");
  ASSERT_EQ(DosOpen("..\\NODE1\\door.sys", kOpenReadShared, *f.out()), kDosOk);
  ASSERT_EQ(DosOpen("DOOR.SYS", kOpenReadShared, *f.out()), kDosOk);
}

TEST(DosFiles, ErrorCodesAreDosCodes) {
  TempGameDir dir;
  dir.Write("RO.DAT", "x");
  chmod(dir.Host("RO.DAT").c_str(), 0444);
  DosFile f;
  EXPECT_EQ(DosOpen("MISSING.DAT", kOpenReadShared, *f.out()), kDosFileNotFound);
  EXPECT_EQ(DosOpen("NOWHERE\\X.DAT", kOpenReadShared, *f.out()), kDosPathNotFound);
  EXPECT_EQ(DosOpen("RO.DAT", kOpenReadWriteShared, *f.out()), kDosAccessDenied);
  EXPECT_EQ(DosOpen("RO.DAT", 0x07, *f.out()), kDosInvalidAccessCode);
  EXPECT_EQ(DosOpen("RO.DAT", kOpenReadShared, *f.out()), kDosOk);
  EXPECT_EQ(DosDelete("RO.DAT"), kDosAccessDenied);
  uint8_t attr = 0;
  ASSERT_EQ(DosGetAttributes("RO.DAT", attr), kDosOk);
  EXPECT_EQ(attr, kAttrReadOnly | kAttrArchive);
  ASSERT_EQ(DosSetAttributes("RO.DAT", kAttrArchive), kDosOk);
  f.Close();
  EXPECT_EQ(DosDelete("RO.DAT"), kDosOk);
  size_t done;
  EXPECT_EQ(DosRead(1234, nullptr, 0, done), kDosInvalidHandle);
  EXPECT_EQ(DosClose(1234), kDosInvalidHandle);
}

TEST(DosFiles, ReadWriteSeekTruncateAndRename) {
  TempGameDir dir;
  DosFile f;
  ASSERT_EQ(DosCreate("DATA.BIN", 0, *f.out()), kDosOk);
  size_t done;
  ASSERT_EQ(DosWrite(f.get(), "abcdef", 6, done), kDosOk);
  EXPECT_EQ(done, 6u);
  uint32_t pos;
  ASSERT_EQ(DosSeek(f.get(), 2, SeekFrom::Start, pos), kDosOk);
  ASSERT_EQ(DosTruncateHere(f.get()), kDosOk);
  uint32_t size;
  ASSERT_EQ(DosFileSize(f.get(), size), kDosOk);
  EXPECT_EQ(size, 2u);
  ASSERT_EQ(DosSeek(f.get(), 0, SeekFrom::Start, pos), kDosOk);
  EXPECT_EQ(ReadAll(f.get()), "ab");
  // From the end: back into the file, past its end, and not before its start.
  ASSERT_EQ(DosSeek(f.get(), -1, SeekFrom::End, pos), kDosOk);
  EXPECT_EQ(pos, 1u);
  ASSERT_EQ(DosSeek(f.get(), 3, SeekFrom::End, pos), kDosOk);
  EXPECT_EQ(pos, 5u);
  EXPECT_EQ(DosSeek(f.get(), -3, SeekFrom::End, pos), kDosInvalidFunction);
  f.Close();

  EXPECT_EQ(DosRename("data.bin", "NEW.BIN"), kDosOk);
  EXPECT_TRUE(dir.Exists("NEW.BIN"));
  dir.Write("OTHER.BIN", "o");
  EXPECT_EQ(DosRename("NEW.BIN", "other.bin"), kDosAccessDenied) << "never overwrites";
  EXPECT_EQ(DosRename("NEW.BIN", "new.bin"), kDosOk) << "a change of case is no clash";
  EXPECT_EQ(DosRename("GONE.BIN", "X.BIN"), kDosFileNotFound);

  // A replace takes the place of what is there, in one step, but never of a read-only file.
  EXPECT_EQ(DosReplace("new.bin", "other.bin"), kDosOk);
  EXPECT_EQ(dir.Read("OTHER.BIN"), "ab");
  EXPECT_FALSE(dir.Exists("new.bin"));
  dir.Write("KEPT.BIN", "k");
  ASSERT_EQ(DosSetAttributes("KEPT.BIN", kAttrReadOnly), kDosOk);
  EXPECT_EQ(DosReplace("OTHER.BIN", "KEPT.BIN"), kDosAccessDenied);
  EXPECT_EQ(dir.Read("KEPT.BIN"), "k");
}

TEST(DosFiles, FullDiskWritesFewerBytes) {
  TempGameDir dir;
  DosFile f;
  ASSERT_EQ(DosCreate("BIG.DAT", 0, *f.out()), kDosOk);
  testing::SetWriteBudget(4);
  size_t done = 99;
  EXPECT_EQ(DosWrite(f.get(), "123456", 6, done), kDosOk);
  EXPECT_EQ(done, 4u);
  testing::ClearFileFaults();
}

TEST(DosFiles, FileTimeIsDosPackedLocalTime) {
  TempGameDir dir;
  DosFile f;
  ASSERT_EQ(DosCreate("T.DAT", 0, *f.out()), kDosOk);
  // 2024-02-29 13:45:58
  uint16_t date = ((2024 - 1980) << 9) | (2 << 5) | 29;
  uint16_t time = (13 << 11) | (45 << 5) | (58 / 2);
  ASSERT_EQ(DosSetFileTime(f.get(), time, date), kDosOk);
  uint16_t t2, d2;
  ASSERT_EQ(DosGetFileTime(f.get(), t2, d2), kDosOk);
  EXPECT_EQ(t2, time);
  EXPECT_EQ(d2, date);
}

TEST(DosFiles, WildcardsHaveEightDotThreeSense) {
  struct Case {
    const char* mask;
    const char* name;
    bool match;
  } cases[] = {
      {"*.*", "README", true},       {"*.*", "MAIN.PCX", true},   {"*", "README", true},
      {"*", "MAIN.PCX", false},      {"*.", "README", true},      {"*.PCX", "main.pcx", true},
      {"*.PCX", "MAIN.PC", false},   {"MA?N.*", "MAIN.X", true},  {"MAIN?.PCX", "MAIN.PCX", true},
      {"M*X.PCX", "MANY.PCX", true}, {"*.P??", "A.PCX", true},    {"*.P??", "A.P", true},
      {"*.P??", "A.TXT", false},     {"README.", "README", true}, {"A.B", "A.BC", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(WildcardMatch(c.mask, c.name), c.match) << c.mask << " " << c.name;
}

TEST(DosFiles, DirectorySearchFindsFilesInNameOrder) {
  TempGameDir dir;
  dir.Write("b.pcx", "22");
  dir.Write("A.PCX", "1");
  dir.Write("c.txt", "3");
  dir.Write(".hidden.pcx", "h");
  std::filesystem::create_directories(dir.Host("sub.pcx"));
  SearchRec rec;
  std::vector<std::string> names;
  for (uint16_t err = DosFindFirst("*.PCX", kAttrReadOnly | kAttrArchive, rec); err == kDosOk;
       err = DosFindNext(rec))
    names.push_back(rec.name + ":" + std::to_string(rec.size));
  EXPECT_EQ(names, (std::vector<std::string>{"A.PCX:1", "b.pcx:2"}));
  names.clear();
  for (uint16_t err = DosFindFirst("*.pcx", kAttrDirectory | kAttrHidden, rec); err == kDosOk;
       err = DosFindNext(rec))
    names.push_back(rec.name);
  EXPECT_EQ(names, (std::vector<std::string>{".hidden.pcx", "A.PCX", "b.pcx", "sub.pcx"}));
  EXPECT_EQ(DosFindFirst("*.ZIP", kAttrArchive, rec), kDosFileNotFound);
  EXPECT_EQ(DosFindFirst("NOPE\\*.*", kAttrArchive, rec), kDosPathNotFound);
}

TEST(DosFiles, LocksExcludeOtherHandlesAndOtherProcesses) {
  TempGameDir dir;
  dir.Write("EVENTS.DAT", std::string(100, 'x'));
  DosFile a, b;
  ASSERT_EQ(DosOpen("EVENTS.DAT", kOpenReadWriteShared, *a.out()), kDosOk);
  ASSERT_EQ(DosOpen("EVENTS.DAT", kOpenReadWriteShared, *b.out()), kDosOk);
  ASSERT_EQ(DosLock(a.get(), 0, 10), kDosOk);
  EXPECT_EQ(DosLock(b.get(), 5, 10), kDosLockViolation);
  EXPECT_EQ(DosLock(b.get(), 10, 10), kDosOk) << "ranges that do not overlap";
  {
    // Closing another handle of the same file keeps a's lock (a process-wide lock would drop).
    DosFile c;
    ASSERT_EQ(DosOpen("EVENTS.DAT", kOpenReadShared, *c.out()), kDosOk);
  }
  pid_t child = fork();
  if (child == 0) {
    DosFile d;
    if (DosOpen("EVENTS.DAT", kOpenReadWriteShared, *d.out()) != kDosOk) _exit(2);
    _exit(DosLock(d.get(), 0, 1) == kDosLockViolation ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(DosUnlock(a.get(), 0, 10), kDosOk);
  RangeLock lock;
  EXPECT_EQ(lock.Lock(b.get(), 0, 10, 100), kDosOk);
}

TEST(TextFiles, LinesEndAtCrLfOrLfAndCtrlZEndsTheFile) {
  TempGameDir dir;
  dir.Write("DOOR.SYS", "COM1:\r\n38400\nline with \r inside\r\n" + std::string(300, 'L') +
                            "\r\nlast\x1a"
                            "after");
  TextReader r;
  ASSERT_EQ(r.Open("door.sys"), kDosOk);
  std::string line;
  std::vector<std::string> lines;
  while (r.ReadLine(line, 255)) lines.push_back(line);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "COM1:");
  EXPECT_EQ(lines[1], "38400");
  EXPECT_EQ(lines[2], "line with \r inside");
  EXPECT_EQ(lines[3], std::string(255, 'L'));
  EXPECT_EQ(lines[4], "last");
}

TEST(TextFiles, AppendCreatesThenAppends) {
  TempGameDir dir;
  ASSERT_EQ(AppendTextLine("qkerror.log", "one"), kDosOk);
  ASSERT_EQ(AppendTextLine("QKERROR.LOG", "two"), kDosOk);
  EXPECT_EQ(dir.Read("QKERROR.LOG"), "one\r\ntwo\r\n");
}

TEST(TextFiles, ALineTheDiskCannotHoldIsTakenBackWhole) {
  TempGameDir dir;
  ASSERT_EQ(AppendTextLine("QKERROR.LOG", "one"), kDosOk);
  testing::SetWriteBudget(4);
  EXPECT_EQ(AppendTextLine("QKERROR.LOG", "a line too long for the room left"), kDiskFull);
  testing::ClearFileFaults();
  EXPECT_EQ(dir.Read("QKERROR.LOG"), "one\r\n");
  ASSERT_EQ(AppendTextLine("QKERROR.LOG", "two"), kDosOk);
  EXPECT_EQ(dir.Read("QKERROR.LOG"), "one\r\ntwo\r\n");
}

TEST(TextFiles, AppendNeverCutsAReadOnlyFile) {
  TempGameDir dir;
  dir.Write("QKERROR.LOG", "kept\r\n");
  ASSERT_EQ(DosSetAttributes("QKERROR.LOG", kAttrReadOnly), kDosOk);
  EXPECT_EQ(AppendTextLine("QKERROR.LOG", "more"), kDosAccessDenied);
  EXPECT_EQ(dir.Read("QKERROR.LOG"), "kept\r\n");
}

}  // namespace
}  // namespace platform

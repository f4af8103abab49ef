#include "platform/dos/file_watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/common/temp_dir.h"

namespace platform {
namespace {

// Every node opens the shared files for reading and writing, and a reader that writes nothing
// must not count as a change: each onlooker's look would wake every other onlooker, and they
// would wake each other without end. A write, a new file renamed over it, do count.
TEST(FileWatch, AnOpenForWritingWithoutAWriteIsNoChange) {
  ResetFileWatches();
  flipo_test::TempGameDir dir;
  dir.Write("GAMES.DAT", std::string(77, '\0'));
  const int watch = WatchFile("C:\\GAMES.DAT");
  ASSERT_GE(watch, 0);
  EXPECT_FALSE(FileChanged(watch));

  int fd = ::open(dir.Host("GAMES.DAT").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  char record[77];
  ASSERT_EQ(::read(fd, record, sizeof record), 77);
  ::close(fd);
  EXPECT_FALSE(FileChanged(watch)) << "a look at the file";

  fd = ::open(dir.Host("GAMES.DAT").c_str(), O_RDWR);
  ASSERT_EQ(::pwrite(fd, "x", 1, 4), 1);
  ::close(fd);
  EXPECT_TRUE(FileChanged(watch)) << "a write";

  dir.Write("GAMES.NEW", std::string(77, 'y'));
  ASSERT_EQ(::rename(dir.Host("GAMES.NEW").c_str(), dir.Host("GAMES.DAT").c_str()), 0);
  EXPECT_TRUE(FileChanged(watch)) << "a rename over it";
  StopWatching(watch);
  ResetFileWatches();
}

}  // namespace
}  // namespace platform

#include "door/caller_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/node_setup.h"
#include "door/program.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/testing_faults.h"
#include "tests/common/temp_dir.h"
#include "tests/door/setup/run_error.h"

namespace door {
namespace {

TEST(PortFromLine, NamesComOneToThirtyThree) {
  const std::pair<std::string, int> cases[] = {
      {"COM2:", 2},   {"com2:", 2},  {"COM12:", 12}, {"COM33:", 33}, {"COM1", 1},
      {"COM9x", 9},   {"COM10", 10}, {"COM34:", 3},  {"COM0:", 0},   {"LOCAL", 0},
      {"", 0},        {"COM", 0},    {" COM1:", 0},  {std::string("\0COM1", 5), 0},
      {"COM\xe9" "1", 0},
  };
  for (const auto& [line, port] : cases) EXPECT_EQ(PortFromLine(line), port) << line;
}

TEST(DropDirectory, CutsTheFileNameAndOneTrailingBackslash) {
  const std::string current = "C:\\GAMES\\FLIPO";
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\BBS\\NODE1\\DOOR.SYS", "C:\\BBS\\NODE1"},
      {"C:\\BBS\\NODE1\\", "C:\\BBS\\NODE1"},
      {"C:\\BBS\\NODE1", "C:\\BBS\\NODE1"},
      // A dot anywhere is taken for a file name, also in a folder's name.
      {"C:\\BBS.2\\NODE1", "C:\\BBS.2"},
      {"C:\\BBS.2\\NODE1\\DOOR.SYS", "C:\\BBS.2\\NODE1"},
      {"n/a", current},
      // No folder part at all: the file is in the current directory.
      {"DOOR.SYS", current},
      {"", current},
      {"C:\\DOOR.SYS", "C:\\"},
      {"NODE1", "NODE1"},
      {"C:/bbs/node1/door.sys", "C:/bbs/node1"},
  };
  for (const auto& [location, dir] : cases) EXPECT_EQ(DropDirectory(location, current), dir) << location;
  EXPECT_EQ(DropDirectory("n/a", "C:\\BBS.2\\FLIPO"), "C:\\BBS.2\\FLIPO");
}

// A DOOR.SYS of `count` lines; line n reads "line n" unless `lines` gives it.
std::string DropFile(int count, const std::vector<std::pair<int, std::string>>& lines) {
  std::string text;
  for (int n = 1; n <= count; ++n) {
    std::string line = "line " + std::to_string(n);
    for (const auto& [number, given] : lines)
      if (number == n) line = given;
    text += line + "\r\n";
  }
  return text;
}

class LoadCallerInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("FLIPO/README", "");
    ASSERT_EQ(platform::DosChangeDir("C:\\FLIPO"), platform::kDosOk);
  }
  void TearDown() override { platform::testing::ClearFileFaults(); }

  void WriteSetup(const std::string& location) const {
    NodeSetup setup;
    setup.drop_location = location;
    setup.bulletin_dir = "n/a";
    auto bytes = EncodeNodeSetup(setup);
    dir_.Write("FLIPO/SETUP.DAT", std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  static std::string CurrentDir() {
    std::string dir;
    EXPECT_EQ(platform::DosGetCurrentDir(dir), platform::kDosOk);
    return dir;
  }

  flipo_test::TempGameDir dir_;
};

TEST_F(LoadCallerInfoTest, ReadsPortNameAndTimeFromTheNodesDropFile) {
  WriteSetup("C:\\BBS\\NODE1\\DOOR.SYS");
  dir_.Write("BBS/NODE1/door.sys", DropFile(52, {{1, "COM2:"}, {2, "38400"}, {10, "Ada Lovelace"},
                                                 {18, "3600"}}));
  LoadCallerInfo(" 1");
  EXPECT_EQ(Caller.NodeNumber, 1);
  EXPECT_EQ(NodeNumber, 1);
  EXPECT_EQ(Caller.PortNumber, 2);
  EXPECT_EQ(Caller.PortText, "3840");
  EXPECT_EQ(Caller.UserName, "Ada Lovelace");
  EXPECT_EQ(Caller.SecondsLeftText, "3600");
  EXPECT_EQ(CurrentDir(), "C:\\FLIPO");
}

TEST_F(LoadCallerInfoTest, ShortLongAndBinaryDropFilesAreCutNotRefused) {
  WriteSetup("C:\\NODE1\\");
  const std::string binary_name = std::string("Bj\xf6rk\0X", 7);
  dir_.Write("NODE1/DOOR.SYS", DropFile(40, {{1, "COM34:" + std::string(1000, 'x')},
                                             {2, std::string(1000, '9')},
                                             {10, binary_name + std::string(1000, 'n')},
                                             {18, std::string(1000, '7')}}));
  LoadCallerInfo("1");
  EXPECT_EQ(Caller.PortNumber, 3);
  EXPECT_EQ(Caller.PortText, "9999");
  EXPECT_EQ(Caller.UserName, binary_name + std::string(255 - binary_name.size(), 'n'));
  EXPECT_EQ(Caller.SecondsLeftText, std::string(20, '7'));

  // Lines the file does not have are empty.
  dir_.Write("NODE1/DOOR.SYS", DropFile(12, {{1, "COM1:"}, {10, "Short"}}));
  LoadCallerInfo("1");
  EXPECT_EQ(Caller.UserName, "Short");
  EXPECT_EQ(Caller.SecondsLeftText, "");
  EXPECT_EQ(CurrentDir(), "C:\\FLIPO");
}

TEST_F(LoadCallerInfoTest, NoPortNoFileOrNoFolderMeansLocalMode) {
  struct Case {
    const char* location;
    const char* file;  // where DOOR.SYS is written, nullptr for nowhere
    const char* line1;
  };
  const Case cases[] = {
      {"C:\\NODE1", "NODE1/DOOR.SYS", "COM0:"},
      {"C:\\NODE1", "NODE1/DOOR.SYS", "LOCAL"},
      {"C:\\NODE1", nullptr, "COM1:"},
      {"C:\\NOWHERE\\DOOR.SYS", "NODE1/DOOR.SYS", "COM1:"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(dir_.Host("NODE1/DOOR.SYS"));
    WriteSetup(c.location);
    if (c.file) dir_.Write(c.file, DropFile(52, {{1, c.line1}, {10, "Someone"}}));
    LoadCallerInfo("1");
    EXPECT_EQ(Caller.PortText, "KB") << c.location << " " << c.line1;
    EXPECT_EQ(Caller.PortNumber, 0);
    EXPECT_EQ(CurrentDir(), "C:\\FLIPO");
  }
}

TEST_F(LoadCallerInfoTest, FindsTheDropFileWhereASysopWouldLookForIt) {
  struct Case {
    const char* location;
    const char* file;
  };
  const Case cases[] = {
      {"n/a", "FLIPO/DOOR.SYS"},
      {"DOOR.SYS", "FLIPO/DOOR.SYS"},
      // The dot in BBS.2 cuts the location back to C:\BBS.2.
      {"C:\\BBS.2\\NODE1", "BBS.2/DOOR.SYS"},
      {"C:\\BBS.2\\NODE1\\DOOR.SYS", "BBS.2/NODE1/DOOR.SYS"},
      {"C:\\DOOR.SYS", "DOOR.SYS"},
  };
  for (const Case& c : cases) {
    dir_.Write("BBS.2/NODE1/README", "");
    WriteSetup(c.location);
    dir_.Write(c.file, DropFile(52, {{1, "COM5:"}, {10, c.file}}));
    LoadCallerInfo("1");
    EXPECT_EQ(Caller.PortNumber, 5) << c.location;
    EXPECT_EQ(Caller.UserName, c.file);
    EXPECT_EQ(CurrentDir(), "C:\\FLIPO");
    std::filesystem::remove(dir_.Host(c.file));
  }
}

TEST_F(LoadCallerInfoTest, FailuresEndTheProgramFromTheStartingDirectory) {
  WriteSetup("C:\\NODE1");
  dir_.Write("NODE1/DOOR.SYS", DropFile(52, {{1, "COM1:"}}));
  platform::testing::SetReadFailPath(dir_.Host("NODE1/DOOR.SYS"));
  EXPECT_EQ(flipo_test::RunErrorOf([] { LoadCallerInfo("1"); }), platform::kDeviceReadFault);
  EXPECT_EQ(CurrentDir(), "C:\\FLIPO");

  // SETUP.DAT holds one record: node 2 has none.
  EXPECT_EQ(flipo_test::RunErrorOf([] { LoadCallerInfo("2"); }), platform::kReadPastEnd);
  EXPECT_EQ(CurrentDir(), "C:\\FLIPO");
}

}  // namespace
}  // namespace door

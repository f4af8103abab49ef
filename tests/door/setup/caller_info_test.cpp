#include "door/caller_info.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "door/node_setup.h"
#include "door/program.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/testing_faults.h"
#include "platform/lines/com_endpoints.h"
#include "platform/lines/host_line.h"
#include "tests/common/temp_dir.h"
#include "tests/door/setup/run_error.h"

namespace door {
namespace {

TEST(PortFromLine, NamesComOneToThirtyThree) {
  const std::pair<std::string, int> cases[] = {
      {"COM2:", 2},
      {"com2:", 2},
      {"COM12:", 12},
      {"COM33:", 33},
      {"COM1", 1},
      {"COM9x", 9},
      {"COM10", 10},
      {"COM34:", 3},
      {"COM0:", 0},
      {"LOCAL", 0},
      {"", 0},
      {"COM", 0},
      {" COM1:", 0},
      {std::string("\0COM1", 5), 0},
      {"COM\xe9"
       "1",
       0},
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
  for (const auto& [location, dir] : cases)
    EXPECT_EQ(DropDirectory(location, current), dir) << location;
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
    // The endpoints and the name line as the host settings leave them: unset.
    for (const char* name : {"FLIPO_COM", "FLIPO_COM1", "FLIPO_DOOR32_NAME"}) unsetenv(name);
    dir_.Write("FLIPO/README", "");
    ASSERT_EQ(platform::DosChangeDir("C:\\FLIPO"), platform::kDosOk);
  }
  void TearDown() override { platform::testing::ClearFileFaults(); }

  void WriteSetup(const std::string& location) const {
    NodeSetup setup;
    setup.drop_location = location;
    setup.bulletin_dir = "n/a";
    auto bytes = EncodeNodeSetup(setup);
    dir_.Write("FLIPO/SETUP.DAT",
               std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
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
  dir_.Write("BBS/NODE1/door.sys",
             DropFile(52, {{1, "COM2:"}, {2, "38400"}, {10, "Ada Lovelace"}, {18, "3600"}}));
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
  // Twenty sevens are no number the door can hold: the default hour instead.
  EXPECT_EQ(Caller.SecondsLeftText, "3600");

  // Lines the file does not have are empty.
  dir_.Write("NODE1/DOOR.SYS", DropFile(12, {{1, "COM1:"}, {10, "Short"}}));
  LoadCallerInfo("1");
  EXPECT_EQ(Caller.UserName, "Short");
  EXPECT_EQ(Caller.SecondsLeftText, "3600");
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

// The drop files today's BBS packages write for a caller who came in over telnet or SSH
// (drop_files/), each under the name its package gives it, and what the door makes of them.
TEST_F(LoadCallerInfoTest, DropFilesOfTodaysBbsPackages) {
  struct Package {
    const char* fixture;
    const char* written_as;
    int port;  // 0: local mode
    const char* name;
    const char* seconds;
  };
  const Package packages[] = {
      {"synchronet.sys", "DOOR.SYS", 1, "ada", "32767"},  // LF, the alias, its seconds cap
      {"synchronet_dos.sys", "DOOR.SYS", 1, "Ada Lovelace", "5400"},
      {"enigma.sys", "door.sys", 1, "Ada Lovelace", "15360"},
      {"mystic.sys", "door.sys", 1, "Ada Lovelace", "3600"},
      {"mystic_local.sys", "door.sys", 0, "Ada Lovelace", "3600"},  // COM0: for a local logon
      {"wwiv.sys", "door.sys", 1, "Ada Lovelace", "2700"},          // COM1 without a colon
      // 60 x (minutes - 1) is 0 in a caller's last minute: the default hour instead.
      {"wwiv_last_minute.sys", "door.sys", 1, "Ada Lovelace", "3600"},
      {"gamesrv.sys", "door.sys", 1, "ada", "1800"},
      {"envy.sys", "door.sys", 1, "Ada Lovelace", "4500"},
      // The caller socket's descriptor as the port, in a 31-line file.
      {"maximus.sys", "Door.Sys", 6, "Ada Lovelace", "3000"},
      {"mbse.sys", "door.sys", 1, "Ada Lovelace", "3600"},             // CR LF, then Ctrl-Z
      {"mbse_no_comport.sys", "door.sys", 0, "Ada Lovelace", "3600"},  // "Use Comport" off
      // One line short, so every line from the fifth on comes one early: the door takes the
      // caller's location for the name and the minutes left for seconds. It cannot tell such a
      // file from a correct one; the README gives the sysop the line to put back.
      {"icyboard.sys", "door.sys", 1, "London, England", "45"},
      {"photon.sys", "door.sys", 1, "ada", "3600"},    // 16 lines: no time at all
      {"x84.sys", "door.sys", 1, "ada ada", "15360"},  // the handle twice
      {"vision3.sys", "door.sys", 1, "Ada Lovelace", "2400"},
  };
  WriteSetup("C:\\BBS\\NODE1\\DOOR.SYS");
  for (const Package& p : packages) {
    SCOPED_TRACE(p.fixture);
    std::filesystem::remove_all(dir_.Host("BBS/NODE1"));
    std::ifstream in(std::string(FLIPO_SOURCE_DIR) + "/tests/door/setup/drop_files/" + p.fixture,
                     std::ios::binary);
    ASSERT_TRUE(in.good());
    dir_.Write(std::string("BBS/NODE1/") + p.written_as,
               std::string(std::istreambuf_iterator<char>(in), {}));
    LoadCallerInfo("1");
    EXPECT_EQ(Caller.PortNumber, p.port);
    EXPECT_EQ(Caller.PortText == "KB", p.port == 0) << Caller.PortText;
    EXPECT_EQ(Caller.UserName, p.name);
    EXPECT_EQ(Caller.SecondsLeftText, p.seconds);
  }
}

// The README's fix-up for IcyBoard's file, one line put back after the fourth, gives the door the
// caller's name and seconds.
TEST_F(LoadCallerInfoTest, IcyBoardFileWithItsMissingLinePutBack) {
  WriteSetup("C:\\BBS\\NODE1\\DOOR.SYS");
  dir_.Write("BBS/NODE1/README", "");
  const std::string fixture =
      std::string(FLIPO_SOURCE_DIR) + "/tests/door/setup/drop_files/icyboard.sys";
  const std::string command =
      "sed '4a 38400' '" + fixture + "' > '" + dir_.Host("BBS/NODE1/DOOR.SYS") + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  LoadCallerInfo("1");
  EXPECT_EQ(Caller.PortNumber, 1);
  EXPECT_EQ(Caller.UserName, "Ada Lovelace");
  EXPECT_EQ(Caller.SecondsLeftText, "2700");
}

TEST(NamesDoor32, TheFileNamePartInAnyCase) {
  const std::pair<std::string, bool> cases[] = {
      {"C:\\BBS\\NODE1\\DOOR32.SYS", true},
      {"c:/bbs/node1/door32.sys", true},
      {"DOOR32.SYS", true},
      {"C:\\BBS\\Door32.Sys", true},
      {"C:\\BBS\\NODE1\\DOOR.SYS", false},
      {"C:\\BBS\\DOOR32.SYS\\", false},
      {"C:\\DOOR32.SYS\\NODE1", false},
      {"C:\\BBS\\XDOOR32.SYS", false},
      {"n/a", false},
      {"", false},
  };
  for (const auto& [location, door32] : cases) EXPECT_EQ(NamesDoor32(location), door32) << location;
}

// The DOOR32.SYS files today's BBS packages write (drop_files/*.door32.sys), read where SETUP.DAT
// names a DOOR32.SYS: the connection's kind, the name line the sysop chose, the minutes as
// seconds, and the telnet socket's handle as COM1's endpoint when the host names none.
TEST_F(LoadCallerInfoTest, Door32FilesOfTodaysBbsPackages) {
  struct Package {
    const char* fixture;
    const char* written_as;
    std::map<std::string, std::string> env;
    int port;  // 0: local mode
    const char* name;
    const char* seconds;
    const char* com1;  // the endpoint COM1 opens
  };
  const Package packages[] = {
      // Socket I/O, LF line ends: its duplicate of the caller's socket.
      {"synchronet.door32.sys", "DOOR32.SYS", {}, 1, "Ada Lovelace", "4500", "fd:7,telnet"},
      {"synchronet.door32.sys",
       "door32.sys",
       {{"FLIPO_DOOR32_NAME", "alias"}},
       1,
       "ada",
       "4500",
       "fd:7,telnet"},
      {"synchronet.door32.sys",
       "DOOR32.SYS",
       {{"FLIPO_COM1", "stdio"}},
       1,
       "Ada Lovelace",
       "4500",
       "stdio"},
      {"synchronet.door32.sys",
       "DOOR32.SYS",
       {{"FLIPO_COM", "tcp:127.0.0.1:2323"}},
       1,
       "Ada Lovelace",
       "4500",
       "tcp:127.0.0.1:2323"},
      {"synchronet.door32.sys",
       "DOOR32.SYS",
       {{"FLIPO_TIME_MAX", "30"}},
       1,
       "Ada Lovelace",
       "1800",
       "fd:7,telnet"},
      // Standard I/O: Synchronet writes a local logon's kind, so the door refuses the caller.
      {"synchronet_stdio.door32.sys", "DOOR32.SYS", {}, 0, "Ada Lovelace", "4500", "/dev/ttyS0"},
      // On Linux Mystic hands over its stdio and writes handle 0.
      {"mystic.door32.sys", "door32.sys", {}, 1, "Ada Lovelace", "3600", "fd:0,telnet"},
      {"mystic.door32.sys",
       "door32.sys",
       {{"FLIPO_COM1", "stdio"}},
       1,
       "Ada Lovelace",
       "3600",
       "stdio"},
      {"mystic_local.door32.sys", "door32.sys", {}, 0, "Ada Lovelace", "3600", "/dev/ttyS0"},
      // No socket to share (-1): the sysop names the door's way back to the BBS.
      {"enigma.door32.sys", "door32.sys", {}, 1, "Ada Lovelace", "32760", "/dev/ttyS0"},
      {"enigma.door32.sys",
       "door32.sys",
       {{"FLIPO_COM1", "tcp:127.0.0.1:6000"}},
       1,
       "Ada Lovelace",
       "32760",
       "tcp:127.0.0.1:6000"},
  };
  WriteSetup("C:\\BBS\\NODE1\\DOOR32.SYS");
  for (const Package& p : packages) {
    SCOPED_TRACE(std::string(p.fixture) + " as " + p.written_as);
    for (const auto& [name, value] : p.env) setenv(name.c_str(), value.c_str(), 1);
    std::filesystem::remove_all(dir_.Host("BBS/NODE1"));
    std::ifstream in(std::string(FLIPO_SOURCE_DIR) + "/tests/door/setup/drop_files/" + p.fixture,
                     std::ios::binary);
    ASSERT_TRUE(in.good());
    dir_.Write(std::string("BBS/NODE1/") + p.written_as,
               std::string(std::istreambuf_iterator<char>(in), {}));
    // A DOOR.SYS beside it is not read.
    dir_.Write("BBS/NODE1/DOOR.SYS", DropFile(52, {{1, "COM5:"}, {10, "Wrong File"}}));
    LoadCallerInfo("1");
    EXPECT_EQ(Caller.NodeNumber, 1);
    EXPECT_EQ(Caller.PortNumber, p.port);
    EXPECT_EQ(Caller.PortText == "KB", p.port == 0) << Caller.PortText;
    EXPECT_EQ(Caller.UserName, p.name);
    EXPECT_EQ(Caller.SecondsLeftText, p.seconds);
    EXPECT_EQ(platform::ComEndpointText(1), p.com1);
    EXPECT_EQ(CurrentDir(), "C:\\FLIPO");
    for (const auto& [name, value] : p.env) unsetenv(name.c_str());
  }
  // A DOOR.SYS location again: nothing of the last DOOR32.SYS stays behind.
  WriteSetup("C:\\BBS\\NODE1\\DOOR.SYS");
  LoadCallerInfo("1");
  EXPECT_EQ(Caller.UserName, "Wrong File");
  EXPECT_EQ(platform::ComEndpointText(1), "/dev/ttyS0");
}

// Damaged or odd lines: the defaults, never a descriptor the file did not name.
TEST(ReadDoor32Lines, DamagedLinesGetTheDefaults) {
  struct Case {
    std::string kind, handle, speed, real_name, alias, minutes;
    int port;
    const char* name;
    const char* seconds;
    const char* com1;
  };
  const Case cases[] = {
      {"2", "12", "38400", "Ada", "ada", "30", 1, "Ada", "1800", "fd:12,telnet"},
      {"2", " 12 ", "", "Ada", "ada", "30", 1, "Ada", "1800", "fd:12,telnet"},
      {"1", "3", "38400", "Ada", "ada", "30", 1, "Ada", "1800",
       "/dev/ttyS0"},  // serial: the settings
      {"2", "abc", "38400", "Ada", "ada", "30", 1, "Ada", "1800", "/dev/ttyS0"},
      {"2", "-1", "38400", "Ada", "ada", "30", 1, "Ada", "1800", "/dev/ttyS0"},
      {"2", "", "38400", "Ada", "ada", "30", 1, "Ada", "1800", "/dev/ttyS0"},
      {"2", "99999999999", "38400", "Ada", "ada", "30", 1, "Ada", "1800", "/dev/ttyS0"},
      {"2", "5", "KB", "Ada", "ada", "30", 1, "Ada", "1800", "fd:5,telnet"},    // not local for it
      {"3", "5", "38400", "Ada", "ada", "30", 0, "Ada", "1800", "/dev/ttyS0"},  // no such kind
      {"", "", "", "", "", "", 0, "", "3600", "/dev/ttyS0"},                    // an empty file
      {"2", "5", "38400", "", "ada", "0", 1, "ada", "3600", "fd:5,telnet"},     // no real name
      {"2", "5", "38400", "Ada", "ada", "-5", 1, "Ada", "3600", "fd:5,telnet"},
      {"2", "5", "38400", "Ada", "ada", "many", 1, "Ada", "3600", "fd:5,telnet"},
      {"2", "5", "38400", "Ada", "ada", "99999999", 1, "Ada", "3600",
       "fd:5,telnet"},  // no seconds text holds it
      {"2", "5", "38400", "Ada", "ada", "1440", 1, "Ada", "86400", "fd:5,telnet"},
  };
  for (const char* name : {"FLIPO_COM", "FLIPO_COM1", "FLIPO_DOOR32_NAME"}) unsetenv(name);
  for (const Case& c : cases) {
    SCOPED_TRACE("kind \"" + c.kind + "\" handle \"" + c.handle + "\" minutes \"" + c.minutes +
                 "\"");
    const std::string lines[11] = {c.kind,  c.handle, c.speed,   "BBS", "1", c.real_name,
                                   c.alias, "10",     c.minutes, "1",   "1"};
    Caller = CallerInfo{};
    ReadDoor32Lines(lines);
    EXPECT_EQ(Caller.PortNumber, c.port);
    EXPECT_EQ(Caller.PortText == "KB", c.port == 0) << Caller.PortText;
    EXPECT_EQ(Caller.UserName, c.name);
    EXPECT_EQ(Caller.SecondsLeftText, c.seconds);
    EXPECT_EQ(platform::ComEndpointText(1), c.com1);
  }
  platform::ResetComEndpointFallbacks();
}

// The sysop's settings for the time: a default for a drop file that gives none, and a cap.
TEST(GrantedSecondsText, DefaultAndCapFromTheHostSettings) {
  struct Case {
    const char* line18;
    const char* default_minutes;  // nullptr: unset
    const char* max_minutes;
    const char* granted;
  };
  const Case cases[] = {
      {"", nullptr, nullptr, "3600"},
      {"0", nullptr, nullptr, "3600"},
      {"-60", nullptr, nullptr, "3600"},
      {"forever", nullptr, nullptr, "3600"},
      {"99999999999", nullptr, nullptr, "3600"},   // no number the door can hold
      {"  1200", nullptr, nullptr, "  1200"},      // a positive number stays as written
      {"99999999", nullptr, nullptr, "99999999"},  // uncapped unless the sysop says so
      {"", "30", nullptr, "1800"},
      {"", "0", nullptr, "3600"},
      {"", "ninety", nullptr, "3600"},
      {"", "100000", nullptr, "86400"},  // a day at most
      {"15360", nullptr, "60", "3600"},
      {"600", nullptr, "60", "600"},
      {"", "90", "30", "1800"},
      {"7200", nullptr, "x", "7200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("line 18 \"") + c.line18 + "\"");
    if (c.default_minutes) setenv("FLIPO_TIME_DEFAULT", c.default_minutes, 1);
    if (c.max_minutes) setenv("FLIPO_TIME_MAX", c.max_minutes, 1);
    EXPECT_EQ(GrantedSecondsText(c.line18), c.granted);
    unsetenv("FLIPO_TIME_DEFAULT");
    unsetenv("FLIPO_TIME_MAX");
  }
}

}  // namespace
}  // namespace door

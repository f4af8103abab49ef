// The score bulletin: its bytes, where it goes, and that a failed write never costs the sysop the
// bulletin he already has.
#include "shell/score_bulletin.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "door/node_setup.h"
#include "door/program.h"
#include "game/players.h"
#include "platform/dos/runtime.h"
#include "platform/dos/testing_faults.h"
#include "shell/end_of_program.h"
#include "support/heap.h"
#include "tests/common/fault_sweep.h"
#include "tests/common/temp_dir.h"

namespace shell {
namespace {

const std::string kColour = "\x1b[;1;32;40m";

class ScoreBulletin : public ::testing::Test {
 public:
  void SetUp() override {
    door::ResetProgramValues();
    door::NodeNumber = 1;
    SetBulletinDir("n/a");
    dir_.Write("SCORE.DAT", "HEADER\r\n");
  }
  void TearDown() override {
    platform::testing::ClearFileFaults();
    door::ResetProgramValues();
  }
  void SetBulletinDir(const std::string& bulletin_dir) {
    door::NodeSetup setup;
    setup.drop_location = "n/a";
    setup.bulletin_dir = bulletin_dir;
    auto bytes = door::EncodeNodeSetup(setup);
    dir_.Write("SETUP.DAT", std::string(bytes.begin(), bytes.end()));
  }
  void Players(const std::vector<std::pair<std::string, int32_t>>& players) {
    std::string file;
    for (size_t i = 0; i < players.size(); ++i) {
      game::PlayerRecord r;
      r.PlayerName = players[i].first;
      r.GamesWon = players[i].second;
      r.RecordIndex = static_cast<uint16_t>(i);
      auto bytes = game::EncodePlayer(r);
      file.append(bytes.begin(), bytes.end());
    }
    dir_.Write("PLAYERS.DAT", file);
  }
  static std::string Line(int position, const std::string& name, int wins) {
    std::string p = std::to_string(position);
    return std::string(4 - p.size(), '0') + p + ")PLAYER: " + name +
           " GAMES WON: " + std::to_string(wins) + "\r\n\r\n";
  }
  std::string Log() const { return dir_.Exists("QKERROR.LOG") ? dir_.Read("QKERROR.LOG") : ""; }

  flipo_test::TempGameDir dir_;
};

TEST_F(ScoreBulletin, HeaderToItsCtrlZThenThePlayersBestFirst) {
  dir_.Write("SCORE.DAT", std::string("\x1b[1;33mTOP\r\n\x1a not this", 22));
  // Equal counts come out in the order the sort leaves them, read backwards: B before C.
  Players({{"A", 5}, {"B", 9}, {"C", 9}});
  WriteScoreBulletin();
  EXPECT_EQ(dir_.Read("VNSCORE.ANS"),
            "\x1b[1;33mTOP\r\n\r\n" + kColour + Line(1, "B                        ", 9) +
                Line(2, "C                        ", 9) + Line(3, "A                        ", 5));
  EXPECT_EQ(Log(), "");
  EXPECT_FALSE(dir_.Exists("VNSC0001.$$$"));
}

TEST_F(ScoreBulletin, NamesArePaddedOrWrittenInFullAndCarryNoControlBytes) {
  std::string long_name = "BARTHOLOMEW AUGUSTUS FITZWILLIAM";  // 32 characters
  // A name with ESC in it would otherwise reach every caller of the BBS as an ANSI command.
  Players({{long_name, 3}, {"EVIL\x1b[2J\x1b]0;x\x07NAME", 2}, {"JOHN SMITH", 42}});
  WriteScoreBulletin();
  EXPECT_EQ(dir_.Read("VNSCORE.ANS"),
            "HEADER\r\n\r\n" + kColour + Line(1, "JOHN SMITH               ", 42) +
                Line(2, long_name, 3) + Line(3, "EVIL[2J]0;xNAME          ", 2));
}

TEST_F(ScoreBulletin, ADamagedNegativeCountIsPrintedAsZero) {
  Players({{"A", 2}, {"DAMAGED", -7}});
  WriteScoreBulletin();
  EXPECT_EQ(dir_.Read("VNSCORE.ANS"), "HEADER\r\n\r\n" + kColour +
                                          Line(1, "A                        ", 2) +
                                          Line(2, "DAMAGED                  ", 0));
}

TEST_F(ScoreBulletin, NoPlayersFileGivesTheHeaderAndTheColourOnly) {
  WriteScoreBulletin();
  EXPECT_EQ(dir_.Read("VNSCORE.ANS"), "HEADER\r\n\r\n" + kColour);
}

TEST_F(ScoreBulletin, TheBulletinDirectoryWithOrWithoutItsBackslash) {
  Players({{"A", 1}});
  for (const char* written : {"C:\\BBS\\", "C:\\BBS", "c:\\bbs"}) {
    dir_.Write("BBS/VNSCORE.ANS", "old");
    SetBulletinDir(written);
    WriteScoreBulletin();
    EXPECT_EQ(dir_.Read("BBS/VNSCORE.ANS"),
              "HEADER\r\n\r\n" + kColour + Line(1, "A                        ", 1))
        << written;
    EXPECT_FALSE(dir_.Exists("VNSCORE.ANS")) << written;
  }
  EXPECT_EQ(Log(), "");
}

TEST_F(ScoreBulletin, EachFailureIsOneLogLineAndTheOldBulletinStays) {
  struct Case {
    const char* what;
    void (*arrange)(ScoreBulletin&);
    std::string log;
  } cases[] = {
      {"no SETUP.DAT", [](ScoreBulletin& t) { std::filesystem::remove(t.dir_.Host("SETUP.DAT")); },
       "SETUP.DAT MISSING FROM GAME DIRECTORY\r\n"},
      {"no SCORE.DAT", [](ScoreBulletin& t) { std::filesystem::remove(t.dir_.Host("SCORE.DAT")); },
       "SCORE.DAT MISSING FROM GAME DIRECTORY\r\n"},
      {"no bulletin directory", [](ScoreBulletin& t) { t.SetBulletinDir("C:\\NOWHERE\\"); },
       "SCOREBOARD ERROR: Could Not Find The C:\\NOWHERE Directory\r\n"},
      // On a full disk the log cannot grow either.
      {"a full disk", [](ScoreBulletin&) { platform::testing::SetWriteBudget(10); }, ""},
      {"no room for the work file",
       [](ScoreBulletin& t) { std::filesystem::create_directory(t.dir_.Host("VNSC0001.$$$")); },
       "SCOREBOARD ERROR: Could Not Write C:\\VNSCORE.ANS\r\n"},
      {"an unreadable header",
       [](ScoreBulletin& t) { platform::testing::SetReadFailPath(t.dir_.Host("SCORE.DAT")); },
       "SCOREBOARD ERROR: Could Not Write C:\\VNSCORE.ANS\r\n"},
      {"an unreadable player file",
       [](ScoreBulletin& t) {
         t.Players({{"A", 1}});
         platform::testing::SetReadFailPath(t.dir_.Host("PLAYERS.DAT"));
       },
       "SCOREBOARD ERROR: DEVICE READ FAULT\r\n"},
  };
  for (const Case& c : cases) {
    SetUp();
    std::filesystem::remove(dir_.Host("QKERROR.LOG"));
    dir_.Write("VNSCORE.ANS", "the old bulletin");
    c.arrange(*this);
    WriteScoreBulletin();
    platform::testing::ClearFileFaults();
    EXPECT_EQ(dir_.Read("VNSCORE.ANS"), "the old bulletin") << c.what;
    EXPECT_EQ(Log(), c.log) << c.what;
    EXPECT_FALSE(std::filesystem::is_regular_file(dir_.Host("VNSC0001.$$$"))) << c.what;
    std::filesystem::remove(dir_.Host("VNSC0001.$$$"));
  }
}

// Every allocation and every write of the bulletin failed in turn: each run leaves either the old
// bulletin and one log line (when the disk still takes it) or the whole new bulletin, never a
// part of one, never the work file, never a block kept.
TEST_F(ScoreBulletin, EveryAllocationAndEveryWriteFailedInTurn) {
  std::vector<std::pair<std::string, int32_t>> players;
  for (int i = 0; i < 400; ++i) players.push_back({"PLAYER " + std::to_string(i), i % 37});
  Players(players);
  dir_.Write("SCORE.DAT", std::string(9000, 'H') + "\r\n");
  WriteScoreBulletin();
  const std::string whole = dir_.Read("VNSCORE.ANS");
  ASSERT_GT(whole.size(), 30000u);
  for (flipo_test::Fault fault : {flipo_test::Fault::Allocation, flipo_test::Fault::DiskFull,
                                  flipo_test::Fault::OneBadWrite}) {
    flipo_test::FaultSweep sweep(fault);
    while (sweep.Next()) {
      dir_.Write("VNSCORE.ANS", "the old bulletin");
      std::filesystem::remove(dir_.Host("QKERROR.LOG"));
      const int held = support::BlocksHeld();
      sweep.Arm();
      WriteScoreBulletin();
      bool failed = sweep.Disarm();
      EXPECT_EQ(support::BlocksHeld(), held);
      EXPECT_FALSE(dir_.Exists("VNSC0001.$$$"));
      std::string bulletin = dir_.Read("VNSCORE.ANS");
      std::string log = Log();
      if (bulletin == whole) {
        EXPECT_EQ(log, "");
        continue;
      }
      EXPECT_TRUE(failed);
      EXPECT_EQ(bulletin, "the old bulletin");
      if (fault == flipo_test::Fault::Allocation) {
        EXPECT_EQ(log, "SCOREBOARD ERROR: HEAP OVERFLOW ERROR\r\n");
      } else if (fault == flipo_test::Fault::OneBadWrite) {
        EXPECT_EQ(log, "SCOREBOARD ERROR: Could Not Write C:\\VNSCORE.ANS\r\n");
      } else {
        EXPECT_EQ(log, "") << "the full disk takes no log line, and no part of one";
      }
    }
    EXPECT_GT(sweep.runs_failed(), 0) << flipo_test::FaultName(fault);
  }
}

TEST_F(ScoreBulletin, MorePlayersThanTheTableListsThoseWithTheMostWins) {
  std::vector<std::pair<std::string, int32_t>> players;
  for (int i = 0; i < 520; ++i) players.push_back({"P" + std::to_string(i), i});
  Players(players);
  WriteScoreBulletin();
  std::string bulletin = dir_.Read("VNSCORE.ANS");
  EXPECT_NE(bulletin.find(Line(1, "P519                     ", 519)), std::string::npos);
  EXPECT_NE(bulletin.find(Line(500, "P20                      ", 20)), std::string::npos);
  EXPECT_EQ(bulletin.find("0501)"), std::string::npos);
  EXPECT_EQ(bulletin.find("P19 "), std::string::npos);
}

TEST_F(ScoreBulletin, NodesEndingAtOnceEachPutAWholeBulletinInPlace) {
  constexpr int kNodes = 6;
  door::NodeSetup setup;
  setup.bulletin_dir = "n/a";
  auto record = door::EncodeNodeSetup(setup);
  std::string file;
  for (int k = 0; k < kNodes; ++k) file.append(record.begin(), record.end());
  dir_.Write("SETUP.DAT", file);
  std::vector<std::pair<std::string, int32_t>> players;
  for (int k = 0; k < 300; ++k) players.push_back({"P" + std::to_string(k), k});
  Players(players);
  WriteScoreBulletin();
  const std::string whole = dir_.Read("VNSCORE.ANS");
  for (int round = 0; round < 5; ++round) {
    std::vector<pid_t> nodes;
    for (int node = 1; node <= kNodes; ++node) {
      pid_t pid = fork();
      if (pid == 0) {
        door::NodeNumber = static_cast<int16_t>(node);
        WriteScoreBulletin();
        _exit(0);
      }
      nodes.push_back(pid);
    }
    for (pid_t pid : nodes) waitpid(pid, nullptr, 0);
    EXPECT_EQ(dir_.Read("VNSCORE.ANS"), whole);
  }
  EXPECT_EQ(Log(), "");
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    EXPECT_NE(entry.path().extension(), ".$$$") << "a work file left: " << entry.path();
  }
}

TEST_F(ScoreBulletin, EndOfProgramWritesItOnlyForAnAcceptedCaller) {
  for (bool accepted : {false, true}) {
    std::filesystem::remove(dir_.Host("VNSCORE.ANS"));
    platform::ResetRuntimeForTesting();
    door::DoorStarted = accepted;
    SetTerminalRestore([] {});
    platform::AddExitHandler(EndOfProgram);
    platform::RunExitChain();
    SetTerminalRestore(nullptr);
    EXPECT_EQ(dir_.Exists("VNSCORE.ANS"), accepted);
  }
  platform::ResetRuntimeForTesting();
}

}  // namespace
}  // namespace shell

// The bring-up, and the visit's start of the game after it, over an open caller port: the door's
// port opening and the FOSSIL path of the port layer, with a scripted INT 14h service behind which
// a small scripted terminal answers every question the door frames. The whole visits with the real
// terminal and rz are in qkterm's and the e2e tests; these pin the rules one at a time.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "door/caller_info.h"
#include "door/node_setup.h"
#include "door/port.h"
#include "door/program.h"
#include "door/text.h"
#include "door/timers.h"
#include "game/players.h"
#include "platform/dos/clock.h"
#include "platform/dos/console.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/idle.h"
#include "platform/dos/keyboard.h"
#include "platform/dos/runtime.h"
#include "screens/status_line.h"
#include "shell/visit.h"
#include "support/heap.h"
#include "terminal/bring_up.h"
#include "terminal/progress.h"
#include "terminal/resources.h"
#include "tests/common/fault_sweep.h"
#include "tests/common/scripted_fossil.h"
#include "tests/common/temp_dir.h"
#include "transfer/zmodem_sender.h"

namespace terminal {
namespace {

using Answer = std::function<std::optional<std::string>(const std::string& query)>;

struct Arrival {
  int32_t tick;
  std::string bytes;
};

// The scripted terminal: reads the frames the door sends, answers the questions and, after a
// command it was told of, sends bytes of its own a little later.
struct ScriptedTerminal {
  flipo_test::ScriptedFossil* fossil = nullptr;
  platform::IntrService inner = nullptr;
  size_t read_to = 0;
  Answer answer;
  std::vector<std::string> frames;
  std::vector<std::pair<std::string, std::string>> after_command;  // command text => bytes
  std::vector<Arrival> arrivals;

  void Look() {
    const std::string& sent = fossil->sent;
    for (;;) {
      size_t start = sent.find("\x1d{", read_to);
      if (start == std::string::npos) return;
      size_t end = sent.find('}', start);
      if (end == std::string::npos) return;
      std::string text = sent.substr(start + 2, end - start - 2);
      read_to = end + 1;
      frames.push_back(text);
      if (text.size() > 1 && text[0] == 'd') {
        if (std::optional<std::string> reply = answer(text)) {
          for (char c : *reply + "\xff") fossil->input.push_back(static_cast<uint8_t>(c));
        }
      }
      for (const auto& [command, bytes] : after_command) {
        if (command == text)
          arrivals.push_back({door::CurrentTick() + 9, bytes});  // half a second on
      }
    }
  }
};
ScriptedTerminal* g_terminal = nullptr;

void TerminalService(platform::Registers& r) {
  ScriptedTerminal& t = *g_terminal;
  const int32_t now = static_cast<int32_t>(platform::PeekBiosTicks());
  for (auto it = t.arrivals.begin(); it != t.arrivals.end();) {
    if (it->tick > now) {
      ++it;
      continue;
    }
    for (char c : it->bytes) t.fossil->input.push_back(static_cast<uint8_t>(c));
    it = t.arrivals.erase(it);
  }
  const bool receive = r.ah() == 0x02;
  t.inner(r);
  t.fossil->calls.clear();  // long waits poll millions of times
  if (receive && (r.ax & 0x8000) == 0) platform::NotePollActivity();
  t.Look();
}

std::array<uint8_t, game::kPlayerRecordSize> g_current{}, g_spare{};
std::optional<game::PlayerRecord> g_lobby_saw;
void RecordingLobby() {
  g_lobby_saw = game::LoadCurrentPlayer();
}

// A row of the local screen without its trailing blanks.
std::string Line(int y) {
  std::string text = platform::ScreenLine(y);
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

class BringUpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::SetClock("2026-03-01 12:00:00", 50));
    platform::ResetConsoleForTesting();
    platform::ResetKeyboardForTesting();
    platform::ResetRuntimeForTesting();
    screens::ResetStatusLineForTesting();
    terminal_.fossil = &fossil_;
    terminal_.answer = [this](const std::string& q) { return Answer(q); };
    g_terminal = &terminal_;
    terminal_.inner = platform::SetIntrService(0x14, TerminalService);
    door::ResetProgramValues();
    door::NodeNumber = 1;
    door::CurrentSetup = door::NodeSetup{};
    door::Caller = door::CallerInfo{};
    door::Caller.PortText = "2400";
    door::Caller.PortNumber = 1;
    door::Caller.UserName = "Jane Caller";
    door::Caller.SecondsLeftText = "3600";
    g_current.fill(0);
    g_spare.fill(0);
    door::CurrentPlayer = g_current.data();
    door::SpareRecord = g_spare.data();
    ASSERT_EQ(door::OpenCallerPort(door::PlayerName), door::kPortOnline);
    door::SetTimeLimit(3600);
    g_lobby_saw.reset();
    shell::SetLobby(RecordingLobby);
    fossil_.sent.clear();
  }
  void TearDown() override {
    shell::SetLobby(nullptr);
    door::CloseCallerPort();
    platform::SetIntrService(0x14, terminal_.inner);
    g_terminal = nullptr;
    door::ResetProgramValues();
    platform::ResetClock();
    platform::ResetKeyboardForTesting();
  }

  // The terminal's answers: its identity, its screen, its settings, and for a file the
  // signature of the door's own copy when `up_to_date` names it, else "NO".
  std::optional<std::string> Answer(const std::string& q) {
    if (auto it = replies_.find(q); it != replies_.end()) return it->second;
    if (q == "dQKTERM") return "QKTERM 1.0";
    if (q == "dVCARD") return "SVGA";
    if (q == "dGETMUSIC") return "BBS.S3M";
    if (q == "dGETTHEME") return "BLUE.THE";
    if (q == "dSOUNDON") return "YES";
    std::string name = q.substr(2);
    for (const std::string& have : up_to_date_)
      if (door::UpperText(have) == door::UpperText(name)) return ResourceSignature(name);
    return "NO";
  }

  // A local file of `size` bytes stamped 7 March 1998 14:05:08.
  void LocalFile(const std::string& name, size_t size = 100) {
    dir_.Write(name, std::string(size, 'r'));
    platform::DosFile f;
    ASSERT_EQ(platform::DosOpen(name, platform::kOpenReadWriteShared, *f.out()), 0);
    const uint16_t date = (18 << 9) | (3 << 5) | 7, time = (14 << 11) | (5 << 5) | 4;
    ASSERT_EQ(platform::DosSetFileTime(f.get(), time, date), 0);
  }

  std::vector<std::string> FileQueries() const {
    std::vector<std::string> out;
    for (const std::string& f : terminal_.frames)
      if (f.size() > 2 && f[0] == 'd' && (f[1] == 'm' || f[1] == 'f' || f[1] == 'r'))
        out.push_back(f);
    return out;
  }

  bool Sent(const std::string& text) const { return fossil_.sent.find(text) != std::string::npos; }

  flipo_test::TempGameDir dir_;
  flipo_test::ScriptedFossil fossil_;
  ScriptedTerminal terminal_;
  std::map<std::string, std::optional<std::string>> replies_;
  std::vector<std::string> up_to_date_;
};

TEST_F(BringUpTest, ResourceSignatureIsSizeAndStampWithoutLeadingZeros) {
  LocalFile("FLIPOV1.RES", 12345);
  EXPECT_EQ(ResourceSignature("FLIPOv1.RES"), "12345,1998,3,7,14,5,8") << "found whatever the case";
  EXPECT_EQ(ResourceSignature("FLIPOv1.REM"), "");
}

TEST_F(BringUpTest, AFileIsStaleUnlessTheTerminalGivesItsExactSignature) {
  LocalFile("FLIPOv1.RES", 12345);
  struct Case {
    std::optional<std::string> reply;
    bool stale;
  } cases[] = {
      {"12345,1998,3,7,14,5,8", false}, {"NO", true},         {"no", true}, {"", true},
      {"12345,1998,3,7,14,5,10", true}, {std::nullopt, true},  // no answer in time
  };
  for (const Case& c : cases) {
    replies_["drFLIPOv1.RES"] = c.reply;
    EXPECT_EQ(IsStale("drFLIPOv1.RES", "FLIPOv1.RES"), c.stale) << c.reply.value_or("(none)");
  }
}

TEST_F(BringUpTest, IdentificationAndGraphicsCheck) {
  struct Case {
    const char* identity;
    const char* video;
    bool starts;
  } cases[] = {
      {"QKTERM 2.1", "SVGA", true}, {"QKTERM", "YES", true}, {"ANSI", "SVGA", false},
      {"", "SVGA", false},          {"QKTERM", "NO", false}, {"QKTERM", "", false},
  };
  for (const Case& c : cases) {
    terminal_.frames.clear();
    replies_["dQKTERM"] = c.identity;
    replies_["dVCARD"] = c.video;
    // A key for the graphics refusal's wait once its screen is cleared.
    terminal_.after_command = {{"1POS,1,1", " "}};
    if (c.starts) {
      EXPECT_EQ(BringUpTerminal(), BringUpOutcome::kReady) << c.identity << " / " << c.video;
    } else {
      EXPECT_THROW((void)BringUpTerminal(), platform::ProgramHalt)
          << c.identity << " / " << c.video;
    }
  }
}

TEST_F(BringUpTest, TheLocalScreenShowsTheCallerAndTheMultitasker) {
  replies_["dQKTERM"] = "ANSI";
  EXPECT_THROW((void)BringUpTerminal(), platform::ProgramHalt);
  EXPECT_TRUE(Sent("This program Requires QK-TERM to function."));
  EXPECT_EQ(Line(1), "User does not have QK-TERM.  QK-TERM is required for this program");

  platform::ResetConsoleForTesting();
  replies_["dQKTERM"] = "QKTERM";
  replies_["dVCARD"] = "NO";
  terminal_.after_command = {{"1POS,1,1", "x"}};
  EXPECT_THROW((void)BringUpTerminal(), platform::ProgramHalt);
  EXPECT_TRUE(Sent(
      "\x1b[0m\x1b[;1;31;40mYour computer does not support SVGA mode or you have entered\r\n"));
  EXPECT_TRUE(Sent("\x1b[0m\x1b[;1;37;40m\r\nPRESS A KEY TO RETURN TO BBS\r\n"));
  EXPECT_EQ(Line(1), "User does not support SVGA or is does not have 12 megabytes of ram.");
}

TEST_F(BringUpTest, TheGraphicsRefusalWaitsNoLongerThanTheCallersTime) {
  replies_["dVCARD"] = "NO";
  door::SetTimeLimit(120);  // two minutes, no key ever
  const int32_t start = door::CurrentTick();
  EXPECT_THROW((void)BringUpTerminal(), platform::ProgramHalt);
  EXPECT_GE(door::CurrentTick() - start, door::SecondsToTicks(120));
  EXPECT_EQ(Line(1), "User does not support SVGA or is does not have 12 megabytes of ram.");
}

TEST_F(BringUpTest, TheCheckAsksOnlyForLocalFilesAndStopsAtTheFirstStaleOne) {
  // Nothing here: no question about a file, and the game can start.
  EXPECT_EQ(BringUpTerminal(), BringUpOutcome::kReady);
  EXPECT_TRUE(FileQueries().empty());

  // The music is current, the font is not: the check stops at the font, and the transfer
  // follows (which finds no receiver on this line and fails).
  LocalFile("FLIPOv1.S3M");
  LocalFile("O8x8.FNT");
  LocalFile("FLIPOv1.RES");
  up_to_date_ = {"FLIPOv1.S3M", "FLIPOv1.RES"};
  terminal_.frames.clear();
  ASSERT_TRUE(platform::SetClock("2026-03-01 12:00:00", 500));  // the sender's waits for no one
  EXPECT_EQ(BringUpTerminal(), BringUpOutcome::kTransferFailed);
  std::vector<std::string> queries = FileQueries();
  ASSERT_GE(queries.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(queries.begin(), queries.begin() + 2),
            (std::vector<std::string>{"dmFLIPOv1.S3M", "dfo8x8.fnt"}));
  // The groups ask again, each its own candidates that exist here.
  EXPECT_EQ(std::vector<std::string>(queries.begin() + 2, queries.end()),
            (std::vector<std::string>{"drFLIPOv1.RES", "dmFLIPOv1.S3M", "dfo8x8.fnt"}));
  EXPECT_EQ(Line(1), "ERROR DURING ZMODEM TRANSFER (Transfer Aborted)");
  EXPECT_EQ(dir_.Read("ZMODM001.TXT"), "$QK$T001.ZIP\r\n$QK$M001.ZIP\r\n$QK$F001.ZIP\r\n");
  EXPECT_EQ(dir_.Read("ZIP001.TXT"), "$QK$F001.ZIP\r\no8x8.fnt\r\n");
  for (int g = 0; g < kResourceGroups; ++g) EXPECT_FALSE(dir_.Exists(GroupArchiveName(g))) << g;
}

TEST_F(BringUpTest, WorkFilesCarryTheNodesSuffix) {
  door::NodeNumber = 7;
  EXPECT_EQ(GroupArchiveName(0), "$QK$T007.ZIP");
  EXPECT_EQ(GroupArchiveName(1), "$QK$M007.ZIP");
  EXPECT_EQ(GroupArchiveName(2), "$QK$F007.ZIP");
  EXPECT_EQ(PackListName(), "ZIP007.TXT");
  EXPECT_EQ(SendListName(), "ZMODM007.TXT");
}

TEST_F(BringUpTest, PackingReplacesAnArchiveADeadRunLeftAndShowsItsProgress) {
  LocalFile("FLIPOv1.THE", 5000);
  dir_.Write("$QK$T001.ZIP", "half an archive from a run that died");
  dir_.Write("$QK$T001.!!!", "its parked empty file");
  dir_.Write("ZIP001.TXT",
             "$QK$T001.ZIP\r\nFLIPOv1.THE\r\nFLIPOv1.FLC\r\n");  // the second is not here
  ASSERT_TRUE(PackResources());
  const std::string archive = dir_.Read("$QK$T001.ZIP");
  EXPECT_EQ(archive.substr(0, 4), "PK\x03\x04");
  EXPECT_NE(archive.find("FLIPOV1.THE"), std::string::npos);
  EXPECT_FALSE(dir_.Exists("$QK$T001.!!!"));
  EXPECT_TRUE(Sent("\x1b[0m\x1b[0;1;37;40m\x1b[23;1HCurrently Zipping FLIPOV1.THE       "));
  EXPECT_TRUE(Sent("\x1b[0m\x1b[0;1;33;40m\x1b[24;1H5000 of 5000      "));
  // The packing fields are blank again once the archive is done.
  EXPECT_EQ(Line(9), "");

  // An empty list still makes an archive: the end record alone.
  dir_.Write("ZIP001.TXT", "$QK$F001.ZIP\r\n");
  ASSERT_TRUE(PackResources());
  EXPECT_EQ(dir_.Read("$QK$F001.ZIP").substr(0, 4), "PK\x05\x06");
}

// What `unzip` makes of an archive: the number of its entries when every one tests whole, else -1.
int TestedEntries(const std::string& host) {
  std::string command =
      "unzip -tqq '" + host + "' >/dev/null 2>&1 && unzip -Z1 '" + host + "' 2>/dev/null | wc -l";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  int count = -1;
  if (fscanf(pipe, "%d", &count) != 1) count = -1;
  int status = pclose(pipe);
  return status == 0 && count > 0 ? count : -1;
}

// The packing of all three groups with every allocation and every write failed in turn: each run
// ends with the archives it made whole, every other archive empty (never sent), no parked or
// half-written file left and no block kept, or with the disk-full runtime error of a pack list.
TEST_F(BringUpTest, PackingWithEveryAllocationAndEveryWriteFailedInTurn) {
  const std::pair<const char*, size_t> locals[] = {
      {"FLIPOv1.THE", 7000}, {"FLIPOv1.bit", 300},  {"FLIPOv1.FLC", 12000}, {"FLIPOv1.RES", 900},
      {"FLIPOv1.REM", 40},   {"FLIPOv1.S3M", 9000}, {"FLIPO1v1.S3M", 5000}, {"o8x8.FNT", 2048},
  };
  for (const auto& [name, size] : locals) LocalFile(name, size);
  const std::pair<std::string, int> groups[] = {
      {"$QK$T001.ZIP", 5}, {"$QK$M001.ZIP", 2}, {"$QK$F001.ZIP", 1}};
  for (flipo_test::Fault fault : {flipo_test::Fault::Allocation, flipo_test::Fault::DiskFull,
                                  flipo_test::Fault::OneBadWrite}) {
    flipo_test::FaultSweep sweep(fault);
    while (sweep.Next()) {
      for (const auto& group : groups) std::filesystem::remove(dir_.Host(group.first));
      std::filesystem::remove(dir_.Host("ZIP001.TXT"));
      const int held = support::BlocksHeld();
      std::vector<std::string> created;
      uint16_t code = 0;
      sweep.Arm();
      try {
        created = PackStaleGroups();
      } catch (const platform::RuntimeFault& error) {
        code = error.code;
      } catch (const std::bad_alloc&) {
        code = platform::kErrHeapOverflow;  // what the outer frame makes of it
      }
      bool failed = sweep.Disarm();
      EXPECT_EQ(support::BlocksHeld(), held);
      if (code != 0) {
        EXPECT_EQ(code, fault == flipo_test::Fault::Allocation ? platform::kErrHeapOverflow
                                                               : platform::kDiskFull);
      }
      if (!failed) {
        EXPECT_EQ(created.size(), 3u);
      }
      for (const auto& [archive, entries] : groups) {
        bool listed = std::find(created.begin(), created.end(), archive) != created.end();
        if (listed) {
          EXPECT_EQ(TestedEntries(dir_.Host(archive)), entries) << archive;
        } else if (dir_.Exists(archive)) {
          EXPECT_TRUE(dir_.Read(archive).empty() || TestedEntries(dir_.Host(archive)) == entries)
              << archive << " is neither empty nor whole";
        }
      }
      for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
        std::string name = entry.path().filename().string();
        bool known = name == "ZIP001.TXT" || name.rfind("$QK$", 0) != 0 || name.ends_with(".ZIP");
        // Memory that runs out just after an archive's last byte may leave its parked empty
        // file, which the next packing of the group erases.
        bool parked =
            code == platform::kErrHeapOverflow && name.ends_with(".!!!") && entry.file_size() == 0;
        EXPECT_TRUE(known || parked) << name << " left behind";
      }
    }
    EXPECT_GT(sweep.runs_failed(), 3) << flipo_test::FaultName(fault);
  }
}

TEST_F(BringUpTest, WithoutAnOpenPortNothingIsPackedAndTheZipErrorFollows) {
  LocalFile("FLIPOv1.THE");
  door::CloseCallerPort();
  dir_.Write("ZIP001.TXT", "$QK$T001.ZIP\r\nFLIPOv1.THE\r\n");
  EXPECT_FALSE(PackResources());
  EXPECT_EQ(TransferResources(), BringUpOutcome::kPackingFailed);
  EXPECT_EQ(Line(1), "ERROR: UNABLE TO CREATE ZIP FILE");
  EXPECT_FALSE(dir_.Exists("$QK$T001.ZIP"));
}

TEST_F(BringUpTest, TheTransferStopsOnEscapeOrAHangUp) {
  struct Case {
    std::string keys;
    bool carrier;
    bool abort;
  } cases[] = {
      {"\x1b", true, true},
      {std::string("\0\x1b", 2), true, true},  // an extended key's second byte
      {std::string("\0K", 2), true, false},    // left arrow
      {"a", true, false},
      {"", false, true},
      {"", true, false},
  };
  for (const Case& c : cases) {
    platform::ResetKeyboardForTesting();
    platform::PushKeys(c.keys);
    fossil_.carrier = c.carrier;
    EXPECT_EQ(TransferAbortRequested(door::CallerPort), c.abort)
        << c.keys.size() << " " << c.carrier;
  }
  fossil_.carrier = true;
}

TEST_F(BringUpTest, TransferFieldsShowTheFileAtTheirPlacesAndBlankAtTheEnd) {
  EXPECT_EQ(PercentText(0.75), "75.0");
  EXPECT_EQ(PercentText(0), " 0.0");
  EXPECT_EQ(PercentText(1), "100.0");

  transfer::ZmodemSender* z = nullptr;
  transfer::CreateZmodemSender(z, door::CallerPort);
  ASSERT_NE(z, nullptr);
  Progress.Uploading = true;
  z->Protocol->FileName = "C:\\GAME\\$qk$m001.zip";
  z->Protocol->FileSize = 1000;
  z->Protocol->BytesTransferred = 750;
  ShowTransferStatus(*z, false, false);
  EXPECT_DOUBLE_EQ(Progress.FractionDone, 0.75);
  auto at = [](int x, int y, size_t n) {
    std::string text;
    for (size_t i = 0; i < n; ++i)
      text += static_cast<char>(platform::ScreenCell(x + static_cast<int>(i), y) & 0xFF);
    return text;
  };
  auto colour = [](int x, int y) { return platform::ScreenCell(x, y) >> 8 & 0x0F; };
  EXPECT_EQ(at(36, 6, 12), "$QK$M001.ZIP");
  EXPECT_EQ(colour(36, 6), 15);
  EXPECT_EQ(at(36, 7, 4), "1000");
  EXPECT_EQ(at(73, 5, 4), "75.0");
  EXPECT_EQ(colour(73, 5), 13);
  EXPECT_EQ(at(68, 6, 3), "750");
  EXPECT_EQ(colour(68, 6), 11);
  EXPECT_EQ(at(68, 7, 5), "250  ");
  EXPECT_EQ(at(40, 5, 9), "UPLOADING");
  EXPECT_EQ(colour(40, 5), 10);
  EXPECT_EQ(at(28, 2, 2), "\xDF\xDF");
  EXPECT_EQ(colour(28, 2), 12);
  EXPECT_EQ(colour(24, 2), 4);

  // A shorter name and size overwrite the longer ones before them; an empty file is 0.0.
  z->Protocol->FileName = "a.zip";
  z->Protocol->FileSize = 0;
  z->Protocol->BytesTransferred = 0;
  ShowTransferStatus(*z, false, false);
  EXPECT_EQ(at(36, 6, 12), "A.ZIP       ");
  EXPECT_EQ(at(36, 7, 4), "0   ");
  EXPECT_EQ(at(73, 5, 4), " 0.0");

  const std::string before = platform::ScreenText();
  ShowTransferStatus(*z, true, false);
  EXPECT_EQ(platform::ScreenText(), before) << "starting alone changes nothing";
  ShowTransferStatus(*z, false, true);
  EXPECT_EQ(at(36, 6, 12), std::string(12, ' '));
  EXPECT_EQ(at(40, 5, 11), std::string(11, ' '));
  EXPECT_EQ(at(73, 5, 5), std::string(5, ' '));
  EXPECT_EQ(colour(28, 2), 4);
  EXPECT_EQ(colour(24, 2), 4);
  transfer::ReleaseZmodemSender(z);
}

TEST_F(BringUpTest, TheGameStartsInGraphicsModeKeepingTheTerminalsSettings) {
  replies_["dGETMUSIC"] = "";
  terminal_.after_command = {{"*MAIN.FX1", "k"}};
  shell::EnterGame();
  EXPECT_EQ(door::SavedMusic, "") << "an empty answer is kept: the end then sends \"m\" alone";
  EXPECT_EQ(door::SavedTheme, "BLUE.THE");
  std::vector<std::string> expected = {"dGETMUSIC",    "dGETTHEME",    "dSOUNDON", "QKGMODE",
                                       "QKGMODE",      "2RESET",       "2aDEFPAL", "2fFLIPOv1.RE",
                                       "tFLIPOv1.THE", "mFLIPOv1.S3M", "*MAIN.FX1"};
  EXPECT_EQ(terminal_.frames, expected);
  ASSERT_TRUE(g_lobby_saw.has_value());
  EXPECT_EQ(g_lobby_saw->PlayerName, "Jane Caller");
  EXPECT_EQ(game::LastPlayerIndex(), 0) << "a new player was added";
}

TEST_F(BringUpTest, TheTitleWaitEndsAfterFiveMinutesWithoutAKey) {
  ASSERT_TRUE(platform::SetClock("2026-03-01 12:00:00", 1000));
  const int32_t start = door::CurrentTick();
  shell::EnterGame();
  EXPECT_GE(door::CurrentTick() - start, door::SecondsToTicks(shell::kTitleWaitSeconds));
  EXPECT_TRUE(g_lobby_saw.has_value());
}

TEST_F(BringUpTest, TheStoredRecordIsFoundWhateverTheCaseAndANewDayClearsTheVisits) {
  const int32_t today = game::DateToDayNumber(1, 3, 2026);
  struct Case {
    int32_t stored_day;
    uint8_t visits;
  } cases[] = {{today - 1, 0}, {today, 4}};
  for (const Case& c : cases) {
    std::filesystem::remove(dir_.Host("PLAYERS.DAT"));
    game::PlayerRecord stored;
    stored.PlayerName = "JANE caller";
    stored.GamesWon = 9;
    stored.DayNumber = c.stored_day;
    stored.VisitsToday = 4;
    game::PlayerBytes bytes = game::EncodePlayer(stored);
    dir_.Write("PLAYERS.DAT",
               std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    terminal_.after_command = {{"*MAIN.FX1", "k"}};
    g_lobby_saw.reset();
    shell::EnterGame();
    ASSERT_TRUE(g_lobby_saw.has_value());
    EXPECT_EQ(g_lobby_saw->GamesWon, 9);
    EXPECT_EQ(g_lobby_saw->DayNumber, today);
    EXPECT_EQ(g_lobby_saw->VisitsToday, c.visits);
    EXPECT_EQ(game::LastPlayerIndex(), 0) << "no second record";
  }
}

}  // namespace
}  // namespace terminal

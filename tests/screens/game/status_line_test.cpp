// The caller's clock on both screens, the five-minute warning, the time-out and the sysop's keys.
#include "screens/status_line.h"

#include <gtest/gtest.h>

#include <cstring>

#include "door/output.h"
#include "door/program.h"
#include "door/timers.h"
#include "game/players.h"
#include "platform/dos/console.h"
#include "platform/dos/keyboard.h"
#include "platform/dos/runtime.h"
#include "screens/dialog.h"
#include "tests/common/screen_fixture.h"

namespace screens {
namespace {

using testing::ScreenTest;

constexpr char kKeyHelp[] =
    "SYSOP: [ALT-C] Chat  [ALT-X] Exit User  [ALT-A] Add 5 min  [ALT-E] Erase 5 min";
constexpr char kNoKeys[] = "SYSOP MENU COMMANDS NOT AVAILABLE AT THIS TIME.";

// So slow that the seconds shown do not change within a step of a test: the rounding of the
// seconds leaves about nine ticks, five seconds of real time.
class SlowClockTest : public ScreenTest {
 protected:
  double ClockRate() const override { return 0.1; }
  // The warning, out of the way of tests about other things.
  void WarnOnce() {
    door::SetTimeLimit(60);
    ArriveAfter(0, "\r");
    StatusLine(false);
    TakeCommands();
  }
};

// Fast enough that the 8-second wait of the time-out is over in a tenth of a second.
class FastClockTest : public ScreenTest {
 protected:
  double ClockRate() const override { return 100; }
  void SetUp() override {
    ScreenTest::SetUp();
    AddRecord("Someone Else");
    AddRecord("Ann Caller", /*online=*/1, /*playing=*/1, /*wins=*/4);
    BecomeCaller("Ann Caller");
  }
};

bool ContainsBoxLine(const std::vector<std::string>& sent, const std::string& line) {
  for (const std::string& c : sent) {
    if (c == "2XTBP,190,189,12,0," + line) return true;
  }
  return false;
}

TEST_F(SlowClockTest, TheClockReadsMinutesAndSecondsAndIsSentOnlyWhenItChanges) {
  struct Case {
    int32_t seconds;
    const char* shown;
  } cases[] = {{125, "02:05"}, {6000, "100:00"}, {59 * 60 + 9, "59:09"}};
  WarnOnce();
  SysopKeysEnabled = true;
  for (const Case& c : cases) {
    door::SetTimeLimit(c.seconds);
    StatusLine(true);
    EXPECT_EQ(TakeCommands(), std::vector<std::string>{std::string("2XT,145,326,15,1,") + c.shown});
    EXPECT_EQ(platform::ScreenLine(3).substr(32, 16 + std::strlen(c.shown)),
              std::string("TIME REMAINING: ") + c.shown);
    StatusLine(true);
    EXPECT_TRUE(TakeCommands().empty()) << "the same second is not sent again";
  }
  // Message boxes, help and chat keep the clock without showing it on the terminal.
  door::SetTimeLimit(700);
  StatusLine(false);
  EXPECT_TRUE(TakeCommands().empty());
}

TEST_F(SlowClockTest, RowTwentyFiveSaysWhetherTheSysopKeysCanBeUsed) {
  EXPECT_EQ(StatusLineState, kStatusLineNone);
  WarnOnce();
  SysopKeysEnabled = true;
  StatusLine(true);
  EXPECT_EQ(StatusLineState, kStatusLineKeyHelp);
  EXPECT_EQ(platform::ScreenLine(25).substr(0, sizeof kKeyHelp - 1), kKeyHelp);
  EXPECT_EQ(platform::ScreenCell(1, 25) >> 8, 0x1F) << "white on blue";

  // The help window or the chat is open: the keys are off and the local time stands still.
  SysopKeysEnabled = false;
  door::SetTimeLimit(1000);
  StatusLine(false);
  EXPECT_EQ(StatusLineState, kStatusLineNoKeys);
  EXPECT_EQ(platform::ScreenLine(25).substr(0, 78),
            std::string(kNoKeys) + std::string(78 - (sizeof kNoKeys - 1), ' '));
  EXPECT_EQ(platform::ScreenLine(3).find("16:40"), std::string::npos);
}

TEST_F(SlowClockTest, TheWarningComesOnceBelowFiveMinutesAndNotAgainAfterAltA) {
  door::SetTimeLimit(301);
  StatusLine(true);
  EXPECT_FALSE(ContainsBoxLine(TakeCommands(), "5 MINUTE WARNING!!"));

  door::SetTimeLimit(299);
  ArriveAfter(0, "\r");
  std::string loose;
  StatusLine(true);
  std::vector<std::string> sent = TakeCommands(&loose);
  EXPECT_TRUE(ContainsBoxLine(sent, "5 MINUTE WARNING!!"));
  EXPECT_EQ(loose, "\x1b[0m" + door::AnsiColorText(14, 0)) << "yellow on black before the box";
  EXPECT_TRUE(RedrawAfterDialog);

  platform::PushKeys(std::string("\0\x1e", 2));  // ALT-A
  SysopKeys();
  SysopKeys();
  EXPECT_GT(door::SecondsLeft(door::TimeLeftTimer), 590);
  // Taken away again, below five minutes once more: no second box.
  platform::PushKeys(std::string("\0\x12", 2));  // ALT-E
  SysopKeys();
  SysopKeys();
  StatusLine(true);
  EXPECT_FALSE(ContainsBoxLine(TakeCommands(), "5 MINUTE WARNING!!"));
}

TEST_F(SlowClockTest, ACallerWhoArrivesWithLittleTimeIsWarnedAtOnce) {
  door::SetTimeLimit(60);
  ArriveAfter(0, "\x1b");
  StatusLine(false);
  EXPECT_TRUE(ContainsBoxLine(TakeCommands(), "5 MINUTE WARNING!!"));
}

TEST_F(SlowClockTest, PlainKeysWithTheCodesOfSysopKeysDoNothing) {
  int called = 0;
  static int* counter = &called;
  SetSysopChat([] { ++*counter; });
  const int32_t end = door::TimeLeftTimer.end;
  // "-", ".", Ctrl-R and Ctrl-^, alone and right after a completed ALT key.
  platform::PushKeys(
      std::string("-.\x12\x1e"
                  "\0\x10"
                  "-.\x12\x1e",
                  10));
  for (int k = 0; k < 10; ++k) EXPECT_NO_THROW(SysopKeys()) << k;
  EXPECT_EQ(door::TimeLeftTimer.end, end);
  EXPECT_EQ(called, 0);

  platform::PushKeys(std::string("\0.", 2));  // ALT-C
  SysopKeys();
  SysopKeys();
  EXPECT_EQ(called, 1);
  SetSysopChat(nullptr);
  platform::PushKeys(std::string("\0.", 2));
  SysopKeys();
  SysopKeys();
  EXPECT_EQ(called, 1) << "without a chat installed ALT-C does nothing";
}

TEST_F(SlowClockTest, AltXEndsTheVisitAtOnce) {
  platform::PushKeys(std::string("\0-", 2));
  SysopKeys();
  EXPECT_THROW(SysopKeys(), platform::ProgramHalt);
}

TEST_F(FastClockTest, AltEWithLittleTimeLeftRunsTheTimeOut) {
  door::SetTimeLimit(200);
  ArriveAfter(0, "\r");
  StatusLine(true);  // the warning
  platform::PushKeys(std::string("\0\x12", 2));
  SysopKeys();
  SysopKeys();
  EXPECT_EQ(door::TimeLeftTimer.end, door::TimeLeftTimer.start);
  const int32_t start = door::CurrentTick();
  EXPECT_THROW(StatusLine(true), platform::ProgramHalt);
  EXPECT_GE(door::CurrentTick() - start, door::SecondsToTicks(8));
  game::PlayerRecord stored = StoredPlayer(1);
  EXPECT_EQ(stored.Online, 0);
  EXPECT_EQ(stored.Playing, 1) << "only Online is cleared";
  EXPECT_EQ(stored.GamesWon, 4);
  EXPECT_EQ(StoredPlayer(0).PlayerName, "Someone Else");
}

TEST_F(FastClockTest, ATimeOutBeforeTheCallersRecordIsKnownWritesNoRecord) {
  std::vector<uint8_t> before = Bytes(game::kPlayersFile);
  game::StoreCurrentPlayer(game::PlayerRecord{});
  door::SetTimeLimit(0);
  ArriveAfter(0, "\r");
  EXPECT_THROW(StatusLine(false), platform::ProgramHalt);
  EXPECT_EQ(Bytes(game::kPlayersFile), before);
}

}  // namespace
}  // namespace screens

// The high-score pages, the help pages and the sysop chat, as the caller's terminal and the local
// screen receive them.
#include <gtest/gtest.h>

#include <fstream>

#include "door/program.h"
#include "platform/dos/console.h"
#include "platform/dos/keyboard.h"
#include "screens/help_chat.h"
#include "screens/high_scores.h"
#include "screens/room_list.h"
#include "screens/status_line.h"
#include "terminal/commands.h"
#include "tests/common/screen_fixture.h"

namespace screens {
namespace {

using Commands = std::vector<std::string>;

class Windows : public testing::ScreenTest {};

// The first entry line of every high-score page drawn, and the count of lines on each.
std::vector<std::string> FirstEntries(const Commands& sent) {
  std::vector<std::string> firsts;
  for (const std::string& c : sent) {
    if (c.rfind("2XT,256,57,15,8,", 0) == 0) firsts.push_back(c.substr(16));
  }
  return firsts;
}

TEST_F(Windows, HighScoresPageThroughTwentyThreePlayers) {
  // Wins 0..22 in file order: the page starts at the most wins.
  for (int k = 0; k < 23; ++k) AddRecord("P" + std::to_string(k), 0, 0, k);
  ArriveAfter(0, "NNPPnpq");
  HighScores();
  std::vector<std::string> firsts = FirstEntries(TakeCommands());
  auto entry = [](int position) {
    int wins = 23 - position;
    return "P" + std::to_string(wins) + std::string(24 - ("P" + std::to_string(wins)).size(), ' ') +
           std::to_string(wins);
  };
  // 1-10, N 11-20, N 14-23, P 4-13, P 1-10, then "n" and "p" only draw the page again.
  EXPECT_EQ(firsts, (std::vector<std::string>{entry(1), entry(11), entry(14), entry(4), entry(1),
                                              entry(1), entry(1)}));
}

TEST_F(Windows, HighScoresMarkWhoIsPlayingNow) {
  AddRecord("SOMEBODY", 0, 0, 3);
  AddRecord("PRESENT", 1, 0, 12);
  uint16_t ghost = AddRecord("GHOST", 1, 0, 5);
  (void)ghost;
  DropPresences();
  HoldPresenceFor(1);  // only PRESENT's node still lives
  ArriveAfter(0, "\x1b");
  HighScores();
  Commands sent = TakeCommands();
  EXPECT_NE(std::find(sent.begin(), sent.end(),
                      "2XT,256,57,15,8,PRESENT                 12      "
                      " NOW PLAYING"),
            sent.end());
  EXPECT_NE(std::find(sent.begin(), sent.end(), "2XT,256,67,15,8,GHOST                   5"),
            sent.end());
  EXPECT_NE(std::find(sent.begin(), sent.end(), "2XT,256,77,15,8,SOMEBODY                3"),
            sent.end());
  EXPECT_EQ(sent.front(), "3MREGN,33,0,1,0,1,1,,");
  EXPECT_NE(std::find(sent.begin(), sent.end(), "3MREGN,55,256,432,179,187,1,Q,"), sent.end());
}

TEST_F(Windows, HighScoresShowADamagedNegativeCountAsZero) {
  AddRecord("SOMEBODY", 0, 0, 3);
  AddRecord("DAMAGED", 0, 0, -7);
  ArriveAfter(0, "\x1b");
  HighScores();
  Commands sent = TakeCommands();
  EXPECT_NE(std::find(sent.begin(), sent.end(), "2XT,256,67,15,8,DAMAGED                 0"),
            sent.end());
}

TEST_F(Windows, HighScoresKeepALongNamesCountInItsColumn) {
  const std::string longest(50, 'L');
  AddRecord(longest, 1, 0, 1234567);
  AddRecord(std::string(24, 'M'), 0, 0, 9);
  DropPresences();
  HoldPresenceFor(0);
  ArriveAfter(0, "\x1b");
  HighScores();
  Commands sent = TakeCommands();
  // 44 characters: the whole line fits in the 45 the list area holds at x 256.
  EXPECT_NE(std::find(sent.begin(), sent.end(),
                      "2XT,256,57,15,8," + std::string(23, 'L') + " 1234567  NOW PLAYING"),
            sent.end());
  EXPECT_NE(std::find(sent.begin(), sent.end(), "2XT,256,67,15,8," + std::string(23, 'M') + " 9"),
            sent.end());
}

TEST_F(Windows, HighScoresWithoutPlayersDrawNothing) {
  HighScores();
  EXPECT_TRUE(TakeCommands().empty());
}

// The help pages the caller saw: each the text between two clears of the window.
std::vector<std::string> HelpPages(const std::string& loose) {
  std::vector<std::string> pages;
  size_t at = 0;
  while ((at = loose.find("\x1b[2J", at)) != std::string::npos) {
    at += 4;
    size_t end = loose.find("\x1b[2J", at);
    pages.push_back(loose.substr(at, end == std::string::npos ? std::string::npos : end - at));
  }
  return pages;
}

// "first-last" of a page of numbered lines "L<n>", and how many empty lines followed.
std::string PageRange(const std::string& page) {
  std::string body = page.substr(page.find('H') + 1);  // after the cursor home
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < body.size()) {
    size_t end = body.find("\r\n", at);
    if (end == std::string::npos) break;
    lines.push_back(body.substr(at, end - at));
    at = end + 2;
  }
  if (lines.size() != 29) return "lines: " + std::to_string(lines.size());
  int empty = 0;
  while (!lines.empty() && lines.back().empty()) {
    lines.pop_back();
    ++empty;
  }
  if (lines.empty()) return "empty";
  return lines.front().substr(1) + "-" + lines.back().substr(1) +
         (empty ? " +" + std::to_string(empty) : "");
}

TEST_F(Windows, HelpPagesForwardAndBack) {
  std::ofstream help(Path("FLIPO.HLP"), std::ios::binary);
  for (int n = 1; n <= 100; ++n) help << "L" << n << "\r\n";
  help.close();
  ArriveAfter(0, "PPPPHHHxq");
  HelpViewer();
  std::string loose;
  Commands sent = TakeCommands(&loose);
  std::vector<std::string> ranges;
  for (const std::string& page : HelpPages(loose)) ranges.push_back(PageRange(page));
  // The first clear is the window's own, before the first page.
  ASSERT_FALSE(ranges.empty());
  ranges.erase(ranges.begin());
  EXPECT_EQ(ranges, (std::vector<std::string>{"1-29", "30-58", "59-87", "88-100 +16", "72-100",
                                              "43-71", "14-42", "1-29", "1-29"}));
  EXPECT_EQ(sent.front(), "~PAUSEBAK");
  EXPECT_EQ(sent[2], "1OPEN,10,1,80,1,30,13,15,N,N,Y,Y,Y,,,Flori.FNT");
  EXPECT_EQ(Commands(sent.end() - 2, sent.end()), (Commands{"1CLOSE", "~UNPAUSEBAK"}));
  EXPECT_TRUE(SysopKeysEnabled);
}

TEST_F(Windows, HelpCutsLongLinesAndStopsAt800Lines) {
  std::ofstream help(Path("FLIPO.HLP"), std::ios::binary);
  help << std::string(100, 'w') << "\r\n";
  for (int n = 2; n <= 900; ++n) help << "L" << n << "\n";
  help.close();
  // Opening it many times takes no memory for good: the buffer goes back each time.
  for (int round = 0; round < 50; ++round) {
    ArriveAfter(0, std::string(30, 'P') + "\r");
    HelpViewer();
  }
  std::string loose;
  TakeCommands(&loose);
  std::vector<std::string> pages = HelpPages(loose);
  EXPECT_NE(pages[1].find(std::string(80, 'w') + "\r\n"), std::string::npos);
  EXPECT_EQ(pages[1].find(std::string(81, 'w')), std::string::npos);
  EXPECT_EQ(PageRange(pages.back()), "772-800");
}

TEST_F(Windows, NoHelpFileDoesNothing) {
  HelpViewer();
  EXPECT_TRUE(TakeCommands().empty());
}

TEST_F(Windows, TheChatShowsBothSidesAndEndsWithEscFromEither) {
  door::PlayerName = "JANE CALLER";
  struct Case {
    const char* caller;
    const char* sysop;
    const char* to_caller;  // what the caller's window gets after the greeting
    const char* local;      // what the sysop's window shows
  } cases[] = {
      // Enter is a line feed then the carriage return; backspace rubs out on both sides.
      {"hi\rx\x08!\x1b", "", "hi\n\rx\b \b!\x1b", "hi"},
      {"", "ok\x1b", "ok\x1b", "ok"},
  };
  for (const Case& c : cases) {
    ArriveAfter(0.2, c.caller);
    platform::PushKeys(c.sysop);
    SysopChat();
    std::string loose;
    Commands sent = TakeCommands(&loose);
    EXPECT_EQ(sent[2].rfind("1OPEN,10,22,80,10,23,13,15,Y,N,Y,Y,Y,SYSOP to USER CHAT,", 0), 0u);
    EXPECT_EQ(Commands(sent.end() - 2, sent.end()), (Commands{"1CLOSE", "~UNPAUSEBAK"}));
    std::string greeting = "PRESS <ESC> to exit\r\n";
    ASSERT_NE(loose.find(greeting), std::string::npos) << loose;
    EXPECT_EQ(loose.substr(loose.find(greeting) + greeting.size()), c.to_caller);
    EXPECT_NE(platform::ScreenLine(12).find(c.local), std::string::npos) << platform::ScreenText();
    EXPECT_NE(platform::ScreenLine(2).find("JANE CALLER"), std::string::npos)
        << "the local screen is drawn again";
    EXPECT_NE(platform::ScreenLine(25).find("SYSOP: [ALT-C] Chat"), std::string::npos);
    EXPECT_TRUE(SysopKeysEnabled);
  }
}

TEST_F(Windows, ALongCallerNameLeavesTheSysopsFrameStanding) {
  door::PlayerName = std::string(50, 'N');
  ArriveAfter(0.2, "\x1b");
  SysopChat();
  TakeCommands();
  std::string row = platform::ScreenLine(2);
  EXPECT_NE(row.find(std::string(37, 'N')), std::string::npos) << row;
  EXPECT_EQ(row.find(std::string(38, 'N')), std::string::npos) << row;
  EXPECT_EQ(platform::ScreenLine(3).find('N'), std::string::npos) << "nothing spills onto row 3";
}

TEST_F(Windows, TheChatOverTheRoomListTakesItsKeysAndGivesThemBack) {
  MapListKeys();
  Commands mapped = TakeCommands();
  ArriveAfter(0.2, "\x1b");
  SysopChat();
  Commands sent = TakeCommands();
  auto open = std::find_if(sent.begin(), sent.end(),
                           [](const std::string& c) { return c.rfind("1OPEN,", 0) == 0; });
  auto close = std::find(sent.begin(), sent.end(), "1CLOSE");
  ASSERT_NE(open, sent.end());
  ASSERT_NE(close, sent.end());
  // Unmapped before the window opens, the list's mappings again once it is closed.
  EXPECT_NE(std::find(sent.begin(), open, terminal::KeyMapping(0, 0, "")), open);
  EXPECT_EQ(Commands(close + 2, close + 2 + static_cast<ptrdiff_t>(mapped.size())), mapped);
  EXPECT_TRUE(ListKeysMapped());
  ClearKeyMaps();
}

}  // namespace
}  // namespace screens

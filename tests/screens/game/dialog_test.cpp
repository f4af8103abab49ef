// The message box, the board and text builders and the reading of replies, as the caller's
// terminal receives them.
#include "screens/dialog.h"

#include <gtest/gtest.h>

#include "door/timers.h"
#include "game/rooms.h"
#include "tests/common/screen_fixture.h"

namespace screens {
namespace {

using testing::ScreenTest;
using Commands = std::vector<std::string>;

const Commands kBoxOpening = {"~PAUSEBAK",
                              "2CPYBP2WP",
                              "tFLIPOv1.THE",
                              "2bWINDOW.PCX",
                              "2SB,137,176,231,249,OKU",
                              "2SB,50,89,231,249,OKD",
                              "2SB,137,176,266,284,CANU",
                              "2SB,50,89,266,284,CAND"};
const Commands kBoxButtons = {"2SB,111,326,110,330,WIN1",
                              "2SB,327,539,110,330,WIN2",
                              "2CPYVP2BP",
                              "2sPV,111,330,WIN1",
                              "2sPV,327,330,WIN2",
                              "5CPUSHB,299,OKU,OKD,137,249,28,13,0,1,^M,",
                              "5CPUSHB,300,CANU,CAND,137,284,1,27,0,1,^[,",
                              "3MFLD,299,137,176,231,249,2,0,,",
                              "3MFLD,300,137,176,266,284,2,0,,",
                              "P1,22050"};
const Commands kBoxClosing = {"5CPUSHB,299,NONE,NONE,137,249,28,13,0,1,^M,",
                              "5CPUSHB,300,NONE,NONE,137,284,1,27,0,1,^[,",
                              "2SB,0,0,0,0,win1",
                              "2SB,0,0,0,0,win2",
                              "2S,0,0,0,0,OKU",
                              "2S,0,0,0,0,OKD",
                              "2S,0,0,0,0,CANU",
                              "2S,0,0,0,0,CAND",
                              "3MFLD,299,137,176,231,249,0,0,,",
                              "3MFLD,300,137,176,266,284,0,0,,",
                              "2CPYBP2VP",
                              "2CPYWP2BP",
                              "1POS,1,1",
                              "~UNPAUSEBAK"};

Commands BoxCommands(const Commands& texts) {
  Commands all = kBoxOpening;
  all.insert(all.end(), texts.begin(), texts.end());
  all.insert(all.end(), kBoxButtons.begin(), kBoxButtons.end());
  all.insert(all.end(), kBoxClosing.begin(), kBoxClosing.end());
  return all;
}

using DialogTest = ScreenTest;

TEST_F(DialogTest, TheBoxSendsEveryTextLineAndWaitsForOkOrCancel) {
  // Other keys and button bytes leave the box open; CANCEL closes it.
  ArriveAfter(0.2, std::string("xq\0\xff", 4));
  ArriveAfter(0.5, "\x1b");
  EXPECT_FALSE(MessageBox("ATTENTION!", "GAME OVER", "", "", "", "", ""));
  EXPECT_EQ(TakeCommands(),
            BoxCommands({"2XTBP,197,146,15,0,ATTENTION!", "2XTBP,190,189,12,0,GAME OVER",
                         "2XTBP,190,210,12,0,", "2XTBP,190,231,12,0,", "2XTBP,190,252,12,0,",
                         "2XTBP,190,273,12,0,", "2XTBP,190,294,12,0,"}));
  EXPECT_TRUE(RedrawAfterDialog);
  EXPECT_TRUE(fossil_.input.empty());

  RedrawAfterDialog = false;
  ArriveAfter(0, "\r");
  EXPECT_TRUE(MessageBox("T", "1", "2", "3", "4", "5", "6"));
  EXPECT_TRUE(RedrawAfterDialog);
}

TEST_F(DialogTest, ACallersTextInALineCannotBreakTheCommand) {
  ArriveAfter(0, "\r");
  MessageBox("ATTENTION!", "GAME OVER!", "Bob}\x1b[2J\x1d{2RESET\r has won!", "", "", "", "");
  Commands sent = TakeCommands();
  ASSERT_EQ(sent.size(), BoxCommands(Commands(7)).size());
  EXPECT_EQ(sent[10], "2XTBP,190,210,12,0,Bob?[2J{2RESET has won!");
}

TEST_F(DialogTest, TheBoardSendsOneSpritePerDiscBetweenTheCuts) {
  game::GameRoom room;
  game::SetStartPosition(room);
  DrawBoard(room.Board);
  EXPECT_EQ(TakeCommands(), (Commands{"2CUTBP2WP,254,614,17,378,254,378", "2sD,392,198,BCHIP",
                                      "2sD,392,244,WCHIP", "2sD,438,198,WCHIP", "2sD,438,244,BCHIP",
                                      "2CUTWP2VP,254,614,17,378,254,378"}));
  room.Board.fill(game::CellEmpty);
  room.Board[game::CellOffset(1, 8)] = game::CellBlack;
  room.Board[game::CellOffset(8, 1)] = game::CellWhite;
  room.Board[game::CellOffset(8, 8)] = 7;  // a damaged cell is no disc
  DrawBoard(room.Board);
  EXPECT_EQ(TakeCommands(), (Commands{"2CUTBP2WP,254,614,17,378,254,378", "2sD,254,382,BCHIP",
                                      "2sD,576,60,WCHIP", "2CUTWP2VP,254,614,17,378,254,378"}));
}

TEST_F(DialogTest, TextAndListBuilders) {
  struct Case {
    const char* what;
    void (*draw)();
    Commands expected;
  } cases[] = {
      {"text",
       [] { DrawText(44, 239, 15, 1, "COMPUTER         "); },
       {"PB2,22050", "2XT,44,239,15,1,COMPUTER         "}},
      {"negative numbers", [] { DrawText(-3, 0, 15, -1, "x"); }, {"PB2,22050", "2XT,-3,0,15,-1,x"}},
      {"list line 3", [] { ListLine(3, "ROOM 1"); }, {"PB2,22050", "2XT,256,47,15,8,ROOM 1"}},
      {"list colour",
       [] {
         ListColour = 13;
         ListLine(1, "A");
       },
       {"PB2,22050", "2XT,256,27,13,8,A"}},
      {"button",
       [] { ListButton(1, 3, "K", "0123456789"); },
       {"PB2,22050", "2XT,256,27,15,8,0123456789", "3MREGN,23,256,336,19,27,1,K,",
        "3MFLD,24,256,336,19,27,2,0,,"}},
      {"clear two",
       [] { ClearButtons(20, 21); },
       {"3MREGN,20,0,1,0,1,1,,", "3MFLD,21,0,1,0,1,1,0,,", "3MREGN,21,0,1,0,1,1,,",
        "3MFLD,22,0,1,0,1,1,0,,"}},
      {"clear none", [] { ClearButtons(5, 4); }, {}},
  };
  for (const Case& c : cases) {
    ListColour = 15;
    c.draw();
    EXPECT_EQ(TakeCommands(), c.expected) << c.what;
  }
}

TEST_F(DialogTest, TextLongerThanAFrameIsCutInOneCommand) {
  DrawText(44, 273, 15, 4, std::string(300, 'n') + "\x01\x1b");
  Commands sent = TakeCommands();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].substr(0, 16), "2XT,44,273,15,4,");
  EXPECT_EQ(sent[1].size(), 252u);
  EXPECT_EQ(sent[1].find_first_not_of('n', 16), std::string::npos);
}

TEST_F(DialogTest, ReadReplyStopsAtTheTerminatorOrTheTime) {
  ArriveAfter(0, std::string("3\0,4\xff"
                             "after",
                             9));
  EXPECT_EQ(ReadReply(255, 10), "3,4");
  EXPECT_EQ(fossil_.input.front(), 'a') << "what follows the reply is left for the next reader";
  fossil_.input.clear();

  // Never ended: what came within the time.
  ArriveAfter(1, "12");
  ArriveAfter(30, "34\xff");
  int32_t start = door::CurrentTick();
  EXPECT_EQ(ReadReply(255, 10), "12");
  EXPECT_GE(door::CurrentTick() - start, door::SecondsToTicks(10));

  ArriveAfter(0, std::string(1000, 'c') + "\xff");
  EXPECT_EQ(ReadReply(255, 10), std::string(255, 'c'));
}

}  // namespace
}  // namespace screens

// The room list: its row texts and colours, the full list and the highlight update as the
// terminal receives them, and the highlight and page keys with their wraps.
#include "screens/room_list.h"

#include <gtest/gtest.h>

#include "game/rooms.h"
#include "screens/dialog.h"
#include "tests/common/screen_fixture.h"

namespace screens {
namespace {

using Commands = std::vector<std::string>;

class RoomList : public testing::ScreenTest {
 protected:
  // Rooms straight into GAMES.DAT.
  void SetRooms(const std::vector<game::GameRoom>& rooms) {
    std::vector<uint8_t> file;
    for (const game::GameRoom& room : rooms) {
      game::RoomBytes b = game::EncodeRoom(room);
      file.insert(file.end(), b.begin(), b.end());
    }
    SetBytes("GAMES.DAT", file);
  }
  static game::GameRoom Room(int16_t black, int16_t white, uint8_t waiting, uint8_t turn = 1,
                             uint8_t at_board = 0) {
    game::GameRoom room;
    game::SetStartPosition(room);
    room.BlackSeat = black;
    room.WhiteSeat = white;
    room.InUse = 1;
    room.Waiting = waiting;
    room.Turn = turn;
    room.AtBoard = at_board;
    return room;
  }
  // The text commands of the list lines drawn, "line colour text".
  static Commands Lines(const Commands& sent) {
    Commands lines;
    for (const std::string& c : sent) {
      if (c.rfind("2XT,256,", 0) != 0) continue;
      size_t y_end = c.find(',', 8);
      int y = std::stoi(c.substr(8, y_end - 8));
      size_t colour_end = c.find(',', y_end + 1);
      std::string colour = c.substr(y_end + 1, colour_end - y_end - 1);
      std::string text = c.substr(c.find(',', colour_end + 1) + 1);
      lines.push_back(std::to_string((y - 27) / 10 + 1) + " " + colour + " " + text);
    }
    return lines;
  }
};

const std::string kSeparator(44, static_cast<char>(196));

TEST_F(RoomList, RowTextsAndColours) {
  AddRecord("ANNA");
  AddRecord("BO\x1b[2JB");  // control bytes of a name never reach the terminal
  struct Case {
    game::GameRoom room;
    const char* text;
    int16_t colour;
  } cases[] = {
      {game::GameRoom{}, "ROOM 5 AVAILABLE FOR A NEW GAME", 15},
      {Room(0, game::VacantId, 1), "ROOM 5 WAITING: ANNA vs. VACANCY", 15},
      {Room(game::VacantId, 1, 1, 1, 1), "ROOM 5 WAITING: VACANCY vs. BO[2JB", 15},
      {Room(game::ComputerId, 0, 0), "ROOM 5 HOSTING: COMPUTER vs. ANNA [P1]", 15},
      {Room(1, 0, 0, 2, 1), "ROOM 5 HOSTING: BO[2JB vs. ANNA [P2]", 13},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RoomRowText(c.room, 4), c.text);
    EXPECT_EQ(RoomRowColour(c.room, false), c.colour) << c.text;
    EXPECT_EQ(RoomRowColour(c.room, true), 9) << c.text;
  }
}

TEST_F(RoomList, TheFullListWithItsRowsKeysAndHints) {
  AddRecord("ANNA");
  SetRooms({Room(0, game::VacantId, 1), Room(game::ComputerId, 0, 0, 1, 1), game::GameRoom{}});
  LobbyState state;
  state.lastRoom = 2;
  state.lastShown = 2;
  state.highlight = 1;
  state.OnlineCount = 3;
  DrawFullList(state);
  EXPECT_FALSE(state.fullRedraw);
  Commands sent = TakeCommands();
  ASSERT_GE(sent.size(), 4u);
  EXPECT_EQ(sent[0], "~PAUSEBAK");
  EXPECT_EQ(sent[2], "2XT,106,167,15,4,     3");
  EXPECT_EQ(sent[3], "2CUTBP2VP,254,614,17,378,254,378");
  EXPECT_EQ(sent.back(), "~UNPAUSEBAK");
  EXPECT_EQ(Lines(sent),
            (Commands{"1 15 FLIPTON GAMES CURRENTLY BEING PLAYED", "2 15 " + kSeparator,
                      "3 15 ROOM 1 WAITING: ANNA vs. VACANCY",
                      "4 9 ROOM 2 HOSTING: COMPUTER vs. ANNA [P1]",
                      "5 15 ROOM 3 AVAILABLE FOR A NEW GAME", "13 15 " + kSeparator,
                      "14 15 UP ARROW TO MOVE HILITE UP", "15 15 DN ARROW TO MOVE HILITE DOWN",
                      "16 15 [Z] PAGE DOWN", "17 15 [X] PAGE UP",
                      "18 15 [P#] - Indicates Whos Turn It is To Play",
                      "19 15 Purple Color -  Game in Real Time Play."}));
  // Row 1 answers a click with "1"; the hint lines with their keys.
  EXPECT_NE(std::find(sent.begin(), sent.end(), "3MREGN,23,256,512,39,47,1,1,"), sent.end());
  EXPECT_NE(std::find(sent.begin(), sent.end(), "3MREGN,35,256,464,149,157,1,a,"), sent.end());
  EXPECT_EQ(ListColour, 15);
}

TEST_F(RoomList, NoGamesFileAndAnEmptyOne) {
  LobbyState state;
  DrawFullList(state);
  EXPECT_EQ(Lines(TakeCommands()),
            (Commands{"1 16 FLIPTON GAMES CURRENTLY BEING PLAYED", "2 16 " + kSeparator,
                      "3 16 ALL GAME ROOMS ARE CURRENTLY EMPTY", "4 16 " + kSeparator}));
  DrawHighlightUpdate(state);
  Commands update = TakeCommands();
  EXPECT_EQ(Lines(update).size(), 4u);
  EXPECT_EQ(std::count(update.begin(), update.end(), "~PAUSEBAK"), 0);

  SetRooms({});
  state.lastRoom = state.lastShown = -1;
  DrawFullList(state);
  Commands lines = Lines(TakeCommands());
  ASSERT_EQ(lines.size(), 9u) << "title, separator, no rows, the hints";
  EXPECT_EQ(lines[2], "13 15 " + kSeparator);
}

TEST_F(RoomList, TheHighlightUpdateRedrawsTwoRowsEvenPastTheLastRoom) {
  SetRooms({game::GameRoom{}, game::GameRoom{}, Room(game::ComputerId, game::ComputerId, 0, 1, 1)});
  LobbyState state;
  state.lastRoom = state.lastShown = 2;
  state.highlight = 2;
  ASSERT_TRUE(ListKey(state, '7'));
  DrawHighlightUpdate(state);
  Commands sent = TakeCommands();
  EXPECT_EQ(Lines(sent), (Commands{"5 13 ROOM 3 HOSTING: COMPUTER vs. COMPUTER [P1]",
                                   "9 9 ROOM 7 AVAILABLE FOR A NEW GAME"}));
  // The tenth row keeps its key "0" here too.
  ASSERT_TRUE(ListKey(state, '0'));
  DrawHighlightUpdate(state);
  sent = TakeCommands();
  EXPECT_NE(std::find(sent.begin(), sent.end(), "3MREGN,32,256,512,129,137,1,0,"), sent.end());
}

TEST_F(RoomList, HighlightAndPageKeysWrap) {
  struct Case {
    int16_t last_room;
    std::string keys;
    int16_t top, last_shown, highlight;
  } cases[] = {
      {2, "a", 0, 2, 2},                              // 3 rooms: up from row 1 to row 3
      {2, "aab", 0, 2, 2},                            // and down from row 3 to row 1 wraps back
      {2, "bbb", 0, 2, 0},     {2, "7", 0, 2, 6},     // no check against the rows on the page
      {24, "a", 0, 9, 9},                             // more than a page: up from row 1 to row 10
      {24, "0b", 0, 9, 0},     {24, "z", 10, 19, 0},  // 25 rooms: 11-20
      {24, "zz", 15, 24, 0},    // then 16-25, the last page filled from the end
      {24, "zzx", 5, 14, 0},    // back: 6-15
      {24, "zzxx", 0, 9, 0},    // and 1-10
      {24, "zzz3", 15, 24, 2},  // the page does not move the highlight
      {-1, "a", 0, -1, 0},      // no rooms at all: nowhere to wrap to
      {-1, "zxb", 0, -1, 0},
  };
  for (const Case& c : cases) {
    LobbyState s;
    s.lastRoom = c.last_room;
    s.lastShown = std::min<int16_t>(c.last_room, 9);
    for (char k : c.keys) ASSERT_TRUE(ListKey(s, static_cast<uint8_t>(k)));
    EXPECT_EQ(s.top, c.top) << c.last_room << " " << c.keys;
    EXPECT_EQ(s.lastShown, c.last_shown) << c.last_room << " " << c.keys;
    EXPECT_EQ(s.highlight, c.highlight) << c.last_room << " " << c.keys;
  }
  LobbyState s;
  for (int k : {int{'A'}, int{'Z'}, int{'q'}, int{'n'}, 0, 255})
    EXPECT_FALSE(ListKey(s, static_cast<uint8_t>(k))) << k;
}

}  // namespace
}  // namespace screens

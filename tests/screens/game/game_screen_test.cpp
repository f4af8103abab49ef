// The seat's and the onlooker's screens against the files as other nodes change them: moves the
// screen has not seen yet survive, a move is played only on the position it was chosen on, and a
// game that ends elsewhere shows the result it had.
#include "screens/game_screen.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "game/board.h"
#include "game/events.h"
#include "game/rooms.h"
#include "platform/dos/file_watch.h"
#include "screens/dialog.h"
#include "tests/common/screen_fixture.h"

namespace screens {
namespace {

using game::CellBlack;
using game::CellWhite;
using game::GameRoom;
using Commands = std::vector<std::string>;

class GameScreenTest : public testing::ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    ann_ = AddRecord("Ann");
    bob_ = AddRecord("Bob");
    BecomeCaller("Ann");
    game::SetEventLineWriter(&GameScreenTest::KeepLine);
    lines_.clear();
    start_ = GameRoom{};
    game::SetStartPosition(start_);
    start_.BlackSeat = static_cast<int16_t>(ann_);
    start_.WhiteSeat = static_cast<int16_t>(bob_);
    start_.InUse = 1;
    start_.Waiting = 0;
  }

  static void KeepLine(int16_t colour, std::string_view text) {
    lines_.push_back(std::to_string(colour) + " " + std::string(text));
  }

  void StoreRoom(const GameRoom& room) {
    game::RoomBytes b = game::EncodeRoom(room);
    SetBytes("GAMES.DAT", std::vector<uint8_t>(b.begin(), b.end()));
  }
  GameRoom StoredRoom() {
    std::vector<uint8_t> bytes = Bytes("GAMES.DAT");
    game::RoomBytes b{};
    EXPECT_EQ(bytes.size(), b.size());
    std::copy_n(bytes.begin(), std::min(bytes.size(), b.size()), b.begin());
    return game::DecodeRoom(b);
  }
  // `room` after the first legal move of the side to move.
  static GameRoom After(GameRoom room) {
    game::LegalMoves moves = game::FindLegalMoves(room.Board, room.Turn);
    EXPECT_GT(moves.count, 0);
    game::MakeMove(room, moves.squares[0].i, moves.squares[0].j);
    return room;
  }
  static std::string SquareBytes(game::Square s) {
    return "\xd4" + std::to_string(s.i) + "," + std::to_string(s.j) + "\xff";
  }
  static bool Has(const Commands& sent, const std::string& command) {
    return std::find(sent.begin(), sent.end(), command) != sent.end();
  }
  std::vector<game::NodeEvent> Mailbox(uint16_t player) {
    std::vector<game::NodeEvent> events;
    for (game::NodeEvent e = game::TakeEvent(player); e.EventTag != game::kNoEventTag;
         e = game::TakeEvent(player)) {
      events.push_back(e);
    }
    return events;
  }

  uint16_t ann_ = 0;
  uint16_t bob_ = 0;
  GameRoom start_;
  static inline std::vector<std::string> lines_;
};

TEST_F(GameScreenTest, AMoveTheScreenHasNotSeenSurvivesEntryAndQuit) {
  // Bob's node answers Ann's first move; Ann's copy is from before his answer.
  const GameRoom mine = [this] {
    GameRoom r = After(start_);
    r.AtBoard = 0;
    return r;
  }();
  const GameRoom answered = After(mine);
  struct Case {
    const char* what;
    bool answered_before_entry;
  } cases[] = {{"the lobby's copy is old", true}, {"the move comes while at the board", false}};
  for (const Case& c : cases) {
    StoreRoom(c.answered_before_entry ? answered : mine);
    game::CurrentRoom = mine;
    if (!c.answered_before_entry) RunAfter(1, [this, answered] { StoreRoom(answered); });
    ArriveAfter(2, "q");
    GameScreen();
    GameRoom stored = StoredRoom();
    EXPECT_EQ(stored.Board, answered.Board) << c.what;
    EXPECT_EQ(stored.MoveCount, answered.MoveCount) << c.what;
    EXPECT_EQ(stored.Turn, CellBlack) << c.what;
    EXPECT_EQ(stored.AtBoard, 0) << c.what << ": only AtBoard is the screen's to change";
    EXPECT_EQ(StoredPlayer(ann_).Playing, 0) << c.what;
    Mailbox(ann_);
    Mailbox(bob_);
  }
}

TEST_F(GameScreenTest, AMoveIsPlayedOnlyOnThePositionItWasChosenOn) {
  // Ann's copy is the start, the file two moves on (her other node moved, Bob answered): the
  // square she picks on the old board must not be played on the new one.
  const GameRoom moved_on = After(After(start_));
  StoreRoom(start_);
  game::CurrentRoom = start_;
  RunAfter(0.3, [this, moved_on] { StoreRoom(moved_on); });
  game::Square pick = game::FindLegalMoves(start_.Board, CellBlack).squares[0];
  ArriveAfter(0.6, SquareBytes(pick));
  ArriveAfter(2, "q");
  GameScreen();
  GameRoom stored = StoredRoom();
  EXPECT_EQ(stored.Board, moved_on.Board);
  EXPECT_EQ(stored.MoveCount, moved_on.MoveCount);
  EXPECT_TRUE(Mailbox(bob_).size() == 1) << "no turn notice, only the quit";

  // The screen shows the position as the file has it: its last board is the file's.
  Commands sent = TakeCommands();
  DrawBoard(moved_on.Board);
  Commands expected = TakeCommands();
  auto last = std::find_end(sent.begin(), sent.end(), expected.begin(), expected.end());
  EXPECT_NE(last, sent.end());
}

TEST_F(GameScreenTest, InvalidSquaresGetTheBoxAndSquaresOutOfTurnNothing) {
  const GameRoom bobs_turn = After(start_);
  struct Case {
    const char* what;
    GameRoom room;
    std::string square;
    bool box;
  } cases[] = {
      {"captures nothing", start_, "1,1", true},
      {"occupied", start_, "4,4", true},
      {"off the board", start_, "9,9", true},
      {"not two digits", start_, "x,y", true},
      {"no separator", start_, "34", true},
      {"empty", start_, "", true},
      {"other side to move", bobs_turn,
       SquareBytes(game::FindLegalMoves(bobs_turn.Board, CellWhite).squares[0]).substr(1), false},
  };
  for (const Case& c : cases) {
    std::string text = c.square;
    if (!text.empty() && text.back() == '\xff') text.pop_back();
    StoreRoom(c.room);
    game::CurrentRoom = c.room;
    ArriveAfter(0.5, "\xd4" + text + "\xff");
    ArriveAfter(1.5, "\r");
    ArriveAfter(3, "q");
    GameScreen();
    Commands sent = TakeCommands();
    EXPECT_EQ(Has(sent, "2XTBP,190,189,12,0,NOT A VALID MOVE, TRY"), c.box) << c.what;
    GameRoom stored = StoredRoom();
    EXPECT_EQ(stored.Board, c.room.Board) << c.what;
    EXPECT_EQ(stored.MoveCount, c.room.MoveCount) << c.what;
    if (c.box) {
      // After the box: the board picture and a full redraw.
      auto closed = std::find(sent.begin(), sent.end(), "~UNPAUSEBAK");
      ASSERT_NE(closed, sent.end()) << c.what;
      auto redraw = std::find(closed, sent.end(), "2CUTBP2WP,254,614,17,378,254,378");
      EXPECT_NE(redraw, sent.end()) << c.what;
      EXPECT_TRUE(Has(Commands(closed, redraw), "2bMAIN1.PCX")) << c.what;
    }
    Mailbox(ann_);
    Mailbox(bob_);
  }
}

TEST_F(GameScreenTest, ChatReachesBothSeatsWithoutControlBytes) {
  StoreRoom(start_);
  game::CurrentRoom = start_;
  ArriveAfter(0.5,
              "\xd3"
              "hi\x1b[2J\x1d{2RESET}\xff");
  ArriveAfter(3, "q");
  GameScreen();
  EXPECT_TRUE(std::find(lines_.begin(), lines_.end(), "15 Ann: hi[2J{2RESET}") != lines_.end())
      << "Ann's own screen shows her line in her colour (index 0)";
  std::vector<game::NodeEvent> bobs = Mailbox(bob_);
  ASSERT_GE(bobs.size(), 2u);
  EXPECT_EQ(bobs[0].EventKind, game::kChatLineEvent);
  EXPECT_EQ(bobs[0].EventTag, ann_);
  EXPECT_EQ(bobs[0].EventText, "Ann: hi[2J{2RESET}");
  EXPECT_EQ(bobs[1].EventKind, game::kRoomNoticeEvent);
  EXPECT_EQ(bobs[1].EventText, "Ann Has Quit for today in room 1.");
}

TEST_F(GameScreenTest, AChatLineTakenWhileEventsComeInIsNotReadAsKeys) {
  // The first pass polls the mailbox and finds an event, in the pass that took the chat byte:
  // the line's "s" and "q" must not become a pass and a quit.
  StoreRoom(start_);
  game::CurrentRoom = start_;
  game::PostEvent(ann_, game::kChatLineEvent, 0, 0, bob_, "Bob: hello");
  fossil_.input.assign({0xd3, 's', 'q', 0xff});
  ArriveAfter(3, "q");
  GameScreen();
  EXPECT_EQ(StoredRoom().MoveCount, 0) << "no pass";
  std::vector<game::NodeEvent> bobs = Mailbox(bob_);
  ASSERT_FALSE(bobs.empty());
  EXPECT_EQ(bobs[0].EventText, "Ann: sq");
}

TEST_F(GameScreenTest, AGameEndedByTheOtherSeatShowsItsRealResult) {
  // Bob's node played the last move and ended the game: the room is freed before Ann's screen
  // reloads it. Her copy is from before the last move.
  struct Case {
    const char* what;
    bool notice;
    const char* shown;
  } cases[] = {{"told the result", true, "Bob has won!"},
               {"never told", false, "This game has ended."}};
  for (const Case& c : cases) {
    StoreRoom(start_);
    game::CurrentRoom = start_;
    RunAfter(0.5, [this, c] {
      GameRoom freed = start_;
      game::ClearRoom(freed);
      StoreRoom(freed);
      game::PostEvent(ann_, game::kRoomNoticeEvent, c.notice ? CellWhite : 0, 0, c.notice ? 0 : 0,
                      "GAME OVER in room 1: Bob has won!");
    });
    ArriveAfter(2, "\r");
    GameScreen();
    Commands sent = TakeCommands();
    EXPECT_TRUE(Has(sent, std::string("2XTBP,190,210,12,0,") + c.shown)) << c.what;
    EXPECT_FALSE(Has(sent, "2XTBP,190,210,12,0,IT WAS A DRAW!")) << c.what;
    EXPECT_EQ(StoredPlayer(ann_).Playing, 0);
    EXPECT_EQ(StoredPlayer(bob_).GamesWon, 0) << "the credit is the ending node's";
    Mailbox(bob_);
  }
}

TEST_F(GameScreenTest, AnOnlookerWhoseGameIsGoneInventsNoResult) {
  BecomeCaller("Bob");  // anyone; he is not asked
  const GameRoom watched = After(After(start_));
  GameRoom freed = start_;
  game::ClearRoom(freed);
  GameRoom swapped = start_;
  std::swap(swapped.BlackSeat, swapped.WhiteSeat);
  struct Case {
    const char* what;
    GameRoom next;
  } cases[] = {
      {"freed", freed},
      {"a new game between the same seats", start_},
      {"a new game between the same seats, one move on", After(start_)},
      {"a new game with the seats changed", After(swapped)},
  };
  for (const Case& c : cases) {
    StoreRoom(watched);
    game::CurrentRoom = watched;
    RunAfter(1, [this, c] { StoreRoom(c.next); });
    // The box's key, then a "q" that ends the screen should it show no box.
    ArriveAfter(7, "\rq");
    WatchScreen();
    fossil_.input.clear();
    Commands sent = TakeCommands();
    EXPECT_TRUE(Has(sent, "2XTBP,190,210,12,0,This game has ended.")) << c.what;
    EXPECT_FALSE(Has(sent, "2XTBP,190,210,12,0,IT WAS A DRAW")) << c.what;
  }

  // The game he watches going on is followed, not taken for another.
  StoreRoom(watched);
  game::CurrentRoom = watched;
  RunAfter(1, [this, watched] { StoreRoom(After(After(watched))); });
  ArriveAfter(7, "q");
  WatchScreen();
  EXPECT_FALSE(Has(TakeCommands(), "2XTBP,190,210,12,0,This game has ended."));
  EXPECT_EQ(game::CurrentRoom.MoveCount, watched.MoveCount + 2);
}

// A move made on this machine is seen at once, and that look does not put off the timed one that
// brings a move from another machine (a write that sends this node no notice). At a quarter of
// the fixture's clock rate, so that a loaded machine still has the screen look well within
// each step.
class OnlookerTimerTest : public GameScreenTest {
 protected:
  double ClockRate() const override { return 5; }
};

TEST_F(OnlookerTimerTest, ATimedLookKeepsItsBeatAfterANotice) {
  BecomeCaller("Bob");
  const GameRoom here = After(start_);
  const GameRoom elsewhere = After(here);
  StoreRoom(start_);
  game::CurrentRoom = start_;
  int32_t seen_by_then = -1;
  // Once the screen has begun watching.
  RunAfter(2, [this, here] { StoreRoom(here); });
  RunAfter(3, [this, elsewhere, &seen_by_then] {
    seen_by_then = game::CurrentRoom.MoveCount;
    // Watched anew after the write: it comes with no notice, as from another machine.
    platform::ResetFileWatches();
    StoreRoom(elsewhere);
  });
  // After the look at five seconds that the screen's start set, before the one five seconds
  // after the notice's look.
  ArriveAfter(6.4, "q");
  WatchScreen();
  EXPECT_EQ(seen_by_then, here.MoveCount) << "the move made here, seen at its notice";
  EXPECT_EQ(game::CurrentRoom.MoveCount, elsewhere.MoveCount) << "the other machine's, at five";
}

}  // namespace
}  // namespace screens

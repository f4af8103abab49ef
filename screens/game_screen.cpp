#include "screens/game_screen.h"

#include <string>
#include <string_view>

#include "door/input.h"
#include "door/program.h"
#include "door/text.h"
#include "door/timers.h"
#include "game/board.h"
#include "game/computer.h"
#include "game/events.h"
#include "game/players.h"
#include "game/rooms.h"
#include "screens/dialog.h"
#include "screens/status_line.h"
#include "terminal/channel.h"
#include "terminal/commands.h"

namespace screens {
namespace {

using game::ComputerId;
using game::CurrentRoom;
using game::GameRoom;
using game::ListedRoom;
using terminal::SendCommand;

// Bytes the terminal sends for a text line (chat) and for a board square, each followed by its
// text up to the reply end.
constexpr uint8_t kChatByte = 211;
constexpr uint8_t kSquareByte = 212;
constexpr int16_t kReplySeconds = 10;
constexpr int32_t kWatchSeconds = 5;
constexpr int16_t kWhite = 15;

void SendStartSequence() {
  for (const std::string& command : terminal::StartSequence(terminal::Scene::kBoard))
    SendCommand(command);
}

// The board picture back behind the discs, after a box or a line of text.
void RestoreBoardPicture() {
  SendCommand(terminal::LoadPicture("MAIN1.PCX"));
  SendCommand(terminal::CopyPage(terminal::Page::kBack, terminal::Page::kWork));
}

std::string SeatName(int32_t seat) {
  if (seat == ComputerId) return "COMPUTER";
  if (seat < 0 || seat > 0xFFFF) return "";
  game::ReadPlayer(static_cast<uint16_t>(seat));
  return game::LoadSpareRecord().PlayerName;
}

std::string RoomText(const GameRoom& room) {
  return door::LongText(static_cast<int32_t>(room.RoomNumber) + 1);
}

bool AgainstComputer(const GameRoom& room) {
  return room.BlackSeat == ComputerId || room.WhiteSeat == ComputerId;
}

void Redraw() {
  const GameRoom& room = CurrentRoom;
  DrawBoard(room.Board);
  if (room.Turn == game::CellBlack || room.Turn == game::CellWhite) {
    DrawText(44, 239, kWhite, 1, door::PadRight(SeatName(game::SeatOf(room, room.Turn)), 17));
  }
  game::DiscCount count = game::CountDiscs(room.Board);
  DrawText(106, 260, kWhite, 1, door::Pad4(count.black));
  DrawText(106, 295, kWhite, 1, door::Pad4(count.white));
  DrawText(44, 273, kWhite, 4, SeatName(room.BlackSeat));
  DrawText(44, 308, kWhite, 4, SeatName(room.WhiteSeat));
}

// "COMPUTER!" or the winner's name; empty for a draw.
std::string WinnerText(const GameRoom& room, int16_t result) {
  if (result == game::kDraw) return "";
  int32_t winner = game::SeatOf(room, result);
  return winner == ComputerId ? "COMPUTER!" : SeatName(winner);
}

void ShowResult(const GameRoom& room, int16_t result, bool onlooker) {
  if (result == game::kDraw) {
    MessageBox("ATTENTION!", "GAME OVER", onlooker ? "IT WAS A DRAW" : "IT WAS A DRAW!", "", "", "",
               "");
  } else {
    MessageBox("ATTENTION!", "GAME OVER!", WinnerText(room, result) + " has won!", "", "", "", "");
  }
}

// The room was freed or given to other players before this screen saw how the game ended.
void ShowGameGone() {
  MessageBox("ATTENTION!", "GAME OVER!", "This game has ended.", "", "", "", "");
}

// Posts to every seat a player holds.
void PostToSeats(const GameRoom& room, uint8_t kind, uint8_t arg1, int32_t tag,
                 std::string_view text, int32_t except = ComputerId) {
  for (int32_t seat :
       {static_cast<int32_t>(room.BlackSeat), static_cast<int32_t>(room.WhiteSeat)}) {
    if (seat < 0 || seat > 0xFFFF || seat == except) continue;
    game::PostEvent(static_cast<uint16_t>(seat), kind, arg1, 0, tag, text);
  }
}

// The seat's own screen: the caller's record index and the room as he last saw it.
class SeatScreen {
 public:
  void Run();

 private:
  enum class Step { Stay, Leave };

  int32_t Me() const { return game::LoadCurrentPlayer().RecordIndex; }
  bool MyTurn() const { return game::SeatOf(CurrentRoom, CurrentRoom.Turn) == Me(); }

  void SetPlaying(uint8_t playing);
  bool SetAtBoard(uint8_t at_board);
  bool Reload();
  Step PlayOnFile(void (*play)(GameRoom&, int16_t, int16_t), int16_t i, int16_t j);
  Step GameOver();
  Step GameGone();
  void TurnNotice();
  Step ActOn(uint8_t byte);
  void Chat();
  Step Square();
  Step Pass();
  void Quit();

  bool redraw_ = true;
};

// The room an update found becomes the one on the screen when it is still the game the screen
// shows; false when the file no longer holds that game.
bool TakeIfSameGame(const GameRoom& shown, const game::RoomUpdate& update) {
  if (!game::SameGame(update.room, shown)) return false;
  CurrentRoom = update.room;
  return true;
}

void SeatScreen::SetPlaying(uint8_t playing) {
  game::PlayerRecord me = game::LoadCurrentPlayer();
  me.Playing = playing;
  game::StoreCurrentPlayer(me);
  game::SaveCurrentPlayer();
}

// AtBoard alone, on the record as it stands; false when the file no longer holds this game.
bool SeatScreen::SetAtBoard(uint8_t at_board) {
  const GameRoom mine = CurrentRoom;
  return TakeIfSameGame(mine,
                        game::UpdateRoom(mine.RoomNumber, [&mine, at_board](GameRoom& stored) {
                          if (!game::SameGame(stored, mine)) return false;
                          stored.AtBoard = at_board;
                          return true;
                        }));
}

// The room as the file holds it. Read under the room's lock: a node that ended the game posted
// its result to this seat inside that lock, so a freed room is never seen before the notice.
bool SeatScreen::Reload() {
  const GameRoom mine = CurrentRoom;
  return TakeIfSameGame(mine, game::UpdateRoom(mine.RoomNumber, [](GameRoom&) { return false; }));
}

// The caller's move or pass, written only if the file still holds the position he chose it on
// and it is still his turn. Otherwise the screen shows the room as it now is.
SeatScreen::Step SeatScreen::PlayOnFile(void (*play)(GameRoom&, int16_t, int16_t), int16_t i,
                                        int16_t j) {
  const GameRoom chosen = CurrentRoom;
  const int32_t me = Me();
  const game::RoomUpdate update = game::UpdateRoom(chosen.RoomNumber, [&](GameRoom& stored) {
    if (!game::SamePosition(stored, chosen) || game::SeatOf(stored, stored.Turn) != me) {
      return false;
    }
    play(stored, i, j);
    return true;
  });
  if (!TakeIfSameGame(chosen, update)) return GameGone();
  redraw_ = true;
  // The last move of a game tells nobody whose turn it is: the end of the game tells the result.
  if (update.written && game::GameResult(CurrentRoom) == game::kGameGoesOn) TurnNotice();
  return Step::Stay;
}

void SeatScreen::TurnNotice() {
  if (AgainstComputer(CurrentRoom)) return;
  std::string text = SeatName(game::SeatOf(CurrentRoom, CurrentRoom.Turn)) +
                     " it's your turn in room " + RoomText(CurrentRoom) + ".";
  PostToSeats(CurrentRoom, game::kRoomNoticeEvent, 0, 0, text);
}

// Tells the other seat how the game it may no longer find ended; inside the room's lock.
void PostGameOver(const GameRoom& finished, const game::GameEnding& ending) {
  std::string how = ending.result == game::kDraw
                        ? "IT WAS A DRAW!"
                        : WinnerText(finished, ending.result) + " has won!";
  std::string text = "GAME OVER in room " + RoomText(finished) + ": " + how;
  PostToSeats(finished, game::kRoomNoticeEvent, static_cast<uint8_t>(ending.result),
              finished.RoomNumber, text, game::LoadCurrentPlayer().RecordIndex);
}

SeatScreen::Step SeatScreen::GameOver() {
  Redraw();
  const GameRoom finished = CurrentRoom;
  game::GameEnding ending = game::EndGame(PostGameOver);
  ShowResult(finished, ending.result, false);
  return Step::Leave;
}

SeatScreen::Step SeatScreen::GameGone() {
  // The notice may have come in since the last poll.
  game::ProcessEvents();
  game::EventsSeen = false;
  game::RoomChanged = false;
  int16_t result = game::GameResult(CurrentRoom);
  if (game::LastGameOver.room == CurrentRoom.RoomNumber) result = game::LastGameOver.result;
  if (result == game::kGameGoesOn) {
    ShowGameGone();
  } else {
    ShowResult(CurrentRoom, result, false);
  }
  return Step::Leave;
}

void SeatScreen::Chat() {
  std::string text = ReadReply(terminal::kReplyEnd, kReplySeconds);
  if (!game::LineAllowed()) {
    game::TellCaller(game::kTooFastText);
    return;
  }
  std::string line = game::LoadCurrentPlayer().PlayerName + ": " + game::ShownEventText(text);
  PostToSeats(CurrentRoom, game::kChatLineEvent, 0, Me(), line);
}

SeatScreen::Step SeatScreen::Square() {
  std::string text = ReadReply(terminal::kReplyEnd, kReplySeconds);
  // The digit i, one separator, then j; anything that is not a number is 0.
  int32_t i = door::DecimalValue(std::string_view(text).substr(0, 1));
  int32_t j = text.size() > 2 ? door::DecimalValue(std::string_view(text).substr(2)) : 0;
  if (!MyTurn()) return Step::Stay;
  Step step = Step::Stay;
  bool on_board = i >= 1 && i <= 8 && j >= 1 && j <= 8;
  auto si = static_cast<int16_t>(i);
  auto sj = static_cast<int16_t>(j);
  if (!on_board || !game::IsLegalMove(CurrentRoom.Board, si, sj, CurrentRoom.Turn)) {
    MessageBox("ATTENTION!", "NOT A VALID MOVE, TRY", "AGAIN!", "", "", "", "");
  } else {
    step = PlayOnFile([](GameRoom& room, int16_t mi, int16_t mj) { game::MakeMove(room, mi, mj); },
                      si, sj);
  }
  if (step == Step::Stay) RestoreBoardPicture();
  return step;
}

SeatScreen::Step SeatScreen::Pass() {
  if (!MyTurn()) return Step::Stay;
  return PlayOnFile([](GameRoom& room, int16_t, int16_t) { game::PassTurn(room); }, 0, 0);
}

void SeatScreen::Quit() {
  if (!SetAtBoard(0)) return;
  if (AgainstComputer(CurrentRoom)) return;
  std::string text = game::LoadCurrentPlayer().PlayerName + " Has Quit for today in room " +
                     RoomText(CurrentRoom) + ".";
  PostToSeats(CurrentRoom, game::kRoomNoticeEvent, 0, 0, text);
}

SeatScreen::Step SeatScreen::ActOn(uint8_t byte) {
  switch (byte) {
    case kChatByte:
      Chat();
      return Step::Stay;
    case kSquareByte:
      return Square();
    case 's':
      return Pass();
    case 'q':
      Quit();
      return Step::Leave;
    case 'Q':
      return Step::Leave;
    default:
      return Step::Stay;
  }
}

void SeatScreen::Run() {
  SetPlaying(1);
  game::LastGameOver = game::GameOverNotice{};
  game::RoomChanged = false;
  bool here = SetAtBoard(1);
  SysopKeysEnabled = true;
  SendStartSequence();
  redraw_ = true;
  if (!here) {
    GameGone();
    SetPlaying(0);
    return;
  }

  // A byte taken on a pass that ended early (a redraw, events, a reload) waits for the next
  // pass rather than being dropped, so that the text after a chat or square byte is never read
  // as keys.
  uint8_t held = 0;
  for (;;) {
    if (redraw_) {
      redraw_ = false;
      Redraw();
    }
    StatusLine(true);
    uint8_t byte = held != 0 ? held : door::ReadCallerKey();
    held = 0;
    SysopKeys();
    game::PollEvents();
    if (RedrawAfterDialog) {
      RedrawAfterDialog = false;
      RestoreBoardPicture();
      redraw_ = true;
      held = byte;
      continue;
    }
    if (game::EventsSeen) {
      game::SaveCurrentPlayer();
      game::EventsSeen = false;
      RestoreBoardPicture();
      held = byte;
      continue;
    }
    if (game::RoomChanged) {
      game::RoomChanged = false;
      if (!Reload()) {
        GameGone();
        break;
      }
      redraw_ = true;
      held = byte;
      continue;
    }
    if (game::GameResult(CurrentRoom) == game::kGameGoesOn &&
        game::SeatOf(CurrentRoom, CurrentRoom.Turn) == ComputerId && !game::ComputerMove()) {
      // The file moved on under this screen's copy: show it as it is.
      if (!game::SameGame(ListedRoom, CurrentRoom)) {
        GameGone();
        break;
      }
      CurrentRoom = ListedRoom;
      redraw_ = true;
    }
    if (game::GameResult(CurrentRoom) != game::kGameGoesOn) {
      GameOver();
      break;
    }
    if (byte == 0) continue;
    if (ActOn(byte) == Step::Leave) break;
  }
  SetPlaying(0);
}

}  // namespace

void GameScreen() {
  SeatScreen screen;
  screen.Run();
}

void WatchScreen() {
  door::Timer refresh;
  door::StartTimerWithClock(refresh, kWatchSeconds, door::TimeLeftTimer);
  SysopKeysEnabled = true;
  SendStartSequence();
  bool redraw = true;
  for (;;) {
    if (redraw) {
      redraw = false;
      Redraw();
    }
    StatusLine(true);
    uint8_t byte = door::ReadCallerKey();
    SysopKeys();
    if (RedrawAfterDialog) {
      RedrawAfterDialog = false;
      RestoreBoardPicture();
      redraw = true;
    }
    // Another node's move on this machine is seen at once; from other machines, at the timer.
    // The timer keeps its own beat: a look that a notice brought on does not put off the next
    // timed one, which would leave a move from another machine, made after that look, waiting
    // five seconds from it rather than until the next beat.
    const bool written = game::GamesFileWritten();
    const bool due = door::TimerExpired(refresh);
    if (due || written) {
      if (due) door::StartTimerWithClock(refresh, kWatchSeconds, door::TimeLeftTimer);
      game::ReadRoom(CurrentRoom.RoomNumber);
      if (!game::SameGame(ListedRoom, CurrentRoom)) {
        // Freed or reused: the result is known only if this copy saw the final position.
        int16_t result = game::GameResult(CurrentRoom);
        if (result == game::kGameGoesOn) {
          ShowGameGone();
        } else {
          ShowResult(CurrentRoom, result, true);
        }
        return;
      }
      if (ListedRoom.MoveCount != CurrentRoom.MoveCount) {
        CurrentRoom = ListedRoom;
        redraw = true;
        continue;
      }
    }
    int16_t result = game::GameResult(CurrentRoom);
    if (result != game::kGameGoesOn) {
      ShowResult(CurrentRoom, result, true);
      return;
    }
    if (byte == 0) continue;
    // A line of chat or a square is read and dropped, so that its text is not taken as keys.
    if (byte == kChatByte || byte == kSquareByte) ReadReply(terminal::kReplyEnd, kReplySeconds);
    if (byte == 'q' || byte == 'Q') return;
  }
}

}  // namespace screens

#include "screens/lobby.h"

#include <algorithm>
#include <string>

#include "door/input.h"
#include "door/program.h"
#include "door/text.h"
#include "game/events.h"
#include "game/players.h"
#include "game/presence.h"
#include "game/rooms.h"
#include "screens/dialog.h"
#include "screens/game_screen.h"
#include "screens/help_chat.h"
#include "screens/high_scores.h"
#include "screens/room_list.h"
#include "screens/status_line.h"
#include "terminal/channel.h"
#include "terminal/commands.h"

namespace screens {
namespace {

constexpr uint8_t kLineStart = 211;
constexpr uint8_t kLineEnd = 255;
constexpr int16_t kLineSeconds = 10;
constexpr uint8_t kLeave = 'Q';

bool GamesFileExists() {
  return door::FileExists("games.dat");
}

void Attention(std::string_view l1, std::string_view l2 = "", std::string_view l3 = "",
               std::string_view l4 = "") {
  MessageBox("ATTENTION", l1, l2, l3, l4, "", "");
}

// The events of an earlier visit that its node never took out (it was cut off): lines and
// changes that are long over, not to be replayed now. Dropped whole, however many there are.
void DropOldEvents(uint16_t index) {
  game::EmptyMailbox(index);
}

// The entry steps: on arrival and on every return from a game or watch screen. False when the
// caller has used up his entries for today (he has seen the box then).
bool EnterLobby(LobbyState& state) {
  state = LobbyState{};
  state.lastRoom = game::LastRoomIndex();
  state.lastShown = std::min<int16_t>(state.lastRoom, 9);

  game::PlayerRecord me = game::LoadCurrentPlayer();
  me.Online = 1;
  me.Playing = 0;
  // The count stops at its byte's top rather than wrapping round to 0 and another day's worth.
  if (me.VisitsToday < 255) ++me.VisitsToday;
  ++me.LobbyVisits;
  game::StoreCurrentPlayer(me);
  game::SaveCurrentPlayer();

  if (me.VisitsToday > door::DailyLimit) {
    MessageBox("ATTENTION!", "You have exceeded the alotted", "number of turns per day.  Please",
               "check with your sysop if you", "need more turns per day.",
               "Limit set to " + door::IntText(door::DailyLimit), "");
    return false;
  }
  SysopKeysEnabled = true;
  for (const std::string& command : terminal::StartSequence(terminal::Scene::kLobby)) {
    terminal::SendCommand(command);
  }
  MapListKeys();
  state.OnlineCount = game::CountPresentPlayers();
  return true;
}

// A lobby line: the caller's name, ": " and what he typed, to everybody in the lobby, himself
// included. Nothing of it can reach another caller's terminal as a command. A caller sends a
// few lines a second at most; he is told when a line comes too fast, and it goes nowhere.
void SendLobbyLine() {
  std::string text = game::ShownEventText(ReadReply(kLineEnd, kLineSeconds));
  // A flood of lines would fill every mailbox in the lobby with them.
  if (!game::LineAllowed()) {
    game::TellCaller(game::kTooFastText);
    return;
  }
  game::BroadcastEvent(game::kLobbyLineEvent, 0, 0,
                       game::LoadCurrentPlayer().PlayerName + ": " + text);
}

void CreateRoom() {
  game::ClaimFreeRoom();
  int16_t me = static_cast<int16_t>(game::LoadCurrentPlayer().RecordIndex);
  if (MessageBox("QUESTION?", "Do you wish to play BLACK?", "Black goes first in flipton", "", "",
                 "", "")) {
    game::CurrentRoom.BlackSeat = me;
  } else {
    game::CurrentRoom.WhiteSeat = me;
  }
  if (MessageBox("QUESTION?", "Do you wish the computer", "to play the other player?", "", "", "",
                 "")) {
    if (game::CurrentRoom.BlackSeat == game::VacantId) {
      game::CurrentRoom.BlackSeat = game::ComputerId;
    } else {
      game::CurrentRoom.WhiteSeat = game::ComputerId;
    }
    game::CurrentRoom.Waiting = 0;
  }
  game::FinishRoomSetup();
  game::BroadcastEvent(game::kRoomsChangedEvent, 0, 0, "0");
}

void JoinHighlighted(uint16_t index) {
  if (!GamesFileExists()) {
    Attention("You must first start a", "New Game before you can", "join one.");
    return;
  }
  std::string n = door::WordText(static_cast<uint16_t>(index + 1));
  auto me = static_cast<int16_t>(game::LoadCurrentPlayer().RecordIndex);
  switch (game::JoinRoom(index, me)) {
    case game::JoinOutcome::NotActive:
      Attention("This is not an Active", "Game.  Start a New one", "or try and join a game",
                "Waiting for players.");
      return;
    case game::JoinOutcome::NotWaiting:
      Attention("Room " + n + " is not", "waiting for a player to ", "join.  Select a room which",
                "is waiting for a player.");
      return;
    case game::JoinOutcome::AlreadyJoined:
      Attention("You have already joined", "game " + n + ".", "Select a different game.");
      return;
    case game::JoinOutcome::Joined:
      game::BroadcastEvent(game::kRoomsChangedEvent, 0, 0, "0");
      Attention("You have just joined", "game " + n + ".  You may now Play",
                "it providing it is your", "turn.");
      return;
  }
}

bool InPlay(const game::GameRoom& room) {
  return room.InUse != 0 && room.Waiting == 0;
}

// "v": true when the watch screen ran (the lobby is then entered again).
bool WatchHighlighted(uint16_t index) {
  if (!GamesFileExists()) {
    Attention("You must first create", "a game before you can", "view one.");
    return false;
  }
  game::ReadRoom(index);
  if (!InPlay(game::ListedRoom)) {
    Attention("This Game is not active", "try a different one");
    return false;
  }
  game::CurrentRoom = game::ListedRoom;
  ClearKeyMaps();
  WatchScreen();
  return true;
}

// "p": true when the game screen ran.
bool PlayHighlighted(uint16_t index) {
  if (!GamesFileExists()) {
    Attention("You must first create", "a game before you can", "play one.");
    return false;
  }
  game::ReadRoom(index);
  auto me = static_cast<int16_t>(game::LoadCurrentPlayer().RecordIndex);
  if (game::ListedRoom.BlackSeat != me && game::ListedRoom.WhiteSeat != me) {
    Attention("You are not part of", "This Game.");
    return false;
  }
  if (!InPlay(game::ListedRoom)) {
    Attention("This Game is not active", "try a different one");
    return false;
  }
  game::CurrentRoom = game::ListedRoom;
  ClearKeyMaps();
  GameScreen();
  return true;
}

// One pass of waiting: answers the caller's byte (0 when none) after the sysop's keys, the event
// poll and the flags have had their turn; `redraw` says the list is to be drawn again.
uint8_t WaitPass(LobbyState& state, bool& redraw) {
  StatusLine(true);
  uint8_t byte = door::ReadCallerKey();
  SysopKeys();
  game::PollEvents();
  if (RedrawAfterDialog) {
    RedrawAfterDialog = false;
    using terminal::Page;
    for (const std::string& command :
         {terminal::LoadPicture("MAIN.PCX"), terminal::CopyPage(Page::kBack, Page::kWork),
          terminal::CopyPage(Page::kBack, Page::kVisible),
          terminal::MoveCursor(1, 0, terminal::CursorMove::kRelative),
          terminal::MoveCursor(-1, 0, terminal::CursorMove::kRelative)}) {
      terminal::SendCommand(command);
    }
    state.fullRedraw = true;
    redraw = true;
  }
  game::EventsSeen = false;
  if (game::PlayersChanged) {
    game::PlayersChanged = false;
    state.OnlineCount = game::CountPresentPlayers();
    state.fullRedraw = true;
    redraw = true;
  }
  if (game::RoomsChanged) {
    game::RoomsChanged = false;
    state.lastRoom = game::LastRoomIndex();
    if (state.lastShown < 9) state.lastShown = std::min<int16_t>(state.lastRoom, 9);
    state.fullRedraw = true;
    redraw = true;
  }
  return byte;
}

void Draw(LobbyState& state) {
  if (state.fullRedraw) {
    DrawFullList(state);
  } else {
    DrawHighlightUpdate(state);
  }
}

}  // namespace

void Lobby() {
  LobbyState state;
  uint16_t me = game::LoadCurrentPlayer().RecordIndex;
  DropOldEvents(me);
  // Present before the flag says so (game/presence.h), for as long as the program runs.
  game::HoldPresence(me);
  door::StartTimerWithClock(game::EventPollTimer, 1, door::TimeLeftTimer);
  bool entered = EnterLobby(state);
  // Everyone in the lobby recounts; after the entry steps, so that the count sees this caller.
  game::BroadcastEvent(game::kPlayersChangedEvent, 0, 0, "0");
  if (!entered) {
    game::LeaveGame();
    return;
  }
  for (;;) {
    Draw(state);
    uint8_t byte = 0;
    for (;;) {
      bool redraw = false;
      byte = WaitPass(state, redraw);
      // A key that came in the same pass as a flag is not lost: it is acted on, and the whole
      // list the flag asked for is drawn after it.
      if (byte != 0) break;
      if (redraw) Draw(state);
    }
    auto index = static_cast<uint16_t>(state.top + state.highlight);
    bool reenter = false;
    switch (byte) {
      case kLineStart:
        SendLobbyLine();
        break;
      case 'n':
        CreateRoom();
        break;
      case 'j':
        JoinHighlighted(index);
        state.fullRedraw = true;
        break;
      case 'v':
        reenter = WatchHighlighted(index);
        break;
      case 'p':
        reenter = PlayHighlighted(index);
        break;
      case 'l':
        HighScores();
        state.fullRedraw = true;
        break;
      case '?':
        HelpViewer();
        for (const std::string& command :
             {terminal::ScaleWindow(8, 8), terminal::Font("o8x8.FNT"),
              terminal::CopyPage(terminal::Page::kBack, terminal::Page::kVisible)}) {
          terminal::SendCommand(command);
        }
        MapListKeys();
        state.fullRedraw = true;
        break;
      case 'q':
        byte = kLeave;
        break;
      default:
        if (!ListKey(state, byte)) byte = 0;
        break;
    }
    if (byte == kLeave) break;
    if (reenter && !EnterLobby(state)) break;
  }
  ClearKeyMaps();
  game::LeaveGame();
}

}  // namespace screens

#include "screens/room_list.h"

#include <algorithm>

#include "door/text.h"
#include "game/events.h"
#include "game/players.h"
#include "game/rooms.h"
#include "screens/dialog.h"
#include "terminal/channel.h"
#include "terminal/commands.h"

namespace screens {
namespace {

constexpr int16_t kHighlightColour = 9;
constexpr int16_t kRowColour = 15;
constexpr int16_t kAtBoardColour = 13;
constexpr int16_t kEmptyListColour = 16;
constexpr int16_t kRowsPerPage = 10;
// Room rows are list lines 3 to 12.
constexpr int16_t kFirstRowLine = 3;

const std::string kSeparator(44, static_cast<char>(196));
constexpr const char* kTitle = "FLIPTON GAMES CURRENTLY BEING PLAYED";

bool GamesFileExists() {
  return door::FileExists("GAMES.DAT");
}

std::string SeatText(int16_t seat, int16_t stand_in_id, const char* stand_in) {
  if (seat == stand_in_id) return stand_in;
  game::ReadPlayer(static_cast<uint16_t>(seat));
  return game::ShownEventText(game::LoadSpareRecord().PlayerName);
}

// Row r (0..9 on the page) showing room `index`, in the colour the highlight and the room give.
void DrawRow(int16_t row, int16_t index, bool highlighted) {
  game::ReadRoom(static_cast<uint16_t>(index));
  // A room in use with nobody seated is being set up, or was by a node that died at the
  // questions: the latter is free again, and listed so.
  if (game::InSetUp(game::ListedRoom)) game::FreeAbandonedRoom(static_cast<uint16_t>(index));
  ListColour = RoomRowColour(game::ListedRoom, highlighted);
  int16_t line = static_cast<int16_t>(row + kFirstRowLine);
  std::string key = row == kRowsPerPage - 1 ? "0" : door::IntText(static_cast<int16_t>(row + 1));
  ListButton(line, line, key, RoomRowText(game::ListedRoom, static_cast<uint16_t>(index)));
}

void DrawEmptyList() {
  ListColour = kEmptyListColour;
  ListLine(1, kTitle);
  ListLine(2, kSeparator);
  ListLine(3, "ALL GAME ROOMS ARE CURRENTLY EMPTY");
  ListLine(4, kSeparator);
}

// The first page's last row for a file whose last room is `last_room`.
int16_t FirstPageEnd(int16_t last_room) {
  return last_room > 9 ? int16_t{9} : last_room;
}

}  // namespace

std::string RoomRowText(const game::GameRoom& room, uint16_t index) {
  std::string n = std::to_string(index + 1u);
  if (room.InUse == 0) return "ROOM " + n + " AVAILABLE FOR A NEW GAME";
  if (room.Waiting != 0) {
    return "ROOM " + n + " WAITING: " + SeatText(room.BlackSeat, game::VacantId, "VACANCY") +
           " vs. " + SeatText(room.WhiteSeat, game::VacantId, "VACANCY");
  }
  return "ROOM " + n + " HOSTING: " + SeatText(room.BlackSeat, game::ComputerId, "COMPUTER") +
         " vs. " + SeatText(room.WhiteSeat, game::ComputerId, "COMPUTER") + " " +
         (room.Turn == 1 ? "[P1]" : "[P2]");
}

int16_t RoomRowColour(const game::GameRoom& room, bool highlighted) {
  if (highlighted) return kHighlightColour;
  bool hosting = room.InUse != 0 && room.Waiting == 0;
  return hosting && room.AtBoard != 0 ? kAtBoardColour : kRowColour;
}

void DrawFullList(LobbyState& state) {
  terminal::SendCommand(terminal::PauseBackground(true));
  DrawText(106, 167, 15, 4, door::Right6(state.OnlineCount));
  state.fullRedraw = false;
  terminal::SendCommand(
      terminal::CutPage(terminal::Page::kBack, terminal::Page::kVisible, kBoardArea, 254, 378));
  if (!GamesFileExists()) {
    DrawEmptyList();
    terminal::SendCommand(terminal::PauseBackground(false));
    return;
  }
  ListLine(1, kTitle);
  ListLine(2, kSeparator);
  for (int16_t index = state.top; index <= state.lastShown; ++index) {
    int16_t row = static_cast<int16_t>(index - state.top);
    DrawRow(row, index, row == state.highlight);
  }
  ListColour = kRowColour;
  ListLine(13, kSeparator);
  ListButton(14, 15, "a", "UP ARROW TO MOVE HILITE UP");
  ListButton(15, 16, "b", "DN ARROW TO MOVE HILITE DOWN");
  ListButton(16, 17, "z", "[Z] PAGE DOWN");
  ListButton(17, 18, "x", "[X] PAGE UP");
  ListLine(18, "[P#] - Indicates Whos Turn It is To Play");
  ListLine(19, "Purple Color -  Game in Real Time Play.");
  terminal::SendCommand(terminal::PauseBackground(false));
}

void DrawHighlightUpdate(const LobbyState& state) {
  if (!GamesFileExists()) {
    DrawEmptyList();
    return;
  }
  terminal::SendCommand(terminal::PauseBackground(true));
  DrawRow(state.previous, static_cast<int16_t>(state.top + state.previous), false);
  DrawRow(state.highlight, static_cast<int16_t>(state.top + state.highlight), true);
  ListColour = kRowColour;
  terminal::SendCommand(terminal::PauseBackground(false));
}

namespace {
bool g_listKeysMapped = false;
}  // namespace

void MapListKeys() {
  g_listKeysMapped = true;
  // The arrows up and down (scan codes 72 and 80) and page down and up (81 and 73).
  for (const std::string& command :
       {terminal::KeyMapping(0, 0, ""), terminal::KeyMapping(301, 72, "a"),
        terminal::KeyMapping(302, 80, "b"), terminal::KeyMapping(303, 81, "z"),
        terminal::KeyMapping(304, 73, "x")}) {
    terminal::SendCommand(command);
  }
}

void ClearKeyMaps() {
  g_listKeysMapped = false;
  terminal::SendCommand(terminal::KeyMapping(0, 0, ""));
}

bool ListKeysMapped() {
  return g_listKeysMapped;
}

bool ListKey(LobbyState& s, uint8_t key) {
  switch (key) {
    case 'a':
      s.previous = s.highlight;
      --s.highlight;
      // With no room at all there is no row to wrap to: the highlight stays on row 1 rather
      // than going to a row above the list.
      if (s.highlight < 0) s.highlight = std::max<int16_t>(FirstPageEnd(s.lastRoom), 0);
      return true;
    case 'b':
      s.previous = s.highlight;
      ++s.highlight;
      if (s.highlight > FirstPageEnd(s.lastRoom)) s.highlight = 0;
      return true;
    case 'z':
      if (s.lastShown + 10 <= s.lastRoom) {
        s.top = static_cast<int16_t>(s.top + 10);
        s.lastShown = static_cast<int16_t>(s.lastShown + 10);
      } else {
        s.lastShown = s.lastRoom;
        s.top = std::max<int16_t>(static_cast<int16_t>(s.lastShown - 9), 0);
      }
      s.fullRedraw = true;
      return true;
    case 'x':
      if (s.top - 10 >= 0) {
        s.top = static_cast<int16_t>(s.top - 10);
        s.lastShown = static_cast<int16_t>(s.lastShown - 10);
      } else {
        s.top = 0;
        s.lastShown = FirstPageEnd(s.lastRoom);
      }
      s.fullRedraw = true;
      return true;
    default:
      if (key >= '0' && key <= '9') {
        s.previous = s.highlight;
        s.highlight = key == '0' ? int16_t{9} : static_cast<int16_t>(key - '1');
        return true;
      }
      return false;
  }
}

}  // namespace screens

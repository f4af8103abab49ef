#include "game/computer.h"

#include <string>

#include "door/text.h"
#include "game/events.h"
#include "game/players.h"
#include "game/rooms.h"
#include "support/random.h"

namespace game {

Square PlayComputerTurn(GameRoom& room) {
  LegalMoves moves = FindLegalMoves(room.Board, room.Turn);
  if (moves.count == 0) {
    PassTurn(room);
    return kNoSquare;
  }
  Square choice = moves.squares[support::Random(static_cast<uint16_t>(moves.count))];
  MakeMove(room, choice.i, choice.j);
  return choice;
}

void ComputerMove() {
  support::Randomize();
  PlayComputerTurn(CurrentRoom);
  WriteRoom();

  int16_t human = CurrentRoom.BlackSeat != ComputerId ? CurrentRoom.BlackSeat
                                                       : CurrentRoom.WhiteSeat;
  // Only a seat holding a player's record index has anybody to tell.
  if (human < 0) return;
  ReadPlayer(static_cast<uint16_t>(human));
  std::string text = LoadSpareRecord().PlayerName + " it's your turn in room " +
                     door::LongText(static_cast<int32_t>(CurrentRoom.RoomNumber) + 1) + ".";
  PostEvent(static_cast<uint16_t>(human), kRoomNoticeEvent, 0, 0, 0, text);
}

}  // namespace game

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

bool ComputerMove() {
  support::Randomize();
  const GameRoom chosen = CurrentRoom;
  const ComputerLevel level = ComputerLevelSetting();
  // A stronger level thinks before the room is locked, so other nodes never wait on its search;
  // the move is played only if the file still holds the position it thought about.
  Square planned = kNoSquare;
  if (level != ComputerLevel::kClassic && SeatOf(chosen, chosen.Turn) == ComputerId) {
    EngineOptions options;
    options.level = level;
    options.seed = support::RandSeed();
    planned = ChooseMove(chosen.Board, chosen.Turn, options);
  }
  const RoomUpdate update =
      UpdateRoom(chosen.RoomNumber, [&chosen, level, planned](GameRoom& stored) {
        if (!SamePosition(stored, chosen) || SeatOf(stored, stored.Turn) != ComputerId)
          return false;
        if (level == ComputerLevel::kClassic) {
          PlayComputerTurn(stored);
        } else if (planned == kNoSquare) {
          PassTurn(stored);
        } else {
          MakeMove(stored, planned.i, planned.j);
        }
        return true;
      });
  if (!update.written) return false;
  CurrentRoom = update.room;

  int16_t human =
      CurrentRoom.BlackSeat != ComputerId ? CurrentRoom.BlackSeat : CurrentRoom.WhiteSeat;
  // Only a seat holding a player's record index has anybody to tell.
  if (human < 0) return true;
  ReadPlayer(static_cast<uint16_t>(human));
  std::string text = LoadSpareRecord().PlayerName + " it's your turn in room " +
                     door::LongText(static_cast<int32_t>(CurrentRoom.RoomNumber) + 1) + ".";
  PostEvent(static_cast<uint16_t>(human), kRoomNoticeEvent, 0, 0, 0, text);
  return true;
}

}  // namespace game

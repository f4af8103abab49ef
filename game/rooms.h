// GAMES.DAT: one 77-byte GameRoom record per numbered room, shared by every node.
//
// Readers never lock: any node may read any room at any time. A change that depends on what the
// record held a moment before (claiming a free room, joining, ending a game) holds the record's
// byte-range lock across its read and its write, so two nodes cannot both act on the same old
// copy.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "game/board.h"

namespace game {

inline constexpr uint16_t kRoomRecordSize = 77;
using RoomBytes = std::array<uint8_t, kRoomRecordSize>;

RoomBytes EncodeRoom(const GameRoom& room);
GameRoom DecodeRoom(const RoomBytes& bytes);

// The room being created, played or watched, and the room the lobby last read: fields of the
// visit (visit.h).
extern GameRoom& CurrentRoom;
extern GameRoom& ListedRoom;

// ListedRoom := record `index`, or all zeros (a free room) when the file or the record is not
// there.
void ReadRoom(uint16_t index);
// Writes CurrentRoom at its RoomNumber; nothing when the file does not exist.
void WriteRoom();
// The number of records minus 1; 0 when the file does not exist.
int16_t LastRoomIndex();
// The first free room, or the record count when every room is in use; creates an empty file when
// there is none. Only a look: another node can take the room the moment after. Creating a room
// goes through ClaimFreeRoom.
uint16_t FindFreeRoom();

// Takes the first free room (or a new one at the end) for the caller's node and writes it at
// once, in the same lock, as a room being set up: the start position, InUse 1, Waiting 1,
// AtBoard 0, both seats VacantId. CurrentRoom holds it; answers its index. Nodes that create
// rooms at the same moment always get different rooms.
//
// The node holds the room's set-up claim (a byte-range lock on a guard byte of the room in
// GAMES.DAT, past every record) until FinishRoomSetup or AbandonRoomSetup, so that a creator who
// dies during the questions cannot keep the room: a room in set-up whose claim has no live
// holder is free, and this scan and the room list's free it (FreeAbandonedRoom).
uint16_t ClaimFreeRoom();

// The creator's choices for the room ClaimFreeRoom gave him: writes CurrentRoom whole, under the
// record's lock, only while the file still holds that room as it was claimed (in use, both seats
// vacant, the same RoomNumber), so it can never overwrite a room that is no longer his. False,
// nothing written, otherwise. The claim is let go after the write.
bool FinishRoomSetup();
// Frees the room ClaimFreeRoom gave the caller if it is still being set up (his visit ended in
// the middle of the questions), so that it does not stay in use with nobody in it.
void AbandonRoomSetup();

// In use with nobody seated: only a room between its claim and its creator's choices looks so.
bool InSetUp(const GameRoom& room);
// Frees room `index` under its lock if it is in use with both seats vacant and no live node
// holds its set-up claim: its creator's node died during the questions, or an earlier version
// left it so. True when it freed it; ListedRoom then holds the freed record.
bool FreeAbandonedRoom(uint16_t index);

// A new room fresh from ClaimFreeRoom has both seats vacant until its creator has chosen a
// colour; a join only goes into a room whose creator is seated.
enum class JoinOutcome : uint8_t {
  NotActive,      // InUse is 0 (or no such room)
  NotWaiting,     // no vacant seat, or the room is still being set up
                  // (one whose creator died in the set-up is freed, and NotActive)
  AlreadyJoined,  // a seat already holds the player
  Joined,
};
// Seats `player` in the vacant seat of room `index` (black first) and clears Waiting, deciding
// on the record as it is in the file, under its lock. ListedRoom holds the record as read, or as
// written after a join.
JoinOutcome JoinRoom(uint16_t index, int16_t player);

// The free room a finished game leaves: seats vacant, board empty, Turn 1, no passes, InUse 0,
// Waiting 1, AtBoard 1, MoveCount 0; RoomNumber stays.
void ClearRoom(GameRoom& room);

struct GameEnding {
  int16_t result = kGameGoesOn;  // GameResult of the finished position
  int32_t winner = kNoSeat;      // SeatOf(result): a player index, ComputerId or kNoSeat
  bool ended_here = false;       // this node freed the room and credited the win
};
// Ends the game of CurrentRoom exactly once, however many seats find it over: under the room's
// lock, if the file still holds this game (in use, the same seats) and its position is finished,
// the room is freed and the winner, when a player, is credited with CreditWin. A node that finds
// the room already freed (or reused) changes nothing. CurrentRoom is freed in memory either way.
// `on_end`, when given, runs once the room is freed and the win credited, still inside the
// room's lock, and only on the node that ended the game: whatever it posts is in the mailboxes
// before any node can read the room under its lock and find it freed.
using GameEndStep = void (*)(const GameRoom& finished, const GameEnding& ending);
GameEnding EndGame(GameEndStep on_end = nullptr);

// Whether `now` (the room as the file holds it) is still the game of `seen` (an earlier copy), at
// the same point of play or later: in use, the same seats, and a position the game could have
// reached from the one seen. A room freed, given to other players, or holding a new game between
// the same seats since is no longer the game a screen shows.
bool SameGame(const GameRoom& now, const GameRoom& seen);
// The same game at the same point of play: board, side to move, passes and move count. A move is
// written only on the position it was chosen on.
bool SamePosition(const GameRoom& a, const GameRoom& b);

// Whether a process on this machine wrote GAMES.DAT since the last call (the first call starts
// watching and answers false). A screen that re-reads its room on a timer looks at once then;
// writes from other machines are seen only by the timer.
bool GamesFileWritten();

// What UpdateRoom did: whether the record was there, whether it was written, and the record as
// read (when `change` declined) or as written; an empty room when there was none.
struct RoomUpdate {
  bool found = false;
  bool written = false;
  GameRoom room;
};

// Changes record `index` as the file holds it now, under the record's lock: `change` gets the
// stored room and answers whether to write it back. A screen changes only what it means to
// change, on the current record, so that it never writes back another node's move it has not
// seen.
[[nodiscard]] RoomUpdate UpdateRoom(uint16_t index, const std::function<bool(GameRoom&)>& change);

}  // namespace game

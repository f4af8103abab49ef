#include "game/rooms.h"

#include "game/players.h"
#include "game/shared_file.h"
#include "platform/dos/file_watch.h"
#include "platform/dos/runtime.h"

namespace game {

using platform::DosFile;
using platform::RangeLock;

namespace {

constexpr char kGamesFile[] = "GAMES.DAT";
// Claimers take this range, so that only one node at a time looks for a free room and takes it.
constexpr uint32_t kClaimGuard = shared::kGuardBase;
// Room n's set-up claim: byte kSetupGuard + n, held by its creator's node from the moment the
// room is claimed until his choices (or its release) are in the file.
constexpr uint32_t kSetupGuard = shared::kGuardBase + 0x10000;

// Field offsets.
constexpr int kBlackSeatAt = 0;
constexpr int kWhiteSeatAt = 2;
constexpr int kBoardAt = 4;
constexpr int kTurnAt = 68;
// Two bytes at an odd offset (69 and 70), so fields go through the byte array one by one rather
// than through a struct laid over it.
constexpr int kRoomNumberAt = 69;
constexpr int kPassCountAt = 71;
constexpr int kInUseAt = 72;
constexpr int kWaitingAt = 73;
constexpr int kAtBoardAt = 74;
constexpr int kMoveCountAt = 75;
// Ties the ends of the layout together: 4 + 64 = 68 for the board, 75 + 2 = 77 for the record.
static_assert(kBoardAt + 64 == kTurnAt && kMoveCountAt + 2 == kRoomRecordSize);

uint32_t RecordOffset(uint32_t index) {
  return index * kRoomRecordSize;
}

// On a failed read `room` keeps what it held, so callers have to test the answer before using it.
bool ReadRecord(platform::FileHandle handle, uint32_t index, GameRoom& room) {
  RoomBytes bytes{};
  if (!shared::ReadAt(handle, RecordOffset(index), bytes.data(), bytes.size())) return false;
  room = DecodeRoom(bytes);
  return true;
}

void WriteRecord(platform::FileHandle handle, uint32_t index, const GameRoom& room) {
  RoomBytes bytes = EncodeRoom(room);
  shared::WriteAt(handle, RecordOffset(index), bytes.data(), bytes.size());
}

void LockRecord(RangeLock& lock, platform::FileHandle handle, uint32_t index) {
  shared::LockRange(lock, handle, RecordOffset(index), kRoomRecordSize);
}

}  // namespace

// Seats are signed in memory and stored as the same 16 bits: a seat of -1 would be written as
// 0xFFFF and come back from DecodeRoom as -1.
RoomBytes EncodeRoom(const GameRoom& room) {
  RoomBytes b{};
  shared::PutU16(&b[kBlackSeatAt], static_cast<uint16_t>(room.BlackSeat));
  shared::PutU16(&b[kWhiteSeatAt], static_cast<uint16_t>(room.WhiteSeat));
  for (size_t k = 0; k < room.Board.size(); ++k) b[kBoardAt + k] = room.Board[k];
  b[kTurnAt] = room.Turn;
  shared::PutU16(&b[kRoomNumberAt], room.RoomNumber);
  b[kPassCountAt] = room.PassCount;
  b[kInUseAt] = room.InUse;
  b[kWaitingAt] = room.Waiting;
  b[kAtBoardAt] = room.AtBoard;
  shared::PutU16(&b[kMoveCountAt], room.MoveCount);
  return b;
}

GameRoom DecodeRoom(const RoomBytes& b) {
  GameRoom room;
  room.BlackSeat = static_cast<int16_t>(shared::GetU16(&b[kBlackSeatAt]));
  room.WhiteSeat = static_cast<int16_t>(shared::GetU16(&b[kWhiteSeatAt]));
  for (size_t k = 0; k < room.Board.size(); ++k) room.Board[k] = b[kBoardAt + k];
  room.Turn = b[kTurnAt];
  room.RoomNumber = shared::GetU16(&b[kRoomNumberAt]);
  room.PassCount = b[kPassCountAt];
  room.InUse = b[kInUseAt];
  room.Waiting = b[kWaitingAt];
  room.AtBoard = b[kAtBoardAt];
  room.MoveCount = shared::GetU16(&b[kMoveCountAt]);
  return room;
}

void ReadRoom(uint16_t index) {
  ListedRoom = GameRoom{};
  DosFile file;
  if (!shared::OpenShared(kGamesFile, file)) return;
  GameRoom room;
  if (ReadRecord(file.get(), index, room)) ListedRoom = room;
}

void WriteRoom() {
  DosFile file;
  if (!shared::OpenShared(kGamesFile, file)) return;
  // The lock keeps this write out of the middle of another node's join or end of game.
  RangeLock lock;
  LockRecord(lock, file.get(), CurrentRoom.RoomNumber);
  WriteRecord(file.get(), CurrentRoom.RoomNumber, CurrentRoom);
}

// A file that exists but has no whole record gives -1, unlike a missing one. With 200 bytes there
// are two whole records, so the answer is 1.
int16_t LastRoomIndex() {
  DosFile file;
  if (!shared::OpenShared(kGamesFile, file)) return 0;
  return static_cast<int16_t>(shared::WholeRecords(file.get(), kRoomRecordSize) - 1);
}

namespace {
// The claim this node holds on the room it is setting up, on a handle of its own kept open for
// as long as it is held: the kernel drops it with the process, however the process ends.
DosFile g_setup_file;
RangeLock g_setup_claim;
// The room this node claimed and has not finished setting up.
bool g_setup_pending = false;
// Means something only while g_setup_pending is true.
uint16_t g_setup_index = 0;

void DropSetupClaim() {
  g_setup_pending = false;
  g_setup_claim.Release();
  g_setup_file.Close();
}

bool SetupClaimHeld(platform::FileHandle handle, uint32_t index) {
  // A probe that gets the byte lets go of it at once; two probes that meet take each other for a
  // holder, which errs on the side of leaving the room alone until the next look.
  RangeLock probe;
  return probe.TryLock(handle, kSetupGuard + index, 1) == platform::kDosLockViolation;
}

// Frees record `index` if it holds a room nobody is setting up any more: in use, both seats
// vacant, and no live node holding its claim (its creator died during the questions, or an
// earlier version left it so). Under the record's lock; `room` is the record as it then is.
bool FreeIfAbandoned(platform::FileHandle handle, uint32_t index, GameRoom& room) {
  RangeLock lock;
  LockRecord(lock, handle, index);
  if (!ReadRecord(handle, index, room) || !InSetUp(room)) return false;
  // The creator takes the claim before he writes the room and writes his choices before he lets
  // go of it, both writes under this record's lock: vacant seats without a holder are his no
  // longer.
  if (SetupClaimHeld(handle, index)) return false;
  ClearRoom(room);
  WriteRecord(handle, index, room);
  return true;
}

// The first record with InUse 0 (or abandoned in set-up, and then freed), or the count of whole
// records. A record cut off at the end of the file is not a room; a new room is written over it.
uint32_t FirstFreeRecord(platform::FileHandle handle) {
  uint32_t count = shared::WholeRecords(handle, kRoomRecordSize);
  for (uint32_t index = 0; index < count; ++index) {
    ListedRoom = GameRoom{};
    GameRoom room;
    if (!ReadRecord(handle, index, room)) return index;
    if (InSetUp(room)) FreeIfAbandoned(handle, index, room);
    ListedRoom = room;
    if (room.InUse == 0) return index;
  }
  return count;
}

// Room numbers are 16 bits wide. Index 65536 would wrap to 0 and send the claim onto room 0, so it
// raises a runtime error instead.
uint16_t RoomIndexOf(uint32_t index) {
  if (index > 0xFFFF) platform::RunError(platform::kErrRangeCheck);
  return static_cast<uint16_t>(index);
}
}  // namespace

uint16_t FindFreeRoom() {
  DosFile file;
  if (!shared::OpenShared(kGamesFile, file)) {
    shared::CreateIfMissing(kGamesFile);
    return 0;
  }
  return RoomIndexOf(FirstFreeRecord(file.get()));
}

namespace {
bool BeingSetUp(const GameRoom& room, uint16_t index) {
  return InSetUp(room) && room.RoomNumber == index;
}

// Under the record's lock: `change` the room if the file still holds it as claimed. The claim is
// let go after the write, whatever it found.
template <typename Change>
bool ChangeRoomBeingSetUp(Change change) {
  if (!g_setup_pending) return false;
  struct Release {
    ~Release() { DropSetupClaim(); }
  } release;
  g_setup_pending = false;
  DosFile file;
  if (!shared::OpenShared(kGamesFile, file)) return false;
  RangeLock lock;
  LockRecord(lock, file.get(), g_setup_index);
  GameRoom stored;
  if (!ReadRecord(file.get(), g_setup_index, stored) || !BeingSetUp(stored, g_setup_index)) {
    return false;
  }
  WriteRecord(file.get(), g_setup_index, change(stored));
  return true;
}
}  // namespace

uint16_t ClaimFreeRoom() {
  // One room in set-up at a time: an earlier claim still open is this node's no longer.
  DropSetupClaim();
  shared::OpenOrCreate(kGamesFile, g_setup_file);
  platform::FileHandle handle = g_setup_file.get();
  RangeLock claim;
  shared::LockRange(claim, handle, kClaimGuard, 1);
  uint16_t index = RoomIndexOf(FirstFreeRecord(handle));

  GameRoom room;
  SetStartPosition(room);
  room.BlackSeat = VacantId;
  room.WhiteSeat = VacantId;
  room.RoomNumber = index;
  room.InUse = 1;
  room.Waiting = 1;
  room.AtBoard = 0;
  // The room's claim before the room: there is no moment at which the file shows it in set-up
  // without a live holder.
  shared::LockRange(g_setup_claim, handle, kSetupGuard + index, 1);
  RangeLock record;
  LockRecord(record, handle, index);
  WriteRecord(handle, index, room);
  CurrentRoom = room;
  g_setup_pending = true;
  g_setup_index = index;
  return index;
}

// The stored record is checked but not merged: CurrentRoom must still be the claimed room, with
// the creator's choices filled in.
bool FinishRoomSetup() {
  return ChangeRoomBeingSetUp([](const GameRoom&) { return CurrentRoom; });
}

// Clears the stored copy, so the record keeps its RoomNumber; CurrentRoom is not touched.
void AbandonRoomSetup() {
  ChangeRoomBeingSetUp([](GameRoom room) {
    ClearRoom(room);
    return room;
  });
}

bool InSetUp(const GameRoom& room) {
  return room.InUse != 0 && room.BlackSeat == VacantId && room.WhiteSeat == VacantId;
}

bool FreeAbandonedRoom(uint16_t index) {
  DosFile file;
  if (!shared::OpenShared(kGamesFile, file)) return false;
  GameRoom room;
  if (!FreeIfAbandoned(file.get(), index, room)) return false;
  ListedRoom = room;
  return true;
}

JoinOutcome JoinRoom(uint16_t index, int16_t player) {
  ListedRoom = GameRoom{};
  DosFile file;
  if (!shared::OpenShared(kGamesFile, file)) return JoinOutcome::NotActive;
  RangeLock lock;
  LockRecord(lock, file.get(), index);
  GameRoom room;
  if (!ReadRecord(file.get(), index, room)) return JoinOutcome::NotActive;
  ListedRoom = room;
  if (room.InUse == 0) return JoinOutcome::NotActive;
  bool black_vacant = room.BlackSeat == VacantId;
  bool white_vacant = room.WhiteSeat == VacantId;
  if (!black_vacant && !white_vacant) return JoinOutcome::NotWaiting;
  if (room.BlackSeat == player || room.WhiteSeat == player) return JoinOutcome::AlreadyJoined;
  if (black_vacant && white_vacant) {
    // Still in set-up, or its creator died during the questions: then it is free, as the room
    // list would have found it.
    if (!FreeIfAbandoned(file.get(), index, room)) return JoinOutcome::NotWaiting;
    ListedRoom = room;
    return JoinOutcome::NotActive;
  }
  if (black_vacant) {
    room.BlackSeat = player;
  } else {
    room.WhiteSeat = player;
  }
  room.Waiting = 0;
  WriteRecord(file.get(), index, room);
  ListedRoom = room;
  return JoinOutcome::Joined;
}

void ClearRoom(GameRoom& room) {
  room.BlackSeat = VacantId;
  room.WhiteSeat = VacantId;
  room.Board.fill(CellEmpty);
  room.Turn = CellBlack;
  room.PassCount = 0;
  room.InUse = 0;
  room.Waiting = 1;
  room.AtBoard = 1;
  room.MoveCount = 0;
}

GameEnding EndGame(GameEndStep on_end) {
  GameEnding ending;
  ending.result = GameResult(CurrentRoom);
  ending.winner = SeatOf(CurrentRoom, ending.result);
  GameRoom mine = CurrentRoom;
  ClearRoom(CurrentRoom);

  DosFile file;
  if (!shared::OpenShared(kGamesFile, file)) return ending;
  RangeLock lock;
  LockRecord(lock, file.get(), mine.RoomNumber);
  GameRoom stored;
  if (!ReadRecord(file.get(), mine.RoomNumber, stored)) return ending;
  bool same_game = SameGame(stored, mine);
  int16_t result = GameResult(stored);
  if (!same_game || result == kGameGoesOn) return ending;

  // The file's position decides: it is the one both seats agreed on.
  ending.result = result;
  ending.winner = SeatOf(stored, result);
  GameRoom freed = stored;
  ClearRoom(freed);
  WriteRecord(file.get(), mine.RoomNumber, freed);
  CurrentRoom = freed;
  ending.ended_here = true;
  // Freed first, credited second, both inside the room's lock: a node that dies in between
  // loses one win rather than letting the other seat credit it a second time.
  if (ending.result != kDraw && ending.winner >= 0) CreditWin(ending.winner);
  if (on_end) on_end(stored, ending);
  return ending;
}

bool SameGame(const GameRoom& now, const GameRoom& seen) {
  if (now.InUse == 0 || seen.InUse == 0 || now.RoomNumber != seen.RoomNumber ||
      now.BlackSeat != seen.BlackSeat || now.WhiteSeat != seen.WhiteSeat) {
    return false;
  }
  // The record holds no game number, so a new game between the same seats is told from the old
  // one by what a game never does: a disc never leaves its square, each move adds one disc, a
  // pass none, and both count in MoveCount, which a game never takes back.
  if (now.MoveCount < seen.MoveCount) return false;
  int32_t added = 0;
  for (size_t k = 0; k < now.Board.size(); ++k) {
    bool had = seen.Board[k] != CellEmpty;
    bool has = now.Board[k] != CellEmpty;
    if (had && !has) return false;
    if (has && !had) ++added;
  }
  return added <= now.MoveCount - seen.MoveCount;
}

bool GamesFileWritten() {
  static unsigned generation = ~0u;
  static int watch = -1;
  if (generation != platform::FileWatchGeneration()) {
    generation = platform::FileWatchGeneration();
    watch = platform::WatchFile(kGamesFile);
  }
  return platform::FileChanged(watch);
}

// Board and Turn alone could agree at two different points of a game; the pass and move counts
// tell them apart.
bool SamePosition(const GameRoom& a, const GameRoom& b) {
  return SameGame(a, b) && a.Board == b.Board && a.Turn == b.Turn && a.PassCount == b.PassCount &&
         a.MoveCount == b.MoveCount;
}

RoomUpdate UpdateRoom(uint16_t index, const std::function<bool(GameRoom&)>& change) {
  RoomUpdate update;
  DosFile file;
  if (!shared::OpenShared(kGamesFile, file)) return update;
  RangeLock lock;
  LockRecord(lock, file.get(), index);
  if (!ReadRecord(file.get(), index, update.room)) {
    update.room = GameRoom{};
    return update;
  }
  update.found = true;
  GameRoom changed = update.room;
  if (!change(changed)) return update;  // the record as read, whatever `change` did to its copy
  WriteRecord(file.get(), index, changed);
  update.room = changed;
  update.written = true;
  return update;
}

}  // namespace game

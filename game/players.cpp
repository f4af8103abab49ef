#include "game/players.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "door/caller_info.h"
#include "door/program.h"
#include "door/text.h"
#include "game/presence.h"
#include "game/shared_file.h"
#include "platform/dos/runtime.h"

namespace game {

using platform::DosFile;
using platform::RangeLock;

namespace {

// AddPlayer takes this range, so that two new callers never count the same record count.
constexpr uint32_t kAppendGuard = shared::kGuardBase - 1;
// Records read at once when a whole file is scanned.
constexpr uint32_t kScanBlock = 128;

constexpr int kNameAt = 0;
constexpr int kGamesWonAt = 51;
constexpr int kDayNumberAt = 55;
constexpr int kLobbyVisitsAt = 59;
constexpr int kVisitsTodayAt = 61;
constexpr int kPlayingAt = 62;
constexpr int kRecordIndexAt = 63;
constexpr int kOnlineAt = 65;
static_assert(kNameAt + kPlayerNameCapacity + 1 == kGamesWonAt);
static_assert(kOnlineAt + 1 == kPlayerRecordSize);

// The win count CurrentPlayer had when it was last loaded from or written to the file; what the
// caller's node added since is the difference. Empty until FindPlayer or AddPlayer ran.
std::optional<int32_t> g_current_wins_in_file;
// Where SpareRecord was read from, and its win count then.
std::optional<uint16_t> g_spare_index;
int32_t g_spare_wins_in_file = 0;

uint8_t* Buffer(uint8_t* block) {
  if (block == nullptr) platform::RunError(platform::kErrInvalidPointer);
  return block;
}

uint32_t RecordOffset(uint32_t index) {
  return index * kPlayerRecordSize;
}

bool ReadRecord(platform::FileHandle handle, uint32_t index, PlayerBytes& bytes) {
  return shared::ReadAt(handle, RecordOffset(index), bytes.data(), bytes.size());
}

void LockRecord(RangeLock& lock, platform::FileHandle handle, uint32_t index) {
  shared::LockRange(lock, handle, RecordOffset(index), kPlayerRecordSize);
}

int32_t WrappingAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
// a - b the same way: a damaged count of -2147483648 has no negative.
int32_t WrappingSub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// Reads the file block by block and hands each whole record to `visit` (index, bytes); stops
// when `visit` answers false.
template <typename Visit>
void ScanPlayers(platform::FileHandle handle, Visit visit) {
  uint32_t count = shared::WholeRecords(handle, kPlayerRecordSize);
  std::vector<uint8_t> block(kScanBlock * kPlayerRecordSize);
  for (uint32_t first = 0; first < count; first += kScanBlock) {
    uint32_t n = std::min(kScanBlock, count - first);
    if (!shared::ReadAt(handle, RecordOffset(first), block.data(), n * kPlayerRecordSize)) return;
    for (uint32_t k = 0; k < n; ++k) {
      if (!visit(first + k, block.data() + k * kPlayerRecordSize)) return;
    }
  }
}

// Adds `delta` to the win count of record `index` in the file, under the record's lock; the
// new count, or nothing when there is no such record.
std::optional<int32_t> AddWins(uint16_t index, int32_t delta) {
  DosFile file;
  if (!shared::OpenShared(kPlayersFile, file)) return std::nullopt;
  RangeLock lock;
  LockRecord(lock, file.get(), index);
  PlayerBytes stored;
  if (!ReadRecord(file.get(), index, stored)) return std::nullopt;
  int32_t wins = WrappingAdd(static_cast<int32_t>(shared::GetU32(&stored[kGamesWonAt])), delta);
  uint8_t field[4];
  shared::PutU32(field, static_cast<uint32_t>(wins));
  shared::WriteAt(file.get(), RecordOffset(index) + kGamesWonAt, field, sizeof field);

  // The caller's own record: the count in memory moves with the file, the caller's own
  // unsaved additions on top.
  if (g_current_wins_in_file && door::CurrentPlayer != nullptr) {
    PlayerRecord me = LoadCurrentPlayer();
    if (me.RecordIndex == index) {
      me.GamesWon = WrappingAdd(me.GamesWon, delta);
      *g_current_wins_in_file = WrappingAdd(*g_current_wins_in_file, delta);
      StoreCurrentPlayer(me);
    }
  }
  return wins;
}

std::string CallerName() {
  return door::UpperText(std::string_view(door::Caller.UserName).substr(0, kPlayerNameCapacity));
}

}  // namespace

PlayerBytes EncodePlayer(const PlayerRecord& r) {
  PlayerBytes b{};
  shared::PutCounted(&b[kNameAt], kPlayerNameCapacity, r.PlayerName);
  shared::PutU32(&b[kGamesWonAt], static_cast<uint32_t>(r.GamesWon));
  shared::PutU32(&b[kDayNumberAt], static_cast<uint32_t>(r.DayNumber));
  shared::PutU16(&b[kLobbyVisitsAt], r.LobbyVisits);
  b[kVisitsTodayAt] = r.VisitsToday;
  b[kPlayingAt] = r.Playing;
  shared::PutU16(&b[kRecordIndexAt], r.RecordIndex);
  b[kOnlineAt] = r.Online;
  return b;
}

PlayerRecord DecodePlayer(const uint8_t* b) {
  PlayerRecord r;
  r.PlayerName = shared::GetCounted(&b[kNameAt], kPlayerNameCapacity);
  r.GamesWon = static_cast<int32_t>(shared::GetU32(&b[kGamesWonAt]));
  r.DayNumber = static_cast<int32_t>(shared::GetU32(&b[kDayNumberAt]));
  r.LobbyVisits = shared::GetU16(&b[kLobbyVisitsAt]);
  r.VisitsToday = b[kVisitsTodayAt];
  r.Playing = b[kPlayingAt];
  r.RecordIndex = shared::GetU16(&b[kRecordIndexAt]);
  r.Online = b[kOnlineAt];
  return r;
}

PlayerRecord LoadCurrentPlayer() {
  return DecodePlayer(Buffer(door::CurrentPlayer));
}
void StoreCurrentPlayer(const PlayerRecord& record) {
  PlayerBytes b = EncodePlayer(record);
  std::copy(b.begin(), b.end(), Buffer(door::CurrentPlayer));
}
PlayerRecord LoadSpareRecord() {
  return DecodePlayer(Buffer(door::SpareRecord));
}
void StoreSpareRecord(const PlayerRecord& record) {
  PlayerBytes b = EncodePlayer(record);
  std::copy(b.begin(), b.end(), Buffer(door::SpareRecord));
}

bool FindPlayer() {
  uint8_t* current = Buffer(door::CurrentPlayer);
  std::fill(current, current + kPlayerRecordSize, uint8_t{0});
  g_current_wins_in_file.reset();
  DosFile file;
  if (!shared::OpenShared(kPlayersFile, file)) {
    shared::CreateIfMissing(kPlayersFile);
    return false;
  }
  // Names are stored cut to 50 characters, so a longer name from the drop file is compared as
  // far as a record can hold it; otherwise such a caller would get a new record on every visit.
  std::string wanted = CallerName();
  bool found = false;
  ScanPlayers(file.get(), [&](uint32_t index, const uint8_t* bytes) {
    // Records past the cap (an earlier version wrote them) are nobody who can play.
    if (index >= kMaxPlayers) return false;
    if (door::UpperText(shared::GetCounted(bytes + kNameAt, kPlayerNameCapacity)) != wanted) {
      return true;
    }
    std::copy(bytes, bytes + kPlayerRecordSize, current);
    // The record's index is where it was found: a damaged index field would send the caller's
    // saves, seat and mailbox to another player's record.
    shared::PutU16(current + kRecordIndexAt, static_cast<uint16_t>(index));
    found = true;
    return false;
  });
  if (found) g_current_wins_in_file = LoadCurrentPlayer().GamesWon;
  return found;
}

bool AddPlayer() {
  DosFile file;
  shared::OpenOrCreate(kPlayersFile, file);
  RangeLock append;
  shared::LockRange(append, file.get(), kAppendGuard, 1);
  uint32_t count = shared::WholeRecords(file.get(), kPlayerRecordSize);
  if (count >= kMaxPlayers) return false;
  PlayerRecord record;
  record.PlayerName =
      std::string(std::string_view(door::Caller.UserName).substr(0, kPlayerNameCapacity));
  record.RecordIndex = static_cast<uint16_t>(count);
  PlayerBytes bytes = EncodePlayer(record);
  // A record cut off at the end of the file is no player's; the new one goes over it.
  shared::WriteAt(file.get(), RecordOffset(count), bytes.data(), bytes.size());
  StoreCurrentPlayer(record);
  g_current_wins_in_file = 0;
  return true;
}

void ReadPlayer(uint16_t index) {
  uint8_t* spare = Buffer(door::SpareRecord);
  std::fill(spare, spare + kPlayerRecordSize, uint8_t{0});
  g_spare_index.reset();
  DosFile file;
  if (!shared::OpenShared(kPlayersFile, file)) return;
  PlayerBytes bytes;
  if (!ReadRecord(file.get(), index, bytes)) return;
  std::copy(bytes.begin(), bytes.end(), spare);
  g_spare_index = index;
  g_spare_wins_in_file = DecodePlayer(bytes.data()).GamesWon;
}

void WritePlayer() {
  if (!g_spare_index) return;
  PlayerRecord spare = LoadSpareRecord();
  int32_t delta = WrappingSub(spare.GamesWon, g_spare_wins_in_file);
  if (delta == 0) return;
  std::optional<int32_t> wins = AddWins(*g_spare_index, delta);
  if (!wins) return;
  g_spare_wins_in_file = *wins;
  spare.GamesWon = *wins;
  StoreSpareRecord(spare);
}

void SaveCurrentPlayer() {
  PlayerRecord me = LoadCurrentPlayer();
  DosFile file;
  if (!shared::OpenShared(kPlayersFile, file)) return;
  RangeLock lock;
  LockRecord(lock, file.get(), me.RecordIndex);
  PlayerBytes stored;
  if (g_current_wins_in_file && ReadRecord(file.get(), me.RecordIndex, stored)) {
    int32_t own = WrappingSub(me.GamesWon, *g_current_wins_in_file);
    me.GamesWon = WrappingAdd(static_cast<int32_t>(shared::GetU32(&stored[kGamesWonAt])), own);
  }
  PlayerBytes bytes = EncodePlayer(me);
  shared::WriteAt(file.get(), RecordOffset(me.RecordIndex), bytes.data(), bytes.size());
  StoreCurrentPlayer(me);
  g_current_wins_in_file = me.GamesWon;
}

int32_t LastPlayerIndex() {
  DosFile file;
  if (!shared::OpenShared(kPlayersFile, file)) return -1;
  return static_cast<int32_t>(shared::WholeRecords(file.get(), kPlayerRecordSize)) - 1;
}

bool CreditWin(int32_t player) {
  if (player < 0 || player > 0xFFFF) return false;
  return AddWins(static_cast<uint16_t>(player), 1).has_value();
}

std::string ScoreName(const ScoreEntry& entry) {
  return shared::GetCounted(entry.PlayerName.data(), kPlayerNameCapacity);
}

uint16_t FillScoreTable(ScoreEntry* table, uint16_t capacity, ScoreNames names) {
  uint16_t count = 0;
  DosFile file;
  if (capacity == 0 || !shared::OpenShared(kPlayersFile, file)) return 0;
  ScanPlayers(file.get(), [&](uint32_t index, const uint8_t* bytes) {
    ScoreEntry entry;
    std::copy_n(bytes + kNameAt, entry.PlayerName.size(), entry.PlayerName.begin());
    entry.PlayerName[0] = std::min<uint8_t>(entry.PlayerName[0], kPlayerNameCapacity);
    if (names == ScoreNames::MarkPresent && index <= 0xFFFF &&
        PresentPlayer(file.get(), static_cast<uint16_t>(index), bytes)) {
      std::string marked = kPresenceMark + ScoreName(entry);
      shared::PutCounted(entry.PlayerName.data(), kPlayerNameCapacity, marked);
    }
    entry.GamesWon = static_cast<int32_t>(shared::GetU32(bytes + kGamesWonAt));
    if (count < capacity) {
      table[count++] = entry;
      return true;
    }
    // Full: the entry with the fewest wins (the last of them) gives way to a player with more.
    ScoreEntry* weakest = table;
    for (ScoreEntry* e = table; e < table + count; ++e) {
      if (e->GamesWon <= weakest->GamesWon) weakest = e;
    }
    if (entry.GamesWon > weakest->GamesWon) *weakest = entry;
    return true;
  });
  return count;
}

void SortScores(ScoreEntry* table, int16_t lo, int16_t hi) {
  auto at = [table](int16_t k) -> ScoreEntry& { return table[k - 1]; };
  int16_t i = lo;
  int16_t j = hi;
  int32_t pivot = at(static_cast<int16_t>((lo + hi) / 2)).GamesWon;
  do {
    while (at(i).GamesWon < pivot) ++i;
    while (pivot < at(j).GamesWon) --j;
    if (i <= j) {
      std::swap(at(i), at(j));
      ++i;
      --j;
    }
  } while (i <= j);
  if (lo < j) SortScores(table, lo, j);
  if (i < hi) SortScores(table, i, hi);
}

int32_t DateToDayNumber(int16_t day, int16_t month, int16_t year) {
  int32_t d = day, m = month, y = year;
  if (m > 2) {
    m -= 3;
  } else {
    m += 9;
    y -= 1;
  }
  const int32_t c = y / 100;
  const int32_t ya = y - 100 * c;
  const int32_t year_term = static_cast<uint16_t>(1461 * ya);  // the 16-bit product
  return (c * 1721119) / 4 + year_term / 4 + (153 * m + 2) / 5 + d + 146097;
}

std::optional<PlayerRecord> EnterCallerRecord(int32_t today) {
  if (!FindPlayer() && !AddPlayer()) return std::nullopt;
  PlayerRecord me = LoadCurrentPlayer();
  if (me.DayNumber != today) {
    me.DayNumber = today;
    me.VisitsToday = 0;
    StoreCurrentPlayer(me);
  }
  return me;
}

}  // namespace game

// PLAYERS.DAT: one 66-byte PlayerRecord per caller who ever entered the game; a player is known
// everywhere by the index of his record.
//
// The caller's own record lives in door::CurrentPlayer and a work copy of any record in
// door::SpareRecord, both as the record's bytes; LoadCurrentPlayer and StoreCurrentPlayer (and
// the Spare pair) turn them into a PlayerRecord and back.
//
// Who writes what: a record belongs to its player's node, except for GamesWon, which the node
// that sees a game end credits. So a credit adds to the win count in the file under the record's
// lock, and the owner's save, under the same lock, writes its own fields and carries over the
// file's win count plus whatever the owner added itself. No node loses another's credit, and
// readers never lock.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace game {

inline constexpr char kPlayersFile[] = "PLAYERS.DAT";
inline constexpr uint16_t kPlayerRecordSize = 66;
inline constexpr size_t kPlayerNameCapacity = 50;
// The most players the file holds: seats keep a player's index in 16 signed bits, beside the
// computer's -1 and the vacancy's -2, so record 32,767 and later could never sit at a board.
inline constexpr uint16_t kMaxPlayers = 32767;
using PlayerBytes = std::array<uint8_t, kPlayerRecordSize>;

struct PlayerRecord {
  std::string PlayerName;  // capacity 50
  int32_t GamesWon = 0;
  int32_t DayNumber = 0;
  uint16_t LobbyVisits = 0;
  uint8_t VisitsToday = 0;
  uint8_t Playing = 0;
  uint16_t RecordIndex = 0;
  uint8_t Online = 0;
  friend bool operator==(const PlayerRecord&, const PlayerRecord&) = default;
};

PlayerBytes EncodePlayer(const PlayerRecord& record);
PlayerRecord DecodePlayer(const uint8_t* bytes);

// The record buffers start-up allocated (a runtime error when they are not there).
PlayerRecord LoadCurrentPlayer();
void StoreCurrentPlayer(const PlayerRecord& record);
PlayerRecord LoadSpareRecord();
void StoreSpareRecord(const PlayerRecord& record);

// Looks up the caller (door::Caller.UserName, as far as a record holds it) ignoring letter case,
// among the first kMaxPlayers records; true with the record in CurrentPlayer. Creates an empty
// file when there is none.
bool FindPlayer();
// Appends a new record for the caller: no wins, day 0, RecordIndex the former record count.
// Nodes that add players at the same moment get different records. False, nothing written, when
// the file already holds kMaxPlayers records.
[[nodiscard]] bool AddPlayer();
// SpareRecord := record `index`, or zeros when the file or the record is not there.
void ReadPlayer(uint16_t index);
// Writes back the win count SpareRecord gained since ReadPlayer filled it, into the record it
// came from; the other fields in the file are its owner's and stay. Nothing when ReadPlayer found
// no record.
void WritePlayer();
// Writes CurrentPlayer at its RecordIndex, keeping any win another node credited meanwhile;
// CurrentPlayer then holds the win count of the file. Nothing when the file does not exist.
void SaveCurrentPlayer();
// The number of whole records minus 1 (-1 for an empty or missing file).
int32_t LastPlayerIndex();

// Adds one win to record `player` in the file; false (nothing written) when it is not a player's
// record. When it is the caller's own, CurrentPlayer's count follows.
bool CreditWin(int32_t player);

// The score table of the high-score screen and the bulletin, in memory only.
struct ScoreEntry {
  std::array<uint8_t, kPlayerNameCapacity + 1> PlayerName{};  // counted string
  int32_t GamesWon = 0;
};
inline constexpr uint16_t kScoreTableEntries = 500;
std::string ScoreName(const ScoreEntry& entry);
// The win count both lists print: a negative count can only be a damaged record, and shows as 0.
inline int32_t ShownWins(const ScoreEntry& entry) {
  return entry.GamesWon < 0 ? 0 : entry.GamesWon;
}

// Fills table[0 ..] (entries 1 .. count) from PLAYERS.DAT in file order and answers count. When
// the file holds more players than `capacity`, the table keeps those with the most wins (the
// earlier record where wins are equal), so both lists show the leaders rather than the oldest
// players.
// With MarkPresent, a player inside the game right now has the presence mark (code 251) put in
// front of his name, cut to 50 characters.
inline constexpr char kPresenceMark = static_cast<char>(251);
enum class ScoreNames : uint8_t { Plain, MarkPresent };
uint16_t FillScoreTable(ScoreEntry* table, uint16_t capacity, ScoreNames names = ScoreNames::Plain);
// Sorts entries lo .. hi (numbered from 1: entry 1 is table[0]) by GamesWon, ascending, with the
// exchange quicksort both lists rely on for the order of equal counts.
void SortScores(ScoreEntry* table, int16_t lo, int16_t hi);

}  // namespace game

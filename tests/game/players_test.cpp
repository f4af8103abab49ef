#include "game/players.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/caller_info.h"
#include "door/program.h"
#include "platform/dos/runtime.h"
#include "platform/dos/testing_faults.h"
#include "tests/common/game_test_support.h"

namespace game {
namespace {

using testing::GameDirTest;
using GamePlayers = GameDirTest;

TEST_F(GamePlayers, RecordLayout) {
  PlayerRecord r;
  r.PlayerName = "ANNA";
  r.GamesWon = -2;
  r.DayNumber = 0x01020304;
  r.LobbyVisits = 0x0506;
  r.VisitsToday = 7;
  r.Playing = 1;
  r.RecordIndex = 0x0809;
  r.Online = 1;
  PlayerBytes b = EncodePlayer(r);
  EXPECT_EQ(b[0], 4);
  EXPECT_EQ(b[1], 'A');
  EXPECT_EQ(b[5], 0);
  EXPECT_EQ(b[51], 0xFE);
  EXPECT_EQ(b[54], 0xFF);
  EXPECT_EQ(b[55], 0x04);
  EXPECT_EQ(b[58], 0x01);
  EXPECT_EQ(b[59], 0x06);
  EXPECT_EQ(b[61], 7);
  EXPECT_EQ(b[62], 1);
  EXPECT_EQ(b[63], 0x09);
  EXPECT_EQ(b[64], 0x08);
  EXPECT_EQ(b[65], 1);
  EXPECT_EQ(DecodePlayer(b.data()), r);
  b[0] = 200;  // a damaged length byte is cut to the capacity
  EXPECT_EQ(DecodePlayer(b.data()).PlayerName.size(), kPlayerNameCapacity);
}

TEST_F(GamePlayers, FirstVisitCreatesTheFileAndAppends) {
  door::Caller.UserName = "Anna Smith";
  EXPECT_FALSE(FindPlayer());
  ASSERT_TRUE(Exists(kPlayersFile));
  EXPECT_TRUE(Bytes(kPlayersFile).empty());
  AddRecord("BERT", 0, 0, 3);
  ASSERT_TRUE(AddPlayer());
  PlayerRecord me = LoadCurrentPlayer();
  EXPECT_EQ(me.PlayerName, "Anna Smith");
  EXPECT_EQ(me.RecordIndex, 1);
  EXPECT_EQ(me.GamesWon, 0);
  EXPECT_EQ(me.DayNumber, 0);
  EXPECT_EQ(StoredPlayer(1), me);

  door::Caller.UserName = "ANNA smith";
  ASSERT_TRUE(FindPlayer()) << "letter case does not matter";
  EXPECT_EQ(LoadCurrentPlayer().RecordIndex, 1);
  EXPECT_EQ(LastPlayerIndex(), 1);
}

TEST_F(GamePlayers, ALongNameFindsItsRecordAgain) {
  door::Caller.UserName = std::string(255, 'x');
  EXPECT_FALSE(FindPlayer());
  ASSERT_TRUE(AddPlayer());
  EXPECT_EQ(StoredPlayer(0).PlayerName, std::string(50, 'x'));
  EXPECT_TRUE(FindPlayer()) << "a second visit must not add a second record";
  EXPECT_EQ(Bytes(kPlayersFile).size(), kPlayerRecordSize);
}

TEST_F(GamePlayers, TheFileHoldsNoMorePlayersThanASeatCanName) {
  // Players 0 .. count-1, named by their index, straight into the file.
  auto lay = [this](uint32_t count) {
    std::vector<uint8_t> file;
    file.reserve(count * kPlayerRecordSize);
    for (uint32_t k = 0; k < count; ++k) {
      PlayerRecord r;
      r.PlayerName = "P" + std::to_string(k);
      r.RecordIndex = static_cast<uint16_t>(k);
      PlayerBytes b = EncodePlayer(r);
      file.insert(file.end(), b.begin(), b.end());
    }
    SetBytes(kPlayersFile, file);
  };
  lay(kMaxPlayers - 1);
  door::Caller.UserName = "LAST IN";
  ASSERT_FALSE(FindPlayer());
  ASSERT_TRUE(AddPlayer());
  EXPECT_EQ(LoadCurrentPlayer().RecordIndex, 32766);
  EXPECT_TRUE(FindPlayer());

  // Full: a new name gets no record, and those already there are found as before.
  const std::vector<uint8_t> full = Bytes(kPlayersFile);
  door::Caller.UserName = "ONE TOO MANY";
  EXPECT_FALSE(FindPlayer());
  EXPECT_FALSE(AddPlayer());
  EXPECT_EQ(Bytes(kPlayersFile), full);
  door::Caller.UserName = "P0";
  EXPECT_TRUE(FindPlayer());

  // Records an earlier version added past the cap belong to nobody who could sit at a board.
  lay(kMaxPlayers + 2);
  door::Caller.UserName = "P32767";
  EXPECT_FALSE(FindPlayer());
  EXPECT_FALSE(AddPlayer());
}

TEST_F(GamePlayers, ReadingPastTheEndGivesAZeroRecordThatWritesNothing) {
  AddRecord("ANNA", 1, 0, 5);
  std::vector<uint8_t> before = Bytes(kPlayersFile);
  ReadPlayer(3);
  EXPECT_EQ(LoadSpareRecord(), PlayerRecord{});
  PlayerRecord spare = LoadSpareRecord();
  spare.GamesWon += 1;
  StoreSpareRecord(spare);
  WritePlayer();
  EXPECT_EQ(Bytes(kPlayersFile), before) << "record 0 must not get the win";
  EXPECT_FALSE(CreditWin(3));
  EXPECT_FALSE(CreditWin(-1));
  EXPECT_EQ(Bytes(kPlayersFile), before);
}

TEST_F(GamePlayers, OwnersSaveKeepsAWinAnotherNodeCredited) {
  AddRecord("BERT", 1, 0, 2);
  uint16_t anna = AddRecord("ANNA", 1, 0, 3);
  BecomeCaller("ANNA");

  // Another node credits Anna twice, once each way.
  EXPECT_TRUE(CreditWin(anna));
  ReadPlayer(anna);
  PlayerRecord spare = LoadSpareRecord();
  spare.GamesWon += 1;
  spare.Online = 0;  // a stale presence flag in the other node's copy must not land
  StoreSpareRecord(spare);
  WritePlayer();

  PlayerRecord me = LoadCurrentPlayer();
  me.VisitsToday = 4;
  me.LobbyVisits = 11;
  StoreCurrentPlayer(me);
  SaveCurrentPlayer();
  PlayerRecord stored = StoredPlayer(anna);
  EXPECT_EQ(stored.GamesWon, 5);
  EXPECT_EQ(stored.VisitsToday, 4);
  EXPECT_EQ(stored.LobbyVisits, 11);
  EXPECT_EQ(stored.Online, 1);
  EXPECT_EQ(LoadCurrentPlayer().GamesWon, 5);
  EXPECT_EQ(StoredPlayer(0).GamesWon, 2);

  // The caller's own win, counted in memory and saved, lands once.
  me = LoadCurrentPlayer();
  me.GamesWon += 1;
  StoreCurrentPlayer(me);
  SaveCurrentPlayer();
  SaveCurrentPlayer();
  EXPECT_EQ(StoredPlayer(anna).GamesWon, 6);
  // And a credit of the caller's own record shows in memory at once.
  EXPECT_TRUE(CreditWin(anna));
  EXPECT_EQ(LoadCurrentPlayer().GamesWon, 7);
  SaveCurrentPlayer();
  EXPECT_EQ(StoredPlayer(anna).GamesWon, 7);
}

TEST_F(GamePlayers, SaveWithoutAFileWritesNothing) {
  AddRecord("ANNA");
  BecomeCaller("ANNA");
  std::filesystem::remove(Path(kPlayersFile));
  SaveCurrentPlayer();
  WritePlayer();
  EXPECT_FALSE(Exists(kPlayersFile));
  EXPECT_EQ(LastPlayerIndex(), -1);
}

TEST_F(GamePlayers, TruncatedFileKeepsItsWholeRecords) {
  AddRecord("ANNA");
  AddRecord("BERT");
  AddRecord("CARL");
  Resize(kPlayersFile, 2 * kPlayerRecordSize + 30);
  EXPECT_EQ(LastPlayerIndex(), 1);
  ReadPlayer(2);
  EXPECT_EQ(LoadSpareRecord(), PlayerRecord{});
  door::Caller.UserName = "DORA";
  EXPECT_FALSE(FindPlayer());
  ASSERT_TRUE(AddPlayer());
  EXPECT_EQ(LoadCurrentPlayer().RecordIndex, 2);
  EXPECT_EQ(Bytes(kPlayersFile).size(), 3u * kPlayerRecordSize);
  EXPECT_EQ(StoredPlayer(1).PlayerName, "BERT");
}

// A record whose index field names another record (a damaged file): the caller's record is the
// one found, and saving it leaves the other player's record alone.
TEST_F(GamePlayers, DamagedIndexFieldCannotSaveOverAnotherPlayer) {
  AddRecord("ANNA");
  AddRecord("BERT", 1, 0, 7);
  std::vector<uint8_t> file = Bytes(kPlayersFile);
  file[63] = 1;  // ANNA's RecordIndex says 1
  SetBytes(kPlayersFile, file);
  door::Caller.UserName = "anna";
  ASSERT_TRUE(FindPlayer());
  EXPECT_EQ(LoadCurrentPlayer().RecordIndex, 0);
  SaveCurrentPlayer();
  EXPECT_EQ(StoredPlayer(1).PlayerName, "BERT");
  EXPECT_EQ(StoredPlayer(1).GamesWon, 7);
  EXPECT_EQ(StoredPlayer(0).RecordIndex, 0);
}

TEST_F(GamePlayers, FileErrorsAreRuntimeErrors) {
  AddRecord("ANNA");
  BecomeCaller("ANNA");
  auto code_of = [](auto operation) -> int {
    try {
      operation();
    } catch (const platform::RuntimeFault& fault) {
      return fault.code;
    }
    return 0;
  };
  platform::testing::SetReadFailPath(Path(kPlayersFile).string());
  EXPECT_EQ(code_of([] { ReadPlayer(0); }), platform::kDeviceReadFault);
  EXPECT_EQ(code_of([] { FindPlayer(); }), platform::kDeviceReadFault);
  platform::testing::ClearFileFaults();
  platform::testing::SetOpenDeniedPath(Path(kPlayersFile).string());
  EXPECT_EQ(code_of([] { SaveCurrentPlayer(); }), platform::kDosAccessDenied);
  EXPECT_EQ(code_of([] { LastPlayerIndex(); }), platform::kDosAccessDenied);
}

ScoreEntry Entry(const std::string& name, int32_t wins) {
  ScoreEntry e;
  e.PlayerName[0] = static_cast<uint8_t>(name.size());
  std::copy(name.begin(), name.end(), e.PlayerName.begin() + 1);
  e.GamesWon = wins;
  return e;
}

std::vector<std::string> Names(const std::vector<ScoreEntry>& table) {
  std::vector<std::string> names;
  for (const ScoreEntry& e : table) names.push_back(ScoreName(e));
  return names;
}

TEST(GamePlayersDay, DateToDayNumberGivesTheStoredRecordsDayCount) {
  struct Case {
    int16_t d, m, y;
    int32_t day;
  } cases[] = {
      {15, 3, 1998, 8324453},  {28, 2, 1998, 8324438}, {1, 3, 1998, 8324439},
      {31, 12, 1999, 8325109}, {1, 1, 2000, 8325110},  {29, 2, 2000, 8325169},
      {1, 3, 2000, 8751693},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DateToDayNumber(c.d, c.m, c.y), c.day) << c.d << "." << c.m << "." << c.y;
}

TEST(GameScores, SortScoresLeavesEqualWinsWhereTheQuicksortPutsThem) {
  std::vector<ScoreEntry> table = {Entry("A", 5), Entry("B", 9), Entry("C", 9)};
  SortScores(table.data(), 1, 3);
  EXPECT_EQ(Names(table), (std::vector<std::string>{"A", "C", "B"}));
  table = {Entry("3", 3), Entry("1", 1), Entry("2", 2)};
  SortScores(table.data(), 1, 3);
  EXPECT_EQ(Names(table), (std::vector<std::string>{"1", "2", "3"}));
  table = {Entry("X", -1), Entry("Y", 2147483647), Entry("Z", -2147483647 - 1)};
  SortScores(table.data(), 1, 3);
  EXPECT_EQ(Names(table), (std::vector<std::string>{"Z", "X", "Y"})) << "signed comparisons";
}

TEST_F(GamePlayers, ScoreTableHoldsEveryPlayerOrTheLeaders) {
  AddRecord("A", 0, 0, 5);
  AddRecord("B", 0, 0, 9);
  AddRecord("C", 0, 0, 9);
  std::vector<ScoreEntry> table(kScoreTableEntries);
  uint16_t count = FillScoreTable(table.data(), kScoreTableEntries);
  ASSERT_EQ(count, 3);
  table.resize(count);
  EXPECT_EQ(Names(table), (std::vector<std::string>{"A", "B", "C"})) << "file order";

  // 600 players, wins running 599 down to 0 and one late leader: the table keeps the best 500.
  std::filesystem::remove(Path(kPlayersFile));
  for (int k = 0; k < 600; ++k) AddRecord("P" + std::to_string(k), 0, 0, 599 - k);
  AddRecord("LATE", 0, 0, 1000);
  table.assign(kScoreTableEntries, ScoreEntry{});
  count = FillScoreTable(table.data(), kScoreTableEntries);
  ASSERT_EQ(count, kScoreTableEntries);
  SortScores(table.data(), 1, static_cast<int16_t>(count));
  EXPECT_EQ(ScoreName(table[count - 1]), "LATE");
  EXPECT_EQ(table[count - 2].GamesWon, 599);
  EXPECT_EQ(table[0].GamesWon, 101);
}

}  // namespace
}  // namespace game

// Presence: a player is inside the game only while his node lives to hold his presence; a flag
// left behind by a node that died is nobody's, gets no events and is cleared by the next count.
#include "game/presence.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "door/program.h"
#include "game/events.h"
#include "game/shared_file.h"
#include "tests/common/game_test_support.h"

namespace game {
namespace {

using testing::GameDirTest;

class Presence : public GameDirTest {};

TEST_F(Presence, AGhostGetsNoEventsAndTheCountClearsIt) {
  AddRecord("LIVE");                       // online, his node holding the presence
  uint16_t ghost = AddRecord("GHOST", 0);  // online in the file, nobody holding it
  AddRecord("GONE", 0);                    // left properly
  AddRecord("AT BOARD", 1, 1);             // at a game screen
  {
    PlayerRecord g = StoredPlayer(ghost);
    g.Online = 1;
    g.Playing = 1;
    g.GamesWon = 7;
    PlayerBytes b = EncodePlayer(g);
    std::vector<uint8_t> file = Bytes(kPlayersFile);
    std::copy(b.begin(), b.end(), file.begin() + ghost * kPlayerRecordSize);
    SetBytes(kPlayersFile, file);
  }
  BroadcastEvent(kLobbyLineEvent, 0, 0, "to all");
  PostEvent(ghost, kRoomNoticeEvent, 0, 0, 0, "your turn");
  EXPECT_TRUE(Exists("0.EVT"));
  EXPECT_FALSE(Exists("1.EVT"));
  EXPECT_FALSE(Exists("2.EVT"));
  EXPECT_FALSE(Exists("3.EVT")) << "at the board: not for lobby lines";

  EXPECT_EQ(CountPresentPlayers(), 2);
  PlayerRecord cleared = StoredPlayer(ghost);
  EXPECT_EQ(cleared.Online, 0);
  EXPECT_EQ(cleared.Playing, 0);
  EXPECT_EQ(cleared.GamesWon, 7) << "only the two flags change";
  EXPECT_EQ(cleared.PlayerName, "GHOST");
  EXPECT_EQ(StoredPlayer(0).Online, 1);

  DropPresences();  // every node gone at once
  EXPECT_EQ(CountPresentPlayers(), 0);
  for (uint16_t k = 0; k < 4; ++k) EXPECT_EQ(StoredPlayer(k).Online, 0) << k;
}

TEST_F(Presence, AKilledNodeLeavesNoPresence) {
  AddRecord("KILLED", 0);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    // The killed node: inside the game, then stopped dead before any last step.
    close(ready[0]);
    HoldPresence(0);
    PlayerRecord me = DecodePlayer(Bytes(kPlayersFile).data());
    me.Online = 1;
    StoreCurrentPlayer(me);
    SaveCurrentPlayer();
    char byte = 1;
    if (write(ready[1], &byte, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  EXPECT_EQ(CountPresentPlayers(), 1);
  AddRecord("OTHER");
  BroadcastEvent(kRoomsChangedEvent, 0, 0, "0");
  EXPECT_TRUE(Exists("0.EVT")) << "alive: he hears of the change";
  std::filesystem::remove(Path("0.EVT"));

  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  BroadcastEvent(kRoomsChangedEvent, 0, 0, "0");
  EXPECT_FALSE(Exists("0.EVT"));
  EXPECT_EQ(CountPresentPlayers(), 1);
  EXPECT_EQ(StoredPlayer(0).Online, 0);
}

TEST_F(Presence, LeavingTheGameClearsTheFlagsThenLetsGo) {
  AddRecord("ME", 0);
  BecomeCaller("ME");
  HoldPresence(0);
  PlayerRecord me = LoadCurrentPlayer();
  me.Online = 1;
  me.Playing = 1;
  StoreCurrentPlayer(me);
  SaveCurrentPlayer();
  EXPECT_EQ(CountPresentPlayers(), 1) << "the caller counts himself";
  ASSERT_TRUE(HoldingPresence());
  PostEvent(0, kLobbyLineEvent, 0, 0, 0, "not taken before he left");
  ASSERT_TRUE(Exists("0.EVT"));

  LeaveGame();
  EXPECT_FALSE(HoldingPresence());
  EXPECT_FALSE(Exists("0.EVT")) << "the mailbox is emptied";
  PostEvent(0, kLobbyLineEvent, 0, 0, 0, "too late");
  EXPECT_FALSE(Exists("0.EVT"));
  EXPECT_EQ(StoredPlayer(0).Online, 0);
  EXPECT_EQ(StoredPlayer(0).Playing, 0);
  EXPECT_EQ(CountPresentPlayers(), 0);

  // A run that never came inside changes nothing at its end.
  me.Online = 1;
  StoreCurrentPlayer(me);
  SaveCurrentPlayer();
  LeaveGame();
  EXPECT_EQ(StoredPlayer(0).Online, 1);
}

}  // namespace
}  // namespace game

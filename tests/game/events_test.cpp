#include "game/events.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "door/program.h"
#include "platform/dos/file_watch.h"
#include "platform/dos/idle.h"
#include "platform/dos/runtime.h"
#include "platform/dos/testing_faults.h"
#include "tests/common/game_test_support.h"

namespace game {
namespace {

using testing::GameDirTest;

std::vector<std::pair<int16_t, std::string>> g_lines;
void CaptureLine(int16_t colour, std::string_view text) {
  g_lines.emplace_back(colour, text);
}

class GameEvents : public GameDirTest {
 protected:
  void SetUp() override {
    GameDirTest::SetUp();
    g_lines.clear();
    SetEventLineWriter(CaptureLine);
  }
  // Players 0 .. count-1, all online in the lobby.
  void LayPlayers(int count) {
    for (int k = 0; k < count; ++k) AddRecord("P" + std::to_string(k));
  }
  // CurrentPlayer as player `index`, at the lobby or at a game screen.
  void ActAs(uint16_t index, uint8_t playing) {
    BecomeCaller("P" + std::to_string(index));
    PlayerRecord me = LoadCurrentPlayer();
    me.Playing = playing;
    StoreCurrentPlayer(me);
  }
};

TEST_F(GameEvents, RecordLayout) {
  NodeEvent e{5, 0, 0, -2, "HI"};
  EventBytes b = EncodeEvent(e);
  EXPECT_EQ(b[0], 5);
  EXPECT_EQ(b[3], 0xFE);
  EXPECT_EQ(b[6], 0xFF);
  EXPECT_EQ(b[7], 2);
  EXPECT_EQ(b[8], 'H');
  EXPECT_EQ(DecodeEvent(b.data()), e);
  EXPECT_EQ(EventFileName(12), "12.EVT");
}

TEST_F(GameEvents, NothingIsWrittenForAPlayerNotOnline) {
  AddRecord("ANNA", 0);
  PostEvent(0, kLobbyLineEvent, 0, 0, 0, "hello");
  PostEvent(4, kLobbyLineEvent, 0, 0, 0, "to a record past the end");
  EXPECT_FALSE(Exists("0.EVT"));
  EXPECT_FALSE(Exists("4.EVT"));
}

TEST_F(GameEvents, EventsComeOutInOrderAndTheFileGoesWithTheLast) {
  LayPlayers(1);
  for (int k = 1; k <= 3; ++k)
    PostEvent(0, kRoomsChangedEvent, 0, 0, k, "event " + std::to_string(k));
  PostEvent(0, kLobbyLineEvent, 0, 0, 0, std::string(300, 'z'));
  for (int k = 1; k <= 3; ++k) {
    NodeEvent e = TakeEvent(0);
    EXPECT_EQ(e.EventTag, k);
    EXPECT_EQ(e.EventText, "event " + std::to_string(k));
  }
  EXPECT_EQ(TakeEvent(0).EventText, std::string(255, 'z'));
  EXPECT_FALSE(Exists("0.EVT"));
  EXPECT_EQ(TakeEvent(0), (NodeEvent{0, 0, 0, -1, ""}));
}

TEST_F(GameEvents, CutFilesGiveTheirWholeRecords) {
  LayPlayers(1);
  // No whole record at all: nothing to take, and the file goes.
  SetBytes("0.EVT", std::vector<uint8_t>(100, 7));
  EXPECT_EQ(TakeEvent(0).EventTag, kNoEventTag);
  EXPECT_FALSE(Exists("0.EVT"));

  // Two records and part of a third: a post goes over the part, and all three come out.
  PostEvent(0, 1, 0, 0, 1, "one");
  PostEvent(0, 1, 0, 0, 2, "two");
  Resize("0.EVT", 2 * kEventRecordSize + 100);
  PostEvent(0, 1, 0, 0, 3, "three");
  EXPECT_EQ(Bytes("0.EVT").size(), 3u * kEventRecordSize);
  Resize("0.EVT", 3 * kEventRecordSize + 50);
  for (int k = 1; k <= 3; ++k) EXPECT_EQ(TakeEvent(0).EventTag, k);
  EXPECT_EQ(TakeEvent(0).EventTag, kNoEventTag);
  EXPECT_FALSE(Exists("0.EVT"));
}

TEST_F(GameEvents, AMailboxIsTakenOutInOnePassAndEmptiedOnce) {
  LayPlayers(1);
  for (int k = 1; k <= 300; ++k) PostEvent(0, kLobbyLineEvent, 0, 0, k, "line");
  EXPECT_EQ(TakeEvent(0).EventTag, 1);
  EXPECT_FALSE(Exists("0.EVT")) << "every event taken at once, the file deleted, not rewritten";
  PostEvent(0, kRoomNoticeEvent, 0, 0, 301, "posted meanwhile");
  for (int k = 2; k <= 301; ++k) ASSERT_EQ(TakeEvent(0).EventTag, k) << "in the order posted";
  EXPECT_EQ(TakeEvent(0).EventTag, kNoEventTag);
  EXPECT_FALSE(Exists("0.EVT"));

  // Emptied whole, what the file holds and what the node has taken alike.
  for (int k = 1; k <= 3; ++k) PostEvent(0, kLobbyLineEvent, 0, 0, k, "old");
  EXPECT_EQ(TakeEvent(0).EventTag, 1);
  PostEvent(0, kLobbyLineEvent, 0, 0, 4, "old");
  EmptyMailbox(0);
  EXPECT_FALSE(Exists("0.EVT"));
  EXPECT_EQ(TakeEvent(0).EventTag, kNoEventTag);
}

TEST_F(GameEvents, AFullMailboxDropsLinesAndKeepsWhatTheGameNeeds) {
  LayPlayers(1);
  auto held = [this] { return Bytes("0.EVT").size() / kEventRecordSize; };
  for (uint32_t k = 0; k < kMailboxBound + 20; ++k) PostEvent(0, kLobbyLineEvent, 0, 0, 1, "flood");
  EXPECT_EQ(held(), kMailboxBound);
  PostEvent(0, kChatLineEvent, 0, 0, 1, "chat");
  EXPECT_EQ(held(), kMailboxBound) << "a chat line is a line";
  struct Case {
    uint8_t kind;
    bool kept;
  } cases[] = {
      {kRoomNoticeEvent, true},     {kRoomNoticeEvent, true},       // every notice
      {kPlayersChangedEvent, true}, {kPlayersChangedEvent, false},  // a change once
      {kRoomsChangedEvent, true},   {kRoomsChangedEvent, false},   {kLobbyLineEvent, false},
  };
  for (const Case& c : cases) {
    size_t before = held();
    PostEvent(0, c.kind, 0, 0, 2, "past the bound");
    EXPECT_EQ(held(), before + (c.kept ? 1 : 0)) << int{c.kind};
  }

  // Taken out, all of it arrives in order.
  ActAs(0, 0);
  ProcessEvents();
  EXPECT_EQ(g_lines.size(), kMailboxBound);
  EXPECT_TRUE(PlayersChanged);
  EXPECT_TRUE(RoomsChanged);
  EXPECT_FALSE(Exists("0.EVT"));
}

TEST_F(GameEvents, AnOversizedMailboxOfAnEarlierVersionIsTakenAsABoundedOne) {
  LayPlayers(1);
  std::vector<uint8_t> file;
  auto add = [&file](uint8_t kind, int32_t tag) {
    EventBytes b = EncodeEvent(NodeEvent{kind, 0, 0, tag, "old"});
    file.insert(file.end(), b.begin(), b.end());
  };
  for (int k = 0; k < 2000; ++k) add(kLobbyLineEvent, 1);
  add(kRoomNoticeEvent, 7);
  for (int k = 0; k < 50; ++k) add(kRoomsChangedEvent, 3);
  add(kLobbyLineEvent, 1);
  SetBytes("0.EVT", file);
  std::vector<NodeEvent> taken;
  for (NodeEvent e = TakeEvent(0); e.EventTag != kNoEventTag; e = TakeEvent(0)) taken.push_back(e);
  ASSERT_EQ(taken.size(), kMailboxBound + 2);
  EXPECT_EQ(taken[kMailboxBound].EventKind, kRoomNoticeEvent);
  EXPECT_EQ(taken[kMailboxBound + 1].EventKind, kRoomsChangedEvent);
  EXPECT_FALSE(Exists("0.EVT"));
}

TEST(GameEventColours, TagsCountRoundFifteenColours) {
  const std::pair<int32_t, int16_t> cases[] = {
      {1, 1},  {2, 2},  {15, 15},
      {16, 1}, {0, 15}, {30, 15},
      {31, 1}, {17, 2}, {2147483647, 2147483646 % 15 + 1},
  };
  for (auto [tag, colour] : cases) EXPECT_EQ(EventColour(tag), colour) << tag;
}

TEST(GameEventText, ControlBytesNeverReachTheTerminal) {
  EXPECT_EQ(ShownEventText("A\x1b[2J\x1d{QKGMODE}B\r\n\x07\x7f"
                           "C\xe9"),
            "A[2J{QKGMODE}BC\xe9");
}

TEST_F(GameEvents, LobbyLinesAreColouredByTheReceiversIndex) {
  LayPlayers(18);
  AddRecord("AT A GAME", 1, 1);  // 18: not in the lobby, gets no broadcast
  ActAs(3, 0);
  BroadcastEvent(kLobbyLineEvent, 0, 0, "P3: hi\x1b[5m");
  EXPECT_FALSE(Exists("18.EVT"));
  ProcessEvents();
  EXPECT_TRUE(EventsSeen);
  ActAs(17, 0);
  ProcessEvents();
  EXPECT_EQ(g_lines,
            (std::vector<std::pair<int16_t, std::string>>{{3, "P3: hi[5m"}, {2, "P3: hi[5m"}}));
}

TEST_F(GameEvents, ChatLinesAreColouredBySendersIndex) {
  LayPlayers(18);
  for (uint16_t seat : {uint16_t{3}, uint16_t{17}})
    PostEvent(seat, kChatLineEvent, 0, 0, 17, "P17: move!");
  ActAs(3, 1);
  ProcessEvents();
  ActAs(17, 1);
  ProcessEvents();
  EXPECT_EQ(g_lines,
            (std::vector<std::pair<int16_t, std::string>>{{2, "P17: move!"}, {2, "P17: move!"}}));
}

TEST_F(GameEvents, EachScreenActsOnItsOwnKinds) {
  LayPlayers(1);
  auto post_all = [] {
    for (uint8_t kind = 1; kind <= 5; ++kind) {
      PostEvent(0, kind, 0, 0, 0, "kind " + std::to_string(kind));
    }
  };
  post_all();
  ActAs(0, 0);
  ProcessEvents();
  EXPECT_EQ(g_lines, (std::vector<std::pair<int16_t, std::string>>{{15, "kind 1"}}));
  EXPECT_TRUE(PlayersChanged);
  EXPECT_TRUE(RoomsChanged);
  EXPECT_FALSE(RoomChanged) << "a turn notice in the lobby is dropped";
  EXPECT_FALSE(Exists("0.EVT"));

  g_lines.clear();
  PlayersChanged = RoomsChanged = false;
  post_all();
  ActAs(0, 1);
  ProcessEvents();
  EXPECT_EQ(g_lines, (std::vector<std::pair<int16_t, std::string>>{{15, "kind 4"},
                                                                   {kColourInForce, "kind 5"}}));
  EXPECT_TRUE(RoomChanged);
  EXPECT_FALSE(PlayersChanged);
  EXPECT_FALSE(RoomsChanged);
}

TEST_F(GameEvents, PollingLooksOncePerSecond) {
  LayPlayers(1);
  ActAs(0, 0);
  uint32_t before = EventFileProbes();
  // The idle rule would sleep between these polls on a slow build (sanitizers, a loaded
  // machine) until the second had passed; this counts probes, not time.
  platform::SetIdleRule(false);
  for (int k = 0; k < 1000; ++k) PollEvents();
  platform::SetIdleRule(true);
  EXPECT_EQ(EventFileProbes() - before, 1u);
  EXPECT_FALSE(EventsSeen) << "no file, so nothing was processed";

  PostEvent(0, kLobbyLineEvent, 0, 0, 0, "later");
  EventPollTimer = door::Timer{};  // the second is up
  PollEvents();
  EXPECT_TRUE(EventsSeen);
  EXPECT_EQ(g_lines.size(), 1u);
}

// Another node's write to the mailbox, on this machine, is looked at before the second is up;
// with no change notices to be had (FLIPO_WATCH=0) the once-a-second poll still serves.
TEST_F(GameEvents, AWriteToTheMailboxIsSeenBeforeTheSecond) {
  LayPlayers(2);
  for (bool notices : {true, false}) {
    SCOPED_TRACE(notices ? "notices" : "FLIPO_WATCH=0");
    if (!notices) setenv("FLIPO_WATCH", "0", 1);
    platform::ResetFileWatches();
    ActAs(0, 0);
    g_lines.clear();
    EventPollTimer = door::Timer{};
    PollEvents();  // the second was up: a look, and the watch begins
    door::StartTimerSeconds(EventPollTimer, 3600);
    // The other node: a child process, so the write is nobody's in this one.
    pid_t child = fork();
    if (child == 0) {
      PostEvent(0, kLobbyLineEvent, 0, 0, 1, "P1: early");
      _exit(0);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_EQ(status, 0);
    PollEvents();
    EXPECT_EQ(g_lines.size(), notices ? 1u : 0u);
    EventPollTimer = door::Timer{};
    PollEvents();
    EXPECT_EQ(g_lines.size(), 1u) << "the second's poll takes it either way";
    unsetenv("FLIPO_WATCH");
  }
  platform::ResetFileWatches();
}

TEST_F(GameEvents, AFullDiskLeavesTheWaitingEventsWhole) {
  LayPlayers(1);
  PostEvent(0, kLobbyLineEvent, 0, 0, 1, "kept");
  platform::testing::SetWriteBudget(100);
  try {
    PostEvent(0, kLobbyLineEvent, 0, 0, 2, "lost to the full disk");
    ADD_FAILURE() << "a full disk must not pass for a posted event";
  } catch (const platform::RuntimeFault& fault) {
    EXPECT_EQ(fault.code, platform::kDiskFull);
  }
  platform::testing::ClearFileFaults();
  EXPECT_EQ(Bytes("0.EVT").size(), kEventRecordSize);
  EXPECT_EQ(TakeEvent(0).EventText, "kept");
}

}  // namespace
}  // namespace game

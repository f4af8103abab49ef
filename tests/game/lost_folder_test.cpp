// A game folder whose file system has gone (a network mount that lost its server, a FUSE client
// that died): no call there may read as "no such file", or a node would go on polling a folder
// it takes for empty, for as long as its caller stays.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "door/text.h"
#include "game/events.h"
#include "game/players.h"
#include "game/presence.h"
#include "game/rooms.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/runtime.h"
#include "tests/common/game_test_support.h"
#include "tests/common/lost_mount.h"

namespace game {
namespace {

uint16_t RunErrorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const platform::RuntimeFault& fault) {
    return fault.code;
  }
  return 0;
}

class LostFolder : public testing::GameDirTest {
 protected:
  void SetUp() override {
    std::string why_not = mount_.Make();
    if (!why_not.empty()) GTEST_SKIP() << why_not;
    GameDirTest::SetUp();
    ready_ = true;
    AddRecord("ANNA");
    BecomeCaller("ANNA");
    // The node works in the folder, which then goes away under it.
    testing::WorkThrough(mount_.path());
    mount_.TakeAway();
  }
  void TearDown() override {
    if (ready_) GameDirTest::TearDown();
  }

  flipo_test::LostMount mount_;
  bool ready_ = false;
};

TEST_F(LostFolder, FileCallsAnswerDriveNotReadyNeverNotFound) {
  using namespace platform;
  FileHandle handle = kNoHandle;
  uint8_t attributes = 0;
  SearchRec found;
  const std::vector<std::pair<const char*, std::function<uint16_t()>>> calls = {
      {"open", [&] { return DosOpen("GAMES.DAT", kOpenReadWriteShared, handle); }},
      {"open below a folder", [&] { return DosOpen("NODE1\\DOOR.SYS", kOpenReadShared, handle); }},
      {"open by drive", [&] { return DosOpen("C:\\PLAYERS.DAT", kOpenReadShared, handle); }},
      {"exclusive create", [&] { return DosCreateNew("0.EVT", 0, handle); }},
      {"create", [&] { return DosCreate("VNSCORE.ANS", 0, handle); }},
      {"delete", [&] { return DosDelete("0.EVT"); }},
      {"attributes", [&] { return DosGetAttributes("GAMES.DAT", attributes); }},
      {"search", [&] { return DosFindFirst("*.EVT", kAttrAnyFile, found); }},
      {"change folder", [&] { return DosChangeDir("NODE1"); }},
  };
  for (const auto& [what, call] : calls) EXPECT_EQ(call(), kDriveNotReady) << what;
  // The existence test itself never reports; what polls must ask otherwise (below).
  EXPECT_FALSE(door::FileExists("GAMES.DAT"));
}

TEST_F(LostFolder, ThePollsAndTheSharedFilesEndTheVisitWithARuntimeError) {
  const std::vector<std::pair<const char*, std::function<void()>>> steps = {
      {"the event poll", [] { PollEvents(); }},
      {"taking an event", [] { TakeEvent(0); }},
      {"posting an event", [] { PostEvent(0, kLobbyLineEvent, 0, 0, 0, "hello"); }},
      {"reading a room", [] { ReadRoom(0); }},
      {"counting who is online", [] { CountPresentPlayers(); }},
      {"saving the caller", [] { SaveCurrentPlayer(); }},
      {"holding a presence", [] { HoldPresence(0); }},
  };
  for (const auto& [what, step] : steps) {
    EventPollTimer = door::Timer{};
    EXPECT_EQ(RunErrorOf(step), platform::kDriveNotReady) << what;
  }
}

}  // namespace
}  // namespace game

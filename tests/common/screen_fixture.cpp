#include "tests/common/screen_fixture.h"

#include <gtest/gtest.h>

#include "door/caller_info.h"
#include "door/node_setup.h"
#include "door/port.h"
#include "door/program.h"
#include "door/timers.h"
#include "platform/dos/clock.h"
#include "platform/dos/console.h"
#include "platform/dos/idle.h"
#include "platform/dos/intr.h"
#include "platform/dos/keyboard.h"
#include "screens/dialog.h"
#include "screens/status_line.h"

namespace screens::testing {
namespace {

struct Arrival {
  int32_t tick;
  std::string bytes;
  std::function<void()> action;
};

flipo_test::ScriptedFossil* g_fossil = nullptr;
platform::IntrService g_inner = nullptr;
std::vector<Arrival> g_arrivals;

// Hands the scripted driver the bytes whose time has come, then lets it answer.
void TimedService(platform::Registers& r) {
  int32_t now = static_cast<int32_t>(platform::PeekBiosTicks());
  for (auto it = g_arrivals.begin(); it != g_arrivals.end();) {
    if (it->tick <= now) {
      for (char c : it->bytes) g_fossil->input.push_back(static_cast<uint8_t>(c));
      std::function<void()> action = std::move(it->action);
      it = g_arrivals.erase(it);
      if (action) {
        action();
        it = g_arrivals.begin();
      }
    } else {
      ++it;
    }
  }
  // Like a real line, which wakes an idle wait when its bytes come: the next arrival is noted.
  for (const Arrival& a : g_arrivals) {
    platform::NoteWakeTick(static_cast<uint32_t>(a.tick > now ? a.tick : now + 1));
  }
  bool receive = r.ah() == 0x02;
  g_inner(r);
  // A byte handed over is activity: the idle rule must not pause a reader being fed.
  if (receive && (r.ax & 0x8000) == 0) platform::NotePollActivity();
}

}  // namespace

void ScreenTest::SetUp() {
  GameDirTest::SetUp();
  ASSERT_TRUE(platform::SetClock("2026-03-01 12:00:00", ClockRate()));
  platform::ResetConsoleForTesting();
  platform::ResetKeyboardForTesting();
  ResetStatusLineForTesting();
  ListColour = 15;
  RedrawAfterDialog = false;
  g_fossil = &fossil_;
  g_inner = platform::SetIntrService(0x14, TimedService);
  g_arrivals.clear();
  door::CurrentSetup = door::NodeSetup{};
  door::Caller.PortText = "2400";
  door::Caller.PortNumber = 1;
  std::string name;
  ASSERT_EQ(door::OpenCallerPort(name), door::kPortOnline);
  // Plenty of time, so that no warning box opens unless a test asks for one.
  door::SetTimeLimit(3600);
  fossil_.sent.clear();
}

void ScreenTest::TearDown() {
  door::CloseCallerPort();
  platform::SetIntrService(0x14, g_inner);
  g_fossil = nullptr;
  g_arrivals.clear();
  platform::ResetKeyboardForTesting();
  ResetStatusLineForTesting();
  platform::ResetClock();
  GameDirTest::TearDown();
}

void ScreenTest::ArriveAfter(double seconds, const std::string& bytes) {
  g_arrivals.push_back({door::CurrentTick() + static_cast<int32_t>(seconds * 18.2), bytes, {}});
}

void ScreenTest::RunAfter(double seconds, std::function<void()> action) {
  g_arrivals.push_back(
      {door::CurrentTick() + static_cast<int32_t>(seconds * 18.2), "", std::move(action)});
}

std::vector<std::string> ScreenTest::TakeCommands(std::string* loose) {
  std::vector<std::string> frames = SplitFrames(fossil_.sent, loose);
  fossil_.sent.clear();
  return frames;
}

std::vector<std::string> SplitFrames(const std::string& sent, std::string* loose) {
  std::vector<std::string> frames;
  size_t at = 0;
  while (at < sent.size()) {
    size_t open = sent.find("\x1d{", at);
    if (loose) loose->append(sent, at, open == std::string::npos ? std::string::npos : open - at);
    if (open == std::string::npos) break;
    size_t close = sent.find('}', open + 2);
    EXPECT_NE(close, std::string::npos) << "a frame left open: " << sent.substr(open);
    if (close == std::string::npos) break;
    std::string text = sent.substr(open + 2, close - open - 2);
    EXPECT_LE(text.size() + 3, 255u) << text;
    EXPECT_EQ(text.find('\x1d'), std::string::npos) << "a GS inside a frame: " << text;
    frames.push_back(text);
    at = close + 1;
  }
  return frames;
}

}  // namespace screens::testing

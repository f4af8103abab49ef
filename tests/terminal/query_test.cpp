// QueryTerminal over an open caller port: the door's port opening, the port layer and its FOSSIL
// driver, with a scripted INT 14h service whose input bytes arrive at given clock ticks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/caller_info.h"
#include "door/node_setup.h"
#include "door/port.h"
#include "door/timers.h"
#include "platform/dos/clock.h"
#include "platform/dos/idle.h"
#include "platform/dos/intr.h"
#include "platform/dos/runtime.h"
#include "terminal/channel.h"
#include "tests/common/scripted_fossil.h"

namespace terminal {
namespace {

struct Arrival {
  int32_t tick;
  std::string bytes;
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
      it = g_arrivals.erase(it);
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
  // A byte handed over is activity, as it is for the platform's own driver: the idle rule must
  // not pause a reader that is being fed.
  if (receive && (r.ax & 0x8000) == 0) platform::NotePollActivity();
}

class QueryOverPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Midday, twenty times real time: a 10-second query takes half a second.
    ASSERT_TRUE(platform::SetClock("2026-03-01 12:00:00", 20));
    g_fossil = &fossil_;
    g_inner = platform::SetIntrService(0x14, TimedService);
    g_arrivals.clear();
    door::CurrentSetup = door::NodeSetup{};
    door::Caller = door::CallerInfo{};
    door::Caller.PortText = "2400";
    door::Caller.PortNumber = 1;
    std::string name;
    ASSERT_EQ(door::OpenCallerPort(name), door::kPortOnline);
    fossil_.sent.clear();
  }
  void TearDown() override {
    door::CloseCallerPort();
    platform::SetIntrService(0x14, g_inner);
    g_fossil = nullptr;
    platform::ResetClock();
  }
  // Bytes that arrive `seconds` (in ticks) from now.
  static void ArriveAfter(double seconds, const std::string& bytes) {
    g_arrivals.push_back({door::CurrentTick() + static_cast<int32_t>(seconds * 18.2), bytes});
  }

  flipo_test::ScriptedFossil fossil_;
};

TEST_F(QueryOverPortTest, AReplyInTimeIsReturnedWithoutItsEnd) {
  ArriveAfter(1,
              "QKTERM\xff"
              "after");
  EXPECT_EQ(QueryTerminal("dQKTERM", 10), "QKTERM");
  EXPECT_EQ(fossil_.sent, "\x1d{dQKTERM}");
  // What follows the reply is left for the next reader.
  ASSERT_FALSE(fossil_.input.empty());
  EXPECT_EQ(fossil_.input.front(), 'a');
}

TEST_F(QueryOverPortTest, ZerosAreSkippedAndALongReplyIsCut) {
  ArriveAfter(0, std::string("\0N\0O\xff", 5));
  EXPECT_EQ(QueryTerminal("dmFLIPOv1.S3M", 5), "NO");
  ArriveAfter(0.5, std::string(300, 's') + "\xff");
  EXPECT_EQ(QueryTerminal("dfo8x8.fnt", 5), std::string(255, 's'));
}

TEST_F(QueryOverPortTest, AReplyEndingAfterTheTimeLimitIsEmpty) {
  int32_t start = door::CurrentTick();
  ArriveAfter(1, "QKT");
  ArriveAfter(3, "ERM\xff");
  EXPECT_EQ(QueryTerminal("dQKTERM", 2), "");
  EXPECT_GE(door::CurrentTick() - start, door::SecondsToTicks(2));
  // No reply at all: the same, after the full time.
  fossil_.input.clear();
  g_arrivals.clear();
  start = door::CurrentTick();
  EXPECT_EQ(QueryTerminal("dVCARD", 2), "");
  EXPECT_GE(door::CurrentTick() - start, door::SecondsToTicks(2));
}

TEST_F(QueryOverPortTest, ACallerWhoHangsUpDuringAQueryEndsTheProgram) {
  fossil_.carrier = false;
  EXPECT_THROW(QueryTerminal("dQKTERM", 10), platform::ProgramHalt);
  fossil_.carrier = true;
}

}  // namespace
}  // namespace terminal

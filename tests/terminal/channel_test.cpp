#include "terminal/channel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/port.h"
#include "door/timers.h"
#include "platform/dos/clock.h"

namespace terminal {
namespace {

TEST(FrameCommand, WrapsTheTextInGsBraceAndBrace) {
  EXPECT_EQ(FrameCommand("2RESET"), "\x1d{2RESET}");
  EXPECT_EQ(FrameCommand(""), "\x1d{}");
  EXPECT_EQ(FrameCommand("2XT,256,27,15,8,a,b"), "\x1d{2XT,256,27,15,8,a,b}");
}

TEST(FrameCommand, TextCannotEndTheFrameOrStartAnother) {
  // A player's name as a caller might type it, drawn inside a text command.
  EXPECT_EQ(FrameCommand("2XT,256,27,15,8,Bob}\x1b[2J\x1d{2RESET"),
            "\x1d{2XT,256,27,15,8,Bob?\x1b[2J?{2RESET}");
  std::string frame = FrameCommand(std::string(300, 'x'));
  EXPECT_EQ(frame.size(), kMaxFrame);
  EXPECT_EQ(frame.back(), '}');
  EXPECT_EQ(FrameCommand(std::string(252, 'x')).size(), 255u);
}

std::string Collect(const std::vector<uint8_t>& bytes, bool* ended = nullptr) {
  std::string reply;
  bool end = false;
  for (uint8_t b : bytes) {
    EXPECT_FALSE(end) << "bytes after the end";
    end = AddReplyByte(reply, b);
  }
  if (ended) *ended = end;
  return reply;
}

TEST(AddReplyByte, SkipsZerosKeeps255BytesAndStopsAtTheEnd) {
  bool ended = false;
  EXPECT_EQ(Collect({0, 'N', 0, 'O', 255}, &ended), "NO");
  EXPECT_TRUE(ended);
  EXPECT_EQ(Collect({'Q', 'K', 0x80, 0xFE}, &ended), "QK\x80\xFE");
  EXPECT_FALSE(ended);
  std::vector<uint8_t> long_reply(300, 'r');
  long_reply.push_back(255);
  EXPECT_EQ(Collect(long_reply, &ended), std::string(255, 'r'));
  EXPECT_TRUE(ended);
}

TEST(QueryTerminal, InLocalModeWaitsItsFullTimeAndAnswersNothing) {
  ASSERT_FALSE(door::PortIsOpen);
  ASSERT_TRUE(platform::SetClock("2026-03-01 12:00:00", 100));
  int32_t start = door::CurrentTick();
  EXPECT_EQ(QueryTerminal("dQKTERM", 5), "");
  EXPECT_GE(door::CurrentTick() - start, door::SecondsToTicks(5));
  platform::ResetClock();
}

}  // namespace
}  // namespace terminal

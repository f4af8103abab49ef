#include "platform/dos/idle.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace platform {
namespace {

using Steady = std::chrono::steady_clock;

// Polls as an idle loop does until one idle wait has begun and ended.
void OneWait() {
  const uint64_t before = IdleWaitCount();
  const auto give_up = Steady::now() + std::chrono::seconds(5);
  while (IdleWaitCount() == before && Steady::now() < give_up) NotePollEmpty();
  ASSERT_GT(IdleWaitCount(), before);
}

// Whether a wait leaves `fd` unread. The answer holds a millisecond, which a loaded machine may
// let go by between the wait and the look: a few tries.
bool QuietAfterAWait(int fd) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    OneWait();
    if (!MayBeReadable(fd)) return true;
  }
  return false;
}

class QuietDescriptorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetIdleRule(true);
    ASSERT_EQ(pipe(fds_), 0);
  }
  void TearDown() override {
    RemoveIdleDescriptor(fds_[0]);
    close(fds_[0]);
    close(fds_[1]);
    SetIdleRule(true);
  }
  int fds_[2] = {-1, -1};
};

TEST_F(QuietDescriptorTest, AWatchedDescriptorIsReadWhenAWaitFindsItReadable) {
  AddIdleDescriptor(fds_[0]);
  EXPECT_TRUE(MayBeReadable(fds_[0]));  // no wait has looked yet
  EXPECT_TRUE(QuietAfterAWait(fds_[0]));
  ASSERT_EQ(write(fds_[1], "k", 1), 1);
  // What came after the wait ends the next one at once, and that one says so.
  OneWait();
  EXPECT_TRUE(MayBeReadable(fds_[0]));
  char c;
  ASSERT_EQ(read(fds_[0], &c, 1), 1);
  NoteReadDry(fds_[0]);  // the polls tell of a watched one: no change
  EXPECT_TRUE(MayBeReadable(fds_[0]));
  EXPECT_TRUE(QuietAfterAWait(fds_[0]));
  // A loop too busy to wait reads it again a moment later.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(MayBeReadable(fds_[0]));
}

TEST_F(QuietDescriptorTest, AnUnwatchedDescriptorReadDryWaitsAMoment) {
  // A regular file: no poll can tell that it grew.
  EXPECT_TRUE(MayBeReadable(fds_[0]));
  bool quiet = false;
  for (int attempt = 0; attempt < 5 && !quiet; ++attempt) {
    NoteReadDry(fds_[0]);
    quiet = !MayBeReadable(fds_[0]);
  }
  EXPECT_TRUE(quiet);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(MayBeReadable(fds_[0]));
}

TEST_F(QuietDescriptorTest, WithTheIdleRuleOffEveryReadIsMade) {
  SetIdleRule(false);
  NoteReadDry(fds_[0]);
  EXPECT_TRUE(MayBeReadable(fds_[0]));
}

TEST_F(QuietDescriptorTest, ADescriptorTakenOutOfTheWaitsIsForgotten) {
  AddIdleDescriptor(fds_[0]);
  ASSERT_TRUE(QuietAfterAWait(fds_[0]));
  RemoveIdleDescriptor(fds_[0]);
  // The number may come back for another file, which nobody has looked at.
  EXPECT_TRUE(MayBeReadable(fds_[0]));
}

}  // namespace
}  // namespace platform

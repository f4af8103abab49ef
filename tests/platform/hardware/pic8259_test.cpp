#include "platform/hardware/pic8259.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// Raises `ir`, takes the interrupt if the controller offers it; -1 when it does not.
int Raise(Pic8259& pic, int ir) {
  pic.SetInput(ir, true);
  const int pending = pic.PendingRequest();
  if (pending >= 0) pic.Acknowledge(pending);
  return pending;
}

TEST(Pic8259, MaskAndVector) {
  Pic8259 pic(0x08);
  pic.Write(1, 0x10);  // IRQ 4 masked
  pic.SetInput(4, true);
  EXPECT_EQ(pic.PendingRequest(), -1);
  pic.Write(1, 0x00);
  ASSERT_EQ(pic.PendingRequest(), 4);
  EXPECT_EQ(pic.Acknowledge(4), 0x0C);
  EXPECT_EQ(pic.in_service(), 0x10);
  EXPECT_EQ(pic.Read(1), 0x00);
}

TEST(Pic8259, EdgeTriggeredRequestsNeedANewEdge) {
  Pic8259 pic(0x08);
  ASSERT_EQ(Raise(pic, 3), 3);
  pic.Write(0, kPicNonSpecificEoi);
  // Still high, no new edge: nothing more to take.
  pic.SetInput(3, true);
  EXPECT_EQ(pic.PendingRequest(), -1);
  pic.SetInput(3, false);
  EXPECT_EQ(Raise(pic, 3), 3);
}

TEST(Pic8259, FullyNestedAndNonSpecificEoi) {
  Pic8259 pic(0x08);
  ASSERT_EQ(Raise(pic, 4), 4);
  // Lower priority waits while IRQ 4 is in service; higher priority nests.
  pic.SetInput(5, true);
  EXPECT_EQ(pic.PendingRequest(), -1);
  EXPECT_EQ(Raise(pic, 3), 3);
  EXPECT_EQ(pic.in_service(), 0x18);
  pic.Write(0, kPicNonSpecificEoi);  // finishes IRQ 3, the highest in service
  EXPECT_EQ(pic.in_service(), 0x10);
  pic.Write(0, kPicNonSpecificEoi);
  EXPECT_EQ(pic.in_service(), 0x00);
  EXPECT_EQ(pic.PendingRequest(), 5);
}

TEST(Pic8259, SetPriorityCommand) {
  struct Case {
    uint8_t command;
    int lowest;
    int wins;  // of IRQ 1 and IRQ 4 both pending
  };
  const Case cases[] = {
      {0xC7, 7, 1},  // power-on order
      {0xC2, 2, 4},  // 0xC0 + (3 - 1): IRQ 3 highest, then 4 ... 1 after 7, 0
      {0xC3, 3, 4},  // IRQ 4 highest
      {0xC0, 0, 1},  // IRQ 1 highest
  };
  for (const Case& c : cases) {
    Pic8259 pic(0x08);
    pic.Write(0, c.command);
    EXPECT_EQ(pic.lowest_priority(), c.lowest) << std::hex << int(c.command);
    pic.SetInput(1, true);
    pic.SetInput(4, true);
    EXPECT_EQ(pic.PendingRequest(), c.wins) << std::hex << int(c.command);
  }
}

TEST(Pic8259, InitialisationWordsAndRegisterReads) {
  Pic8259 pic(0x08);
  pic.Write(1, 0xFF);
  pic.Write(0, 0x11);  // ICW1: cascade, ICW4 follows
  pic.Write(1, 0x20);  // ICW2: vectors from 0x20
  pic.Write(1, 0x04);  // ICW3
  pic.Write(1, 0x01);  // ICW4
  EXPECT_EQ(pic.vector_base(), 0x20);
  EXPECT_EQ(pic.mask(), 0x00);  // ICW1 clears the mask
  pic.Write(1, 0xFE);           // now an ordinary mask write
  EXPECT_EQ(pic.mask(), 0xFE);
  pic.SetInput(0, true);
  EXPECT_EQ(pic.Read(0), 0x01);  // IRR by default
  EXPECT_EQ(pic.Acknowledge(0), 0x20);
  pic.Write(0, 0x0B);  // OCW3: read ISR
  EXPECT_EQ(pic.Read(0), 0x01);
  pic.Write(0, 0x60);  // specific EOI for IR 0
  EXPECT_EQ(pic.Read(0), 0x00);
}

}  // namespace
}  // namespace platform

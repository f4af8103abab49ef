/*
 * Issues software interrupts through Intr and reads the answers back from the same Registers. The
 * machine profile and the vector table are shared by the process, so each test puts back what it
 * changes; ProfileGuard does so even when an ASSERT returns early.
 */
#include "platform/dos/intr.h"

#include <gtest/gtest.h>

#include "platform/dos/clock.h"

namespace platform {
namespace {

struct ProfileGuard {
  MachineProfile saved = GetMachineProfile();
  ~ProfileGuard() { SetMachineProfile(saved); }
};

// The three questions a door asks to tell what it runs under.
uint8_t DosMajorVersion() {
  Registers r;
  r.set_ah(0x30);
  Intr(0x21, r);
  return r.al();
}

bool DesqviewAnswers() {
  Registers r;
  r.ax = 0x2B01;
  r.cx = 0x4445;
  r.dx = 0x5351;
  Intr(0x21, r);
  return r.al() != 0xFF;
}

bool WindowsAnswers() {
  Registers r;
  r.ax = 0x160A;
  Intr(0x2F, r);
  return r.ax == 0;
}

TEST(Intr, PlainDosAnswersAsPlainDos) {
  ProfileGuard guard;
  SetMachineProfile(MachineProfile{});
  EXPECT_EQ(DosMajorVersion(), 6);
  EXPECT_FALSE(DesqviewAnswers());
  EXPECT_FALSE(WindowsAnswers());
  EXPECT_EQ(MachineModelByte(), 0xFC);
}

TEST(Intr, ProfilesAnswerAsOs2WindowsDesqviewPs2) {
  ProfileGuard guard;
  SetMachineProfile(MachineProfileFrom("os2,windows,desqview,ps2"));
  EXPECT_GE(DosMajorVersion(), 20);
  EXPECT_TRUE(DesqviewAnswers());
  EXPECT_TRUE(WindowsAnswers());
  EXPECT_EQ(MachineModelByte(), 0xF8);
  ConfigurationTable t;
  ASSERT_TRUE(MachineConfiguration(t));
  EXPECT_EQ(t.bytes[5] & 0x02, 0x02);
  Registers r;
  r.set_ah(0xC0);
  Intr(0x15, r);
  EXPECT_FALSE(r.carry());
}

TEST(Intr, TickCountComesInCxDx) {
  ASSERT_TRUE(SetClock("2026-01-01 01:00:00", 1.0));
  Registers r;
  Intr(0x1A, r);
  // The 32-bit count arrives split, CX high and DX low. One hour after midnight at about 18.2065
  // ticks a second is 65543, or 0x10007, so a lost high word would show.
  uint32_t ticks = (static_cast<uint32_t>(r.cx) << 16) | r.dx;
  EXPECT_NEAR(static_cast<double>(ticks), 65543.0, 2.0);
  ResetClock();
}

TEST(Intr, InstalledServicesAnswerAndUnknownVectorsLeaveRegistersAlone) {
  auto old = SetIntrService(0x60, [](Registers& r) { r.ax = 0x1954; });
  Registers r;
  Intr(0x60, r);
  EXPECT_EQ(r.ax, 0x1954);
  // Puts the former holder of the vector back, so that the next call shows AX passing through
  // unchanged.
  SetIntrService(0x60, old);
  r = Registers{};
  r.ax = 0x1234;
  Intr(0x60, r);
  EXPECT_EQ(r.ax, 0x1234);
}

}  // namespace
}  // namespace platform

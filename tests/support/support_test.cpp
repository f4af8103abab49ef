#include <gtest/gtest.h>

#include <string>

#include "support/calendar.h"
#include "support/crc.h"
#include "support/heap.h"
#include "support/paths.h"
#include "support/random.h"
#include "support/status.h"

namespace support {
namespace {

TEST(Crc, TablesGiveThePublishedCheckValues) {
  const std::string check = "123456789";
  uint16_t crc16 = 0;
  // CRC-16/XMODEM: the message, then two zero bytes to flush the register.
  for (char c : check) crc16 = UpdateCrc16(static_cast<uint8_t>(c), crc16);
  crc16 = UpdateCrc16(0, UpdateCrc16(0, crc16));
  EXPECT_EQ(crc16, 0x31C3);
  uint32_t crc32 =
      ~UpdateCrc32Block(reinterpret_cast<const uint8_t*>(check.data()), check.size(), 0xFFFFFFFFu);
  EXPECT_EQ(crc32, 0xCBF43926u);
  uint32_t bytewise = 0xFFFFFFFFu;
  for (char c : check) bytewise = UpdateCrc32(static_cast<uint8_t>(c), bytewise);
  EXPECT_EQ(~bytewise, 0xCBF43926u);
  EXPECT_EQ(Crc32Table(), kCrc32Table.data());
}

TEST(Calendar, DayNumbersAtTheEdges) {
  struct Case {
    int16_t d, m, y;
    uint16_t n;
  } cases[] = {
      {1, 1, 1900, 0},         {28, 2, 1900, 58},      {1, 3, 1900, 59},
      {29, 2, 1900, kNoDate},  {1, 1, 1901, 365},      {1, 1, 1970, 25567},
      {1, 1, 70, 25567},       {31, 12, 2078, 65378},  {1, 1, 2079, kNoDate},
      {31, 12, 1899, kNoDate}, {31, 4, 2000, kNoDate}, {0, 1, 2000, kNoDate},
      {1, 13, 2000, kNoDate},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DayNumberOf(c.d, c.m, c.y), c.n) << c.d << "." << c.m << "." << c.y;
  EXPECT_NE(DayNumberOf(29, 2, 2000), kNoDate);
  EXPECT_EQ(DayNumberOf(29, 2, 2100), kNoDate);
  EXPECT_TRUE(IsLeap(2000));
  EXPECT_FALSE(IsLeap(1900));
  EXPECT_FALSE(IsLeap(4000));
  EXPECT_EQ(MonthLength(2, 96), 29);
  EXPECT_EQ(MonthLength(13, 2000), 0);
}

TEST(Calendar, DayNumbersRoundTripOverTheWholeRange) {
  uint16_t expected = 0;
  for (int16_t y = 1900; y <= 2078; ++y) {
    for (int16_t m = 1; m <= 12; ++m) {
      for (int16_t d = 1; d <= MonthLength(m, y); ++d) {
        ASSERT_EQ(DayNumberOf(d, m, y), expected) << d << "." << m << "." << y;
        CalendarDate back = DateOfDayNumber(expected);
        ASSERT_EQ(back.day, d);
        ASSERT_EQ(back.month, m);
        ASSERT_EQ(back.year, y);
        ++expected;
      }
    }
  }
  EXPECT_EQ(expected, kLastDayNumber + 1);
  CalendarDate none = DateOfDayNumber(kNoDate);
  EXPECT_EQ(none.day + none.month + none.year, 0);
}

TEST(Calendar, TimesAndStamps) {
  EXPECT_EQ(SecondsOfTime(25, 0, 1), 3601);
  TimeOfDay t = TimeOfSeconds(86399);
  EXPECT_EQ(t.hours, 23);
  EXPECT_EQ(t.minutes, 59);
  EXPECT_EQ(t.seconds, 59);
  TimeOfDay none = TimeOfSeconds(-1);
  EXPECT_EQ(none.hours + none.minutes + none.seconds, 0);

  DateStamp a{100, 80000}, b{102, 1000};
  StampGap ab = StampDifference(a, b), ba = StampDifference(b, a);
  EXPECT_EQ(ab.days, 1);
  EXPECT_EQ(ab.seconds, 7400);
  EXPECT_EQ(ba.days, ab.days);
  EXPECT_EQ(ba.seconds, ab.seconds);

  DateStamp half_past{500, 1800}, moved;
  AdvanceStamp(half_past, moved, 0, -3600);
  EXPECT_EQ(moved.day, 499);
  EXPECT_EQ(moved.seconds, 84600);  // 23:30 the day before
  AdvanceStamp(half_past, moved, 2, 86400 + 90000);
  EXPECT_EQ(moved.day, 504);
  EXPECT_EQ(moved.seconds, 1800 + 3600);
  AdvanceStamp(half_past, moved, -1, -2 * 86400);
  EXPECT_EQ(moved.day, 497);
  EXPECT_EQ(moved.seconds, 1800);
}

TEST(Paths, Helpers) {
  struct Case {
    const char* in;
    const char* with_sep;
    const char* dir;
    const char* name;
  } cases[] = {
      {"", "", "", ""},
      {"C:", "C:", "C:", ""},
      {"C:\\", "C:\\", "C:\\", ""},
      {"C:\\DOOR", "C:\\DOOR\\", "C:\\", "DOOR"},
      {"C:\\DOOR\\MAIN.PCX", "C:\\DOOR\\MAIN.PCX\\", "C:\\DOOR", "MAIN.PCX"},
      {"A:MAIN.PCX", "A:MAIN.PCX\\", "A:", "MAIN.PCX"},
      {"\\X", "\\X\\", "\\", "X"},
      {"SUB\\X", "SUB\\X\\", "SUB", "X"},
      {"MAIN.PCX", "MAIN.PCX\\", "", "MAIN.PCX"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WithDirSeparator(c.in), c.with_sep) << c.in;
    EXPECT_EQ(DirectoryPart(c.in), c.dir) << c.in;
    EXPECT_EQ(FileNamePart(c.in), c.name) << c.in;
  }
  EXPECT_EQ(FileNamePart(std::string(100, 'N')).size(), 64u);
  EXPECT_EQ(UpperCased("main.pcx\xE9"), "MAIN.PCX\xE9");
  size_t point;
  EXPECT_TRUE(ExtensionPresent("A\\B.ZIP", point));
  EXPECT_EQ(point, 4u);
  EXPECT_FALSE(ExtensionPresent("DIR.X\\FILE", point));
  EXPECT_EQ(WithDefaultExtension("DIR.X\\FILE", "ZIP"), "DIR.X\\FILE.ZIP");
  EXPECT_EQ(WithDefaultExtension("FILE.TXT", "ZIP"), "FILE.TXT");
  EXPECT_EQ(WithDefaultExtension("", "ZIP"), "");
  EXPECT_EQ(WithDefaultExtension("F", "LONGER"), "F.LONG");
}

TEST(Heap, FailureGivesNullNotAnEnd) {
  void* block = nullptr;
  ASSERT_TRUE(TryAllocate(block, 66));
  ReleaseBlock(block, 66);
  EXPECT_EQ(block, nullptr);
  ReleaseBlock(block, 66);  // releasing null does nothing
  FailNextAllocations(1);
  EXPECT_FALSE(TryAllocate(block, 10));
  EXPECT_EQ(block, nullptr);
  uint8_t* s = HeapString("SUB\\");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s[0], 4);
  EXPECT_EQ(HeapStringText(s), "SUB\\");
  FreeHeapString(s);
  EXPECT_EQ(s, nullptr);
  FailNextAllocations(1);
  EXPECT_EQ(HeapString("X"), nullptr);
}

TEST(Heap, AHolderIsZeroFilledAndHoldsNothingAfterAFailure) {
  HeapBlock block;
  ASSERT_TRUE(block.AllocateZeroed(300));
  for (int i = 0; i < 300; ++i) ASSERT_EQ(block.as<uint8_t>()[i], 0) << i;
  block.as<uint8_t>()[0] = 7;
  FailNextAllocations(1);
  EXPECT_FALSE(block.AllocateZeroed(10));
  EXPECT_EQ(block.as<void>(), nullptr) << "the old block is gone and no new one is held";
  ASSERT_TRUE(block.AllocateZeroed(10));
  EXPECT_EQ(block.as<uint8_t>()[0], 0);
}

TEST(Misc, StatusRangeRandom) {
  SetCommStatus(8901);
  EXPECT_EQ(GetCommStatus(), 8901);
  SetCommStatus(0);
  EXPECT_TRUE(WithinRange(5, 5, 5));
  EXPECT_FALSE(WithinRange(4, 5, 6));
  EXPECT_EQ(ReadShareMode(), 0x40);
  SetRandSeed(42);
  uint16_t first = Random(60);
  SetRandSeed(42);
  EXPECT_EQ(Random(60), first);
  int seen[6] = {};
  for (int i = 0; i < 6000; ++i) {
    uint16_t r = Random(6);
    ASSERT_LT(r, 6);
    ++seen[r];
  }
  for (int n : seen) EXPECT_GT(n, 800);
  EXPECT_EQ(Random(0), 0);
}

}  // namespace
}  // namespace support

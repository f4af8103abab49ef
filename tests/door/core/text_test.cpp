#include "door/text.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/common/temp_dir.h"

namespace door {
namespace {

TEST(Text, NumbersAndPadding) {
  EXPECT_EQ(IntText(-5), "-5");
  EXPECT_EQ(IntText(42), "42");
  EXPECT_EQ(WordText(65535), "65535");
  EXPECT_EQ(LongText(-2147483647 - 1), "-2147483648");
  struct Case {
    int16_t n;
    const char *p2, *p3, *p4;
  } cases[] = {
      {7, "07", "007", "0007"},    {12, "12", "012", "0012"},   {45, "45", "045", "0045"},
      {100, "100", "100", "0100"}, {123, "123", "123", "0123"}, {1000, "1000", "1000", "1000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Pad2(c.n), c.p2);
    EXPECT_EQ(Pad3(c.n), c.p3);
    EXPECT_EQ(Pad4(c.n), c.p4);
  }
  EXPECT_EQ(Right6(42), "    42");
  EXPECT_EQ(Right6(-3), "     -3");
  EXPECT_EQ(Right6(99999), " 99999");
  EXPECT_EQ(Right6(123456), "123456");
  EXPECT_EQ(PadRight("ab", 4), "ab  ");
  EXPECT_EQ(PadRight("abcdef", 4), "abcdef");
  EXPECT_EQ(UpperText("Flipo \xE4z"), "FLIPO \xE4Z");
}

TEST(Text, DecimalValuesAreWholeNumbersOrZero) {
  struct Case {
    const char* text;
    int32_t value;
  } cases[] = {
      {"3600", 3600}, {"  3600", 3600}, {"3600 ", 0}, {"-12", -12}, {"+7", 7},          {"abc", 0},
      {"", 0},        {"  ", 0},        {"12x", 0},   {"1.5", 0},   {"99999999999", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(DecimalValue(c.text), c.value) << "'" << c.text << "'";
  EXPECT_EQ(DecimalValue16("32767"), 32767);
  EXPECT_EQ(DecimalValue16("40000"), 0);
}

TEST(Text, FileAndDirectoryTests) {
  flipo_test::TempGameDir dir;
  dir.Write("Setup.Dat", "x");
  std::filesystem::create_directories(dir.Host("node1"));
  EXPECT_TRUE(FileExists("SETUP.DAT"));
  EXPECT_FALSE(FileExists("NONE.DAT"));
  EXPECT_FALSE(FileExists("NODE1")) << "a folder is not a file";
  EXPECT_FALSE(FileExists(""));
  EXPECT_TRUE(DirExists("NODE1"));
  EXPECT_TRUE(DirExists("C:\\NODE1\\"));
  EXPECT_TRUE(DirExists(""));
  EXPECT_FALSE(DirExists("SETUP.DAT"));
  EXPECT_FALSE(DirExists("C:\\NOPE"));
}

}  // namespace
}  // namespace door

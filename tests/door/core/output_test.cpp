#include "door/output.h"

#include <gtest/gtest.h>

#include "door/program.h"
#include "platform/dos/console.h"
#include "platform/dos/runtime.h"
#include "tests/common/temp_dir.h"

namespace door {
namespace {

TEST(Output, AnsiColourSequences) {
  EXPECT_EQ(AnsiColorText(10, 0), "\x1b[;1;32;40m");
  EXPECT_EQ(AnsiColorText(12, 8), "\x1b[;1;31m");
  EXPECT_EQ(AnsiColorText(16, 7), "\x1b[;47m");
  EXPECT_EQ(AnsiColorText(0, 0), "\x1b[;30;40m");
  EXPECT_EQ(AnsiColorText(-1, -1), "\x1b[m");
}

TEST(Output, SendsWithoutAPortAreDroppedAndNeverEndTheProgram) {
  EXPECT_NO_THROW({
    SendRaw("hello");
    SendLine("x");
    SetRemoteColor(10, 0);
    RemoteGotoXY(5, 24);
    ClearRemoteScreen();
  });
}

TEST(Output, ScreensComeFromTheCurrentDirectoryThenProgramDir) {
  flipo_test::TempGameDir dir;
  dir.Write("prog/QTERMREQ.ANS",
            "\x1b[2Jhello\x1a"
            "after");
  ResetProgramValues();
  ProgramDir = "C:\\prog";
  EXPECT_EQ(FindScreenFile("qtermreq.ans"), "C:\\prog\\qtermreq.ans");
  EXPECT_TRUE(ShowAnsiScreen("qtermreq.ans"));
  EXPECT_FALSE(ShowAnsiScreen("NOWHERE.ANS"));
  dir.Write("QTERMREQ.ANS", "local");
  EXPECT_EQ(FindScreenFile("QTERMREQ.ANS"), "QTERMREQ.ANS");
  ResetProgramValues();
}

TEST(Output, RawScreensFillTheLocalConsole) {
  flipo_test::TempGameDir dir;
  platform::ResetConsoleForTesting();
  std::string image;
  for (int i = 0; i < 2000; ++i) image += std::string{static_cast<char>('A' + i % 26), 0x1E};
  dir.Write("FLIPO.RAW", image + "extra bytes are ignored");
  ShowRawScreen("flipo.raw");
  EXPECT_EQ(platform::ScreenCell(1, 1), 'A' | (0x1E << 8));
  EXPECT_EQ(platform::ScreenCell(80, 25) & 0xFF, 'A' + 1999 % 26);
  ShowRawScreen("MISSING.RAW");  // nothing happens
  dir.Write("SHORT.RAW", image.substr(0, 3999));
  try {
    ShowRawScreen("SHORT.RAW");
    ADD_FAILURE() << "a short screen file is a read past its end";
  } catch (const platform::RuntimeFault& fault) {
    EXPECT_EQ(fault.code, 100);
  }
  WriteLocalAt(14, 1, 70, 25, "12:00");
  EXPECT_EQ(platform::ScreenCell(70, 25), '1' | ((0x10 | 14) << 8));
  platform::ResetConsoleForTesting();
}

}  // namespace
}  // namespace door

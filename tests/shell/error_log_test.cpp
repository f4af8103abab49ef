#include "shell/error_log.h"

#include <gtest/gtest.h>

#include <initializer_list>

#include "door/program.h"
#include "platform/dos/console.h"
#include "platform/dos/runtime.h"
#include "shell/end_of_program.h"
#include "tests/common/temp_dir.h"

namespace shell {
namespace {

TEST(ErrorLog, Texts) {
  EXPECT_EQ(ErrorText(2), "FILE NOT FOUND");
  EXPECT_EQ(ErrorText(100), "DISK READ ERROR: ATTEMPTED TO READ PAST THE END OF THE FILE");
  EXPECT_EQ(ErrorText(216), "GPF: GENERAL PROTECTION FAULT < PROTECTED MODE ERROR >");
  for (uint16_t code : std::initializer_list<uint16_t>{0, 7, 18, 107, 149, 163, 199, 215, 217, 65535}) EXPECT_EQ(ErrorText(code), "UNKOWN ERROR") << code;
}

TEST(ErrorLog, EndOfProgramLogsTheErrorOnceAndClearsIt) {
  flipo_test::TempGameDir dir;
  platform::ResetConsoleForTesting();
  door::ResetProgramValues();
  dir.Write("QKERROR.LOG", "an older line\r\n");
  // Drive the chain the way the outer frame does: an error code, then the handlers.
  std::string expected = "an older line\r\n";
  for (uint16_t code : std::initializer_list<uint16_t>{100, 18}) {
    platform::ResetRuntimeForTesting();
    platform::AddExitHandler(EndOfProgram);
    platform::AddExitHandler([] {});  // registered later, runs first
    static uint16_t pending;
    pending = code;
    platform::AddExitHandler([] { platform::RunError(pending); });
    platform::RunExitChain();
    EXPECT_EQ(platform::ErrorCode(), 0) << "cleared, so the process ends with 0";
    expected += "ERROR :" + ErrorText(code) + "\r\n";
  }
  EXPECT_EQ(dir.Read("QKERROR.LOG"), expected);
  platform::ResetRuntimeForTesting();
}

TEST(ErrorLog, TheLogStaysWhereTheProgramStarted) {
  flipo_test::TempGameDir dir;
  door::ResetProgramValues();
  dir.Write("NODE1/x", "");
  door::ProgramDir = "C:\\";
  ASSERT_EQ(platform::DosChangeDir("NODE1"), platform::kDosOk);
  AppendErrorLog("moved away");
  EXPECT_EQ(dir.Read("QKERROR.LOG"), "moved away\r\n");
  door::ResetProgramValues();
}

}  // namespace
}  // namespace shell

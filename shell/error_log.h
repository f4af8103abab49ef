// QKERROR.LOG: the door's error log, only ever appended to, one line per entry ended by CR LF.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace shell {

inline constexpr const char* kErrorLogName = "QKERROR.LOG";

// The runtime error's text; a code without one gives "UNKOWN ERROR".
std::string ErrorText(uint16_t code);
// The same text as a fixed string, for a signal handler.
const char* ErrorTextOf(uint16_t code);
// The log's path as AppendErrorLog writes it.
std::string ErrorLogPath();
// Has a fault whose exit chain never finishes still noted in the log (start-up calls it once
// ProgramDir is known).
void ArmFaultNote();
// Appends one line, creating the log when it does not exist. Failures are not reported: there is
// nowhere left to report them.
void AppendErrorLog(std::string_view line);
// True once a line could not be written because the disk was full.
bool ErrorLogFoundDiskFull();
// True once a line could not be written at all (a full disk, a folder that cannot be reached).
bool ErrorLogFailed();
void ResetErrorLogForTesting();

}  // namespace shell

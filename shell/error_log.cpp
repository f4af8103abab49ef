#include "shell/error_log.h"

#include <new>

#include "door/program.h"
#include "platform/dos/runtime.h"
#include "platform/dos/text_file.h"

namespace shell {
namespace {

struct ErrorEntry {
  uint16_t code;
  const char* text;
};

// Table: runtime error code => the text the log gives it. The spellings are the log's own; sysops
// and their tools search for them as they are.
constexpr ErrorEntry kErrorTexts[] = {
    {1, "INVALID FUNCTION NUMBER: NON-EXISTANT DOS FUNCTION"},
    {2, "FILE NOT FOUND"},
    {3, "PATH NOT FOUND"},
    {4, "TOO MANY OPEN FILES"},
    {5, "FILE ACCESS DENIED"},
    {6, "INVALID FILE HANDLE"},
    {12, "INVALID FILE ACCESS CODE: INVALID FILE MODE"},
    {15, "INVALID DRIVE NUMBER"},
    {16, "CANNOT REMOVE CURRENT DIRECTORY"},
    {17, "CONNOT RENAME ACROSS DRIVES"},
    {100, "DISK READ ERROR: ATTEMPTED TO READ PAST THE END OF THE FILE"},
    {101, "DISK WRITE ERROR: DISK FULL ERROR"},
    {102, "FILE NOT ASSIGNED"},
    {103, "FILE NOT OPEN FOR ACCESS ERROR"},
    {104, "FILE NOT OPEN FOR INPUT ERROR"},
    {105, "FILE NOT OPEN FOR OUTPUT ERROR"},
    {106, "INVALID NUMERIC FORMAT INPUT"},
    {150, "DISK IS WRITE-PROTECTED"},
    {151, "UNKNOWN UNIT ERROR"},
    {152, "DRIVE NOT READY"},
    {153, "UNKNOWN COMMAND"},
    {154, "CRC ERROR IN DATA"},
    {155, "BAD DRIVE REQUEST STRUCTURE LENGTH"},
    {156, "DISK SEEK ERROR"},
    {157, "UNKNOWN MEDIA TYPE"},
    {158, "SECTOR NOT FOUND"},
    {159, "PRINTER OUT OF PAPER"},
    {160, "DEVICE WRITE FAULT"},
    {161, "DEVICE READ FAULT"},
    {162, "HARDWARE FAILURE"},
    {200, "DIVISION BY ZERO ERROR"},
    {201, "RANGE CHECK ERROR"},
    {202, "STACK OVERFLOW ERROR"},
    {203, "HEAP OVERFLOW ERROR"},
    {204, "INVALID POINTER OPERATION"},
    {205, "FLOATING POINT OVERFLOW"},
    {206, "FLOATING POINT UNDERFLOW"},
    {207, "INVALID FLOATING POINT OPERATION"},
    {208, "OVERLAY MANAGER NOT INSTALLED"},
    {209, "OVERLAY FILE READ ERROR"},
    {210, "OBJECT NOT INITIALIZED"},
    {211, "CALL TO ABSTRACT METHOD"},
    {212, "STREAM REGISTRATION ERROR"},
    {213, "COLLECTION INDEX OUT OF RANGE"},
    {214, "COLLECTION OVERFLOW ERROR"},
    {216, "GPF: GENERAL PROTECTION FAULT < PROTECTED MODE ERROR >"},
};

}  // namespace

const char* ErrorTextOf(uint16_t code) {
  for (const ErrorEntry& e : kErrorTexts)
    if (e.code == code) return e.text;
  return "UNKOWN ERROR";
}

std::string ErrorText(uint16_t code) {
  return ErrorTextOf(code);
}

void ArmFaultNote() {
  platform::SetFaultNote(ErrorLogPath(), "ERROR :", ErrorTextOf);
}

// The log lives where the program started; ProgramDir holds that once start-up has read it,
// even while a step has moved the current directory elsewhere.
std::string ErrorLogPath() {
  return door::ProgramDir.empty() ? std::string(kErrorLogName)
                                  : door::ProgramDir + "\\" + kErrorLogName;
}

namespace {
bool g_log_found_disk_full = false;
bool g_log_failed = false;
}  // namespace

void AppendErrorLog(std::string_view line) {
  try {
    const uint16_t code = platform::AppendTextLine(ErrorLogPath(), line);
    if (code == platform::kDiskFull) g_log_found_disk_full = true;
    if (code != 0) g_log_failed = true;
  } catch (const std::bad_alloc&) {
    // Memory short for the path: the line is lost, as on any failure of the log.
    g_log_failed = true;
  }
}

bool ErrorLogFoundDiskFull() {
  return g_log_found_disk_full;
}
bool ErrorLogFailed() {
  return g_log_failed;
}
void ResetErrorLogForTesting() {
  g_log_found_disk_full = false;
  g_log_failed = false;
}

}  // namespace shell

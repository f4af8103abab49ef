// The language runtime of the door: runtime errors, the end-of-program handler chain, checked
// file operations, and the program's outer frame that turns every ending into exit code 0.
//
// A runtime error (RunError) and "end the program now" (Halt) unwind to the outer frame, which
// then runs the exit handlers, last registered first. An error or halt raised inside a handler
// ends that handler only; the next handler still runs. Hardware faults (SIGFPE, SIGSEGV, SIGBUS)
// and allocation failure end through the same chain with their runtime error codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dos_files.h"

namespace platform {

// Runtime error codes of faults the outer frame raises itself.
inline constexpr uint16_t kErrDivisionByZero = 200;
inline constexpr uint16_t kErrRangeCheck = 201;
inline constexpr uint16_t kErrStackOverflow = 202;
inline constexpr uint16_t kErrHeapOverflow = 203;
inline constexpr uint16_t kErrInvalidPointer = 204;
inline constexpr uint16_t kErrFloatingPoint = 207;
inline constexpr uint16_t kErrGeneralProtection = 216;

// Thrown by RunError and Halt. Neither derives from std::exception, so that no
// `catch (const std::exception&)` on the way swallows them.
struct RuntimeFault {
  uint16_t code;
};
struct ProgramHalt {};

[[noreturn]] void RunError(uint16_t code);
[[noreturn]] void Halt();

// The error the program is ending with (0 for none); an exit handler may clear it.
uint16_t ErrorCode();
void ClearErrorCode();

using ExitHandler = void (*)();
// Handlers run in reverse order of registration, each at most once.
void AddExitHandler(ExitHandler handler);
// Takes a handler out of the chain (it then does not run); a handler may remove itself.
void RemoveExitHandler(ExitHandler handler);
bool InExitChain();

// After a hardware fault the exit chain runs under a watchdog: when it has not ended the process
// within this many seconds (it may wait forever on a lock the fault interrupted), the process
// ends with exit code 0 all the same.
inline constexpr unsigned kFaultWatchdogSeconds = 8;
// The line the watchdog then appends to the log at `dos_path` (resolved now, where the program
// starts): `prefix` and text(code), unless the chain logged the fault before it stopped. `text`
// answers a fixed string and must not allocate: it runs in a signal handler.
using FaultNoteText = const char* (*)(uint16_t code);
void SetFaultNote(std::string_view dos_path, std::string_view prefix, FaultNoteText text);

// The outer frame: runs `body` with the fault traps in place, then the exit chain, and answers
// the process exit code, which is always 0.
int RunProgram(int argc, char** argv, void (*body)(const std::vector<std::string>& args));

// Runs the exit chain now (the outer frame does this; tests call it directly). Handlers
// registered before are consumed.
void RunExitChain();

// Checked file operations: any error becomes a runtime error with its code. A read that gets
// fewer bytes than asked is error 100, a write that stores fewer is error 101.
void CheckIo(uint16_t code);
void ReadExact(FileHandle handle, void* buffer, size_t count);
void WriteExact(FileHandle handle, const void* buffer, size_t count);

// The open mode that record and data files get when opened without one (the runtime's file
// mode variable): read/write, compatibility sharing until start-up sets deny-none.
uint8_t FileMode();
void SetFileMode(uint8_t mode);

// Termination requested from outside: SIGTERM, or SIGHUP (the BBS hung up the line).
bool TerminationRequested();
bool HangupReceived();
// At a polling point: ends the program (Halt) when termination was requested, unless the exit
// chain is already running.
void CheckTermination();

// For tests: forget handlers, error code and termination flags.
void ResetRuntimeForTesting();

}  // namespace platform

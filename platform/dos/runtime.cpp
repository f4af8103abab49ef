#include "platform/dos/runtime.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "platform/dos/shutdown.h"

namespace platform {
namespace {

std::vector<ExitHandler> g_handlers;
// Read by the fault watchdog, which may interrupt any write of it.
std::atomic<uint16_t> g_error_code{0};
bool g_in_chain = false;
volatile sig_atomic_t g_in_fault = 0;
std::atomic<bool> g_term{false};
std::atomic<bool> g_hangup{false};

// The stack the program runs on, to tell an overflow from another bad access.
uintptr_t g_stack_top = 0;
uintptr_t g_stack_size = 8u << 20;

// The note the fault watchdog leaves when the exit chain could not log the fault itself, fixed
// beforehand: the watchdog runs in a signal handler and can neither allocate nor take locks.
char g_note_path[4096] = "";
char g_note_prefix[64] = "";
FaultNoteText g_note_text = nullptr;

void AppendPiece(char* line, size_t capacity, size_t& length, const char* piece) {
  while (*piece && length + 1 < capacity) line[length++] = *piece++;
}

void WriteFaultNote(uint16_t code) {
  if (g_note_path[0] == '\0' || g_note_text == nullptr) return;
  char line[512];
  size_t length = 0;
  AppendPiece(line, sizeof line - 2, length, g_note_prefix);
  AppendPiece(line, sizeof line - 2, length, g_note_text(code));
  line[length++] = '\r';
  line[length++] = '\n';
  int fd = ::open(g_note_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return;
  (void)!::write(fd, line, length);
  ::close(fd);
}

// The exit chain after a fault runs on top of whatever the fault interrupted: a lock of the file
// layer, the allocator's own, half a write. Any of them can stop the chain for good, and a node
// that never ends keeps its presence and its line. The watchdog ends the process when the chain
// has not, noting the fault first unless the chain got as far as logging it.
void OnFaultWatchdog(int) {
  uint16_t code = g_error_code.load();
  if (code != 0) WriteFaultNote(code);
  _exit(0);
}

void ArmFaultWatchdog() {
  struct sigaction watchdog {};
  watchdog.sa_handler = OnFaultWatchdog;
  watchdog.sa_flags = SA_ONSTACK;
  sigemptyset(&watchdog.sa_mask);
  sigaction(SIGALRM, &watchdog, nullptr);
  sigset_t alarm_only;
  sigemptyset(&alarm_only);
  sigaddset(&alarm_only, SIGALRM);
  pthread_sigmask(SIG_UNBLOCK, &alarm_only, nullptr);
  alarm(kFaultWatchdogSeconds);
}

void OnTerminate(int sig) {
  if (sig == SIGHUP) g_hangup = true;
  g_term = true;
}

void OnFault(int sig, siginfo_t* info, void*) {
  uint16_t code = kErrGeneralProtection;
  if (sig == SIGFPE) {
    switch (info->si_code) {
      case FPE_FLTOVF:
        code = 205;
        break;
      case FPE_FLTUND:
        code = 206;
        break;
      case FPE_FLTINV:
        code = kErrFloatingPoint;
        break;
      default:
        code = kErrDivisionByZero;
        break;  // integer division, and the signal sent by hand
    }
  } else if (sig == SIGSEGV && g_stack_top != 0) {
    auto addr = reinterpret_cast<uintptr_t>(info->si_addr);
    if (addr < g_stack_top && g_stack_top - addr <= g_stack_size + (1u << 20))
      code = kErrStackOverflow;
  }
  if (g_in_fault) _exit(0);  // a fault while ending after a fault: nothing more can be done safely
  g_in_fault = 1;
  // The faulting code cannot be unwound; end from here through the same chain.
  g_error_code = code;
  ArmFaultWatchdog();
  RunExitChain();
  ShutdownPlatform();
  _exit(0);
}

void InstallTraps() {
  static char alt_stack[64 * 1024];
  stack_t ss{};
  ss.ss_sp = alt_stack;
  ss.ss_size = sizeof alt_stack;
  sigaltstack(&ss, nullptr);

  struct sigaction fault {};
  fault.sa_sigaction = OnFault;
  fault.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&fault.sa_mask);
  for (int sig : {SIGFPE, SIGSEGV, SIGBUS, SIGILL}) sigaction(sig, &fault, nullptr);

  struct sigaction term {};
  term.sa_handler = OnTerminate;
  sigemptyset(&term.sa_mask);
  for (int sig : {SIGHUP, SIGTERM, SIGINT, SIGQUIT}) sigaction(sig, &term, nullptr);

  // A line whose peer went away answers EPIPE, which the carrier check reads as a hang-up.
  signal(SIGPIPE, SIG_IGN);

  struct rlimit rl;
  if (getrlimit(RLIMIT_STACK, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) g_stack_size = rl.rlim_cur;
}

}  // namespace

void RunError(uint16_t code) {
  throw RuntimeFault{code};
}
void Halt() {
  throw ProgramHalt{};
}

uint16_t ErrorCode() {
  return g_error_code.load();
}
void ClearErrorCode() {
  g_error_code = 0;
}

void AddExitHandler(ExitHandler handler) {
  g_handlers.push_back(handler);
}

void RemoveExitHandler(ExitHandler handler) {
  auto it = std::find(g_handlers.begin(), g_handlers.end(), handler);
  if (it != g_handlers.end()) g_handlers.erase(it);
}

bool InExitChain() {
  return g_in_chain;
}

void SetFaultNote(std::string_view dos_path, std::string_view prefix, FaultNoteText text) {
  g_note_path[0] = '\0';
  g_note_text = nullptr;
  std::string host;
  if (ResolveDosPath(dos_path, host, true) != kDosOk || host.size() >= sizeof g_note_path) return;
  std::memcpy(g_note_path, host.c_str(), host.size() + 1);
  size_t length = std::min(prefix.size(), sizeof g_note_prefix - 1);
  std::memcpy(g_note_prefix, prefix.data(), length);
  g_note_prefix[length] = '\0';
  g_note_text = text;
}

// Runs one piece of the program and turns however it ended into the error code the chain sees:
// a runtime error keeps its code, "end now" leaves the code as it is, an allocation failure is a
// heap overflow, and anything else (which nothing should throw) still becomes a runtime error
// rather than a non-zero exit.
template <typename Body>
void RunTrapped(Body&& body) {
  try {
    body();
  } catch (const RuntimeFault& fault) {
    g_error_code = fault.code;
  } catch (const ProgramHalt&) {
  } catch (const std::bad_alloc&) {
    g_error_code = kErrHeapOverflow;
  } catch (...) {
    g_error_code = kErrInvalidPointer;
  }
}

void RunExitChain() {
  g_in_chain = true;
  while (!g_handlers.empty()) {
    ExitHandler handler = g_handlers.back();
    g_handlers.pop_back();
    // An error or an "end now" inside a handler (a send that found the carrier gone) ends that
    // handler only; the rest of the chain still runs.
    RunTrapped(handler);
  }
  g_in_chain = false;
}

int RunProgram(int argc, char** argv, void (*body)(const std::vector<std::string>& args)) {
  int top_of_stack;
  g_stack_top = reinterpret_cast<uintptr_t>(&top_of_stack);
  InstallTraps();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  RunTrapped([&] { body(args); });
  RunExitChain();
  ShutdownPlatform();
  return 0;
}

void CheckIo(uint16_t code) {
  if (code != 0) RunError(code);
}

void ReadExact(FileHandle handle, void* buffer, size_t count) {
  size_t done = 0;
  CheckIo(DosRead(handle, buffer, count, done));
  if (done != count) RunError(kReadPastEnd);
}

void WriteExact(FileHandle handle, const void* buffer, size_t count) {
  size_t done = 0;
  CheckIo(DosWrite(handle, buffer, count, done));
  if (done != count) RunError(kDiskFull);
}

namespace {
uint8_t g_file_mode = kOpenReadWrite;
}  // namespace

uint8_t FileMode() {
  return g_file_mode;
}
void SetFileMode(uint8_t mode) {
  g_file_mode = mode;
}

bool TerminationRequested() {
  return g_term;
}
bool HangupReceived() {
  return g_hangup;
}

void CheckTermination() {
  if (g_term && !g_in_chain) Halt();
}

void ResetRuntimeForTesting() {
  g_handlers.clear();
  g_error_code = 0;
  g_in_chain = false;
  g_term = false;
  g_hangup = false;
  g_file_mode = kOpenReadWrite;
  g_note_path[0] = '\0';
  g_note_text = nullptr;
}

}  // namespace platform

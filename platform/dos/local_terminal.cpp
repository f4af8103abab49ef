// The sysop's side of the machine: the local screen and keyboard, drawn on and read from the
// controlling terminal when it is not the caller's line.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include "platform/dos/console.h"
#include "platform/dos/cp437.h"
#include "platform/dos/idle.h"
#include "platform/dos/keyboard.h"
#include "platform/dos/runtime.h"
#include "platform/dos/shutdown.h"

namespace platform {
namespace {

using Steady = std::chrono::steady_clock;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

struct Screen {
  std::array<uint16_t, kScreenColumns * kScreenRows> cells;
  int win_x1 = 1, win_y1 = 1, win_x2 = kScreenColumns, win_y2 = kScreenRows;
  int cursor_x = 1, cursor_y = 1;  // absolute, 1-based
  uint8_t attribute = 0x07;
  bool dirty_rows[kScreenRows] = {};
  bool dirty = false;
  Steady::time_point last_draw{};
};

// FLIPO_SCREEN: the screen as text, so that a reader never sees half of one. A change that takes
// no more room is written over the screen file itself, its changed bytes only, when nobody else
// has it open; a write lease tells so and is held through the write, so that whoever opens the
// file meanwhile waits for the whole new screen (WriteInPlace). Otherwise the text is written
// into a second file beside it (`temp`, the name with ".tmp"), which then takes the screen file's
// name at once. Two files are kept open and take turns: after the swap (renameat2 with
// RENAME_EXCHANGE) the temporary name holds the screen before, and the next such change is
// written into that file. It is written over only when nobody else holds it open, which a write
// lease tells (a reader who opened it while it was the screen file still reads that screen);
// otherwise, and where the file system cannot swap or lease, a new temporary file is made and
// renamed over the screen file. An idle node's screen changes every second (the time left on its
// status line): a few bytes written in place is all that costs.
struct ScreenFile {
  std::string path;  // empty: no screen file
  std::string temp;
  std::string text;       // what the screen file holds, as written last
  bool written = false;   // `text` is in the file
  int live_fd = -1;       // the file now named `path`, made by this process
  int spare_fd = -1;      // the file now named `temp`: the screen before
  size_t spare_size = 0;  // the bytes it holds
  bool can_swap = true;   // the file system swaps names (cleared at the first refusal)
  bool can_lease = true;  // the file system grants leases
  // Each row's line as the file holds it, made again only for a row drawn on since.
  std::array<std::string, kScreenRows> rows;
  bool rows_made = false;
};

struct Terminal {
  bool initialised = false;
  int tty = -1;  // the sysop's terminal, or -1 when the screen lives in memory only
  bool have_termios = false;
  struct termios saved {};
  std::string raw_input;  // bytes read from the terminal, not yet decoded
  Steady::time_point esc_time{};
  int keys_fd = -1;  // FLIPO_KEYS
  bool keys_is_stream = false;
  std::deque<uint8_t> keys;  // decoded keystrokes, DOS form
};

Screen g_screen;
ScreenFile g_screen_file;
Terminal g_term;
std::recursive_mutex g_mutex;

uint16_t Blank(uint8_t attribute) {
  return static_cast<uint16_t>(' ' | (attribute << 8));
}

void MarkRow(int y) {
  g_screen.dirty_rows[y - 1] = true;
  g_screen.dirty = true;
}

void MarkAll() {
  for (int y = 1; y <= kScreenRows; ++y) MarkRow(y);
}

// ----- where the screen is drawn -----

// The device of the controlling terminal itself. /dev/tty opened stands for it but has a device
// number of its own, so that number matches no descriptor or path of the terminal; the process's
// stat line names the real one. Falls back to what `tty` shows.
struct stat ControllingTerminal(int tty) {
  struct stat st {};
  fstat(tty, &st);
  std::FILE* f = std::fopen("/proc/self/stat", "r");
  if (f == nullptr) return st;
  char line[1024] = {};
  const bool read = std::fgets(line, sizeof line, f) != nullptr;
  std::fclose(f);
  const char* after_name = read ? std::strrchr(line, ')') : nullptr;
  unsigned long tty_nr = 0;
  // After the name: state, parent, process group, session, then the terminal.
  if (after_name && std::sscanf(after_name + 1, " %*c %*d %*d %*d %lu", &tty_nr) == 1 &&
      tty_nr != 0) {
    const unsigned major = (tty_nr >> 8) & 0xFFF;
    const unsigned minor = (tty_nr & 0xFF) | ((tty_nr >> 12) & 0xFFF00);
    st.st_rdev = makedev(major, minor);
  }
  return st;
}

bool SameDevice(int fd, const struct stat& tty_st) {
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == tty_st.st_rdev) return true;
  // A terminal whose session is ours is the controlling terminal, whatever its number says.
  return isatty(fd) && tcgetsid(fd) == getsid(0);
}

// True when one of the COM endpoints the host configured (FLIPO_COMn, or the default FLIPO_COM)
// is this terminal: the caller's line must never receive the sysop's screen.
bool TerminalIsCallerLine(int tty) {
  const struct stat tty_st = ControllingTerminal(tty);
  for (int n = 0; n <= 33; ++n) {
    std::string name = n == 0 ? std::string("FLIPO_COM") : "FLIPO_COM" + std::to_string(n);
    const char* value = std::getenv(name.c_str());
    if (!value || !*value) continue;
    std::string v = value;
    size_t comma = v.find(",telnet");
    if (comma != std::string::npos) v = v.substr(0, comma);
    if (v == "stdio") {
      if (SameDevice(0, tty_st) || SameDevice(1, tty_st)) return true;
    } else if (v.rfind("fd:", 0) == 0) {
      int r = -1, w = -1;
      if (std::sscanf(v.c_str() + 3, "%d,%d", &r, &w) >= 1) {
        if (r >= 0 && SameDevice(r, tty_st)) return true;
        if (w >= 0 && SameDevice(w, tty_st)) return true;
      }
    } else if (v.rfind("tcp:", 0) != 0) {
      struct stat st;
      if (stat(v.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == tty_st.st_rdev)
        return true;
    }
  }
  return false;
}

void WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        usleep(1000);
        continue;
      }
      return;
    }
    done += static_cast<size_t>(n);
  }
}

void AppendSgr(std::string& out, uint8_t attribute) {
  static const char* kAnsi = "04261537";  // PC colour order to ANSI colour digits
  int fg = attribute & 0x0F, bg = (attribute >> 4) & 0x07;
  out += "\x1b[0;";
  out += fg >= 8 ? "9" : "3";
  out += kAnsi[fg & 7];
  out += ";4";
  out += kAnsi[bg];
  if (attribute & kBlink) out += ";5";
  out += 'm';
}

void DrawTerminalLocked() {
  if (g_term.tty < 0) return;
  std::string out = "\x1b[?25l";
  for (int y = 1; y <= kScreenRows; ++y) {
    if (!g_screen.dirty_rows[y - 1]) continue;
    out += "\x1b[" + std::to_string(y) + ";1H";
    int last_attr = -1;
    for (int x = 1; x <= kScreenColumns; ++x) {
      // The bottom right cell is left alone: writing it scrolls many terminals.
      if (y == kScreenRows && x == kScreenColumns) break;
      uint16_t cell = g_screen.cells[(y - 1) * kScreenColumns + (x - 1)];
      uint8_t attr = static_cast<uint8_t>(cell >> 8);
      if (attr != last_attr) {
        AppendSgr(out, attr);
        last_attr = attr;
      }
      AppendCp437AsUtf8(out, static_cast<uint8_t>(cell & 0xFF));
    }
  }
  out += "\x1b[0m\x1b[" + std::to_string(g_screen.cursor_y) + ";" +
         std::to_string(g_screen.cursor_x) + "H\x1b[?25h";
  WriteAll(g_term.tty, out);
}

// Row y (1-based) of the screen as text, CP437 shown as UTF-8. Under g_mutex.
void AppendRowText(std::string& out, int y) {
  for (int x = 1; x <= kScreenColumns; ++x)
    AppendCp437AsUtf8(
        out, static_cast<uint8_t>(g_screen.cells[(y - 1) * kScreenColumns + (x - 1)] & 0xFF));
}

// Bytes [from, to) of `data`, at the same place in the file; false when they are not all written.
bool PwriteRange(int fd, const std::string& data, size_t from, size_t to) {
  while (from < to) {
    ssize_t n = ::pwrite(fd, data.data() + from, to - from, static_cast<off_t>(from));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    from += static_cast<size_t>(n);
  }
  return true;
}

void PwriteAll(int fd, const std::string& data) {
  (void)PwriteRange(fd, data, 0, data.size());
}

// A write lease on `fd`, granted only while this process alone has the file open. Another
// process that opens the file while it is held breaks it, and waits until it is given back; the
// holder is told by a signal whose default is to be ignored. The signal is named again for each
// lease: the kernel forgets it when a lease is given back, and its default signal for a break,
// SIGIO, would end the program. It goes to the thread that takes the lease.
bool TakeWriteLease(int fd) {
  ScreenFile& f = g_screen_file;
  if (!f.can_lease) return false;
  f_owner_ex owner{F_OWNER_TID, static_cast<pid_t>(::gettid())};
  if (::fcntl(fd, F_SETSIG, SIGURG) != 0 || ::fcntl(fd, F_SETOWN_EX, &owner) != 0 ||
      ::fcntl(fd, F_SETLEASE, F_WRLCK) != 0) {
    if (errno != EAGAIN) f.can_lease = false;
    return false;
  }
  return true;
}

// True when this process alone has `fd`'s file open. The lease that tells so is given back at
// once, since nobody can open the file by the screen file's name before the swap.
bool OpenHereOnly(int fd) {
  if (!TakeWriteLease(fd)) return false;
  ::fcntl(fd, F_SETLEASE, F_UNLCK);
  return true;
}

// The screen file's write lease is kept between writes, so that writing over it in place costs
// the write alone: taking and giving back a lease each second was most of what an idle node's
// screen cost. Whoever opens the file breaks the lease; the signal's handler gives it back at
// once, unless a write is under way, which gives it back when it ends. Set and read by the
// handler too, hence atomics and nothing else.
std::atomic<int> g_held_lease_fd{-1};  // the file whose lease is kept, or -1
std::atomic<bool> g_lease_writing{false};
std::atomic<bool> g_lease_broken{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

void GiveBackHeldLease() {
  const int fd = g_held_lease_fd.exchange(-1);
  if (fd >= 0) ::fcntl(fd, F_SETLEASE, F_UNLCK);
}

void OnLeaseBreak(int /*signal*/) {
  const int saved = errno;
  g_lease_broken.store(true);
  if (!g_lease_writing.load()) GiveBackHeldLease();
  errno = saved;
}

void InstallLeaseBreakHandler() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  struct sigaction action {};
  action.sa_handler = OnLeaseBreak;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGURG, &action, nullptr);
}

// Holds the screen file's lease for a write over it; false when nobody may write it so now.
bool HoldLeaseForWrite(int fd) {
  if (g_held_lease_fd.load() != fd) {
    GiveBackHeldLease();
    InstallLeaseBreakHandler();
    g_lease_broken.store(false);
    if (!TakeWriteLease(fd)) return false;
    g_held_lease_fd.store(fd);
  }
  g_lease_writing.store(true);
  // Broken before the write began: whoever opened the file is waiting, and gets it as it is.
  if (g_lease_broken.load() || g_held_lease_fd.load() != fd) {
    g_lease_writing.store(false);
    GiveBackHeldLease();
    return false;
  }
  return true;
}

void EndLeasedWrite() {
  g_lease_writing.store(false);
  if (g_lease_broken.load()) GiveBackHeldLease();
}

// The screen file written over where it differs from `text`, when nobody else has it open and
// the change takes no more room. The write lease that tells so is held through the write: whoever
// opens the file meanwhile waits for the lease to go, and then reads the new screen whole. A
// clock that counts down changes a few bytes a second, and this writes just those. False when
// the file is not written so (then it holds the screen before, but after a failed write).
bool WriteInPlace(const std::string& text) {
  ScreenFile& f = g_screen_file;
  if (f.live_fd < 0 || !f.written || text.size() > f.text.size()) return false;
  if (!HoldLeaseForWrite(f.live_fd)) return false;
  const size_t from = static_cast<size_t>(
      std::mismatch(text.begin(), text.end(), f.text.begin()).first - text.begin());
  size_t to = text.size();
  if (text.size() == f.text.size()) {
    while (to > from && text[to - 1] == f.text[to - 1]) --to;
  }
  bool done = PwriteRange(f.live_fd, text, from, to);
  if (done && text.size() < f.text.size())
    done = ::ftruncate(f.live_fd, static_cast<off_t>(text.size())) == 0;
  EndLeasedWrite();
  if (!done) return false;
  f.text = text;
  return true;
}

// A new, empty temporary file, or -1.
int FreshTemp() {
  ScreenFile& f = g_screen_file;
  // Unlinked first: whoever still reads the file of that name keeps it as it is.
  ::unlink(f.temp.c_str());
  int fd = ::open(f.temp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  f.spare_size = 0;
  return fd;
}

// The screen before goes, so that only the screen file stays.
void DropSpareScreenFile() {
  ScreenFile& f = g_screen_file;
  GiveBackHeldLease();
  if (f.spare_fd >= 0) {
    ::close(f.spare_fd);
    ::unlink(f.temp.c_str());
    f.spare_fd = -1;
  }
}

// At exit: what is still written after this replaces the screen file by a new file each time,
// as it leaves no second file behind.
void ReleaseSpareScreenFile() {
  DropSpareScreenFile();
  g_screen_file.can_swap = false;
}

void CloseScreenFile() {
  ScreenFile& f = g_screen_file;
  DropSpareScreenFile();
  if (f.live_fd >= 0) ::close(f.live_fd);
  f = ScreenFile{};
}

void OpenScreenFile() {
  CloseScreenFile();
  const char* file = std::getenv("FLIPO_SCREEN");
  if (!file || !*file) return;
  g_screen_file.path = file;
  g_screen_file.temp = g_screen_file.path + ".tmp";
}

void WriteScreenFileLocked() {
  ScreenFile& f = g_screen_file;
  if (f.path.empty()) return;
  // Trailing blanks are left out, so that a line reads (and greps) as what it shows.
  bool changed = !f.written;
  std::string line;
  for (int y = 1; y <= kScreenRows; ++y) {
    if (f.rows_made && !g_screen.dirty_rows[y - 1]) continue;
    line.clear();
    AppendRowText(line, y);
    line.erase(line.find_last_not_of(' ') + 1);
    line += '\n';
    if (line != f.rows[y - 1]) {
      f.rows[y - 1].swap(line);
      changed = true;
    }
  }
  f.rows_made = true;
  if (!changed) return;
  std::string text;
  text.reserve(f.text.size() + kScreenColumns);
  for (const std::string& row : f.rows) text += row;
  if (WriteInPlace(text)) return;
  // The files may change names or close below: no lease is kept across that.
  GiveBackHeldLease();
  // Not written until the file holds it: a failed attempt is made again at the next draw.
  f.written = false;

  int fd = f.spare_fd;
  f.spare_fd = -1;
  if (fd >= 0 && !OpenHereOnly(fd)) {
    ::close(fd);
    fd = -1;
  }
  if (fd < 0) fd = FreshTemp();
  if (fd < 0) return;
  PwriteAll(fd, text);
  if (f.spare_size > text.size()) (void)::ftruncate(fd, static_cast<off_t>(text.size()));

  if (f.live_fd >= 0 && f.can_swap) {
    if (::renameat2(AT_FDCWD, f.temp.c_str(), AT_FDCWD, f.path.c_str(), RENAME_EXCHANGE) == 0) {
      f.spare_fd = f.live_fd;
      f.spare_size = f.text.size();
      f.live_fd = fd;
      f.text = std::move(text);
      f.written = true;
      return;
    }
    // ENOENT: the screen file was taken away, and the rename below puts it back.
    if (errno != ENOENT) f.can_swap = false;
  }
  if (::rename(f.temp.c_str(), f.path.c_str()) != 0) {
    ::close(fd);
    return;
  }
  if (f.live_fd >= 0) ::close(f.live_fd);
  f.live_fd = fd;
  f.text = std::move(text);
  f.written = true;
}

void DrawLocked(bool force) {
  if (!g_screen.dirty) return;
  auto now = Steady::now();
  if (!force && now - g_screen.last_draw < kRedrawInterval) return;
  DrawTerminalLocked();
  WriteScreenFileLocked();
  for (bool& d : g_screen.dirty_rows) d = false;
  g_screen.dirty = false;
  g_screen.last_draw = now;
}

void IdleDraw() {
  std::lock_guard lock(g_mutex);
  DrawLocked(false);
}

void ShutdownConsole() {
  std::lock_guard lock(g_mutex);
  if (!g_term.initialised) return;
  DrawLocked(true);
  ReleaseSpareScreenFile();
  if (g_term.tty >= 0) {
    WriteAll(g_term.tty, "\x1b[0m\x1b[" + std::to_string(kScreenRows) + ";1H\r\n");
    if (g_term.have_termios) tcsetattr(g_term.tty, TCSAFLUSH, &g_term.saved);
    g_term.have_termios = false;
  }
}

void OpenKeysFile() {
  const char* keys = std::getenv("FLIPO_KEYS");
  if (!keys || !*keys) return;
  struct stat st;
  if (stat(keys, &st) != 0) return;
  g_term.keys_is_stream = S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode);
  // A FIFO is opened for writing too, so that it never reads as ended between two writers.
  int flags = (S_ISFIFO(st.st_mode) ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC;
  g_term.keys_fd = ::open(keys, flags);
  if (g_term.keys_fd >= 0 && g_term.keys_is_stream) AddIdleDescriptor(g_term.keys_fd);
}

void InitLocked() {
  if (g_term.initialised) return;
  g_term.initialised = true;
  g_screen.cells.fill(Blank(0x07));
  OpenScreenFile();
  int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty >= 0 && isatty(tty) && !TerminalIsCallerLine(tty)) {
    g_term.tty = tty;
    if (tcgetattr(tty, &g_term.saved) == 0) {
      struct termios raw = g_term.saved;
      raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
      raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR);
      raw.c_cc[VMIN] = 0;
      raw.c_cc[VTIME] = 0;
      if (tcsetattr(tty, TCSANOW, &raw) == 0) g_term.have_termios = true;
    }
    WriteAll(tty, "\x1b[0m\x1b[2J");
    AddIdleDescriptor(tty);
  } else if (tty >= 0) {
    ::close(tty);
  }
  OpenKeysFile();
  SetIdleHook(IdleHookSlot::Console, IdleDraw);
  SetShutdownStep(ShutdownSlot::Console, ShutdownConsole);
  MarkAll();
}

void EnsureInit() {
  if (!g_term.initialised) InitLocked();
}

void ScrollWindowUp() {
  for (int y = g_screen.win_y1; y < g_screen.win_y2; ++y) {
    for (int x = g_screen.win_x1; x <= g_screen.win_x2; ++x)
      g_screen.cells[(y - 1) * kScreenColumns + (x - 1)] =
          g_screen.cells[y * kScreenColumns + (x - 1)];
    MarkRow(y);
  }
  for (int x = g_screen.win_x1; x <= g_screen.win_x2; ++x)
    g_screen.cells[(g_screen.win_y2 - 1) * kScreenColumns + (x - 1)] = Blank(g_screen.attribute);
  MarkRow(g_screen.win_y2);
}

void LineFeed() {
  if (g_screen.cursor_y < g_screen.win_y2) {
    ++g_screen.cursor_y;
  } else {
    ScrollWindowUp();
  }
}

// ----- keyboard decoding -----

uint8_t CsiKey(const std::string& params, char final) {
  switch (final) {
    case 'A':
      return 0x48;  // up
    case 'B':
      return 0x50;  // down
    case 'C':
      return 0x4D;  // right
    case 'D':
      return 0x4B;  // left
    case 'H':
      return 0x47;  // home
    case 'F':
      return 0x4F;  // end
    case 'P':
      return 0x3B;  // F1..F4 (ESC O P..S)
    case 'Q':
      return 0x3C;
    case 'R':
      return 0x3D;
    case 'S':
      return 0x3E;
    case '~': {
      int n = std::atoi(params.c_str());
      switch (n) {
        case 1:
        case 7:
          return 0x47;
        case 2:
          return 0x52;
        case 3:
          return 0x53;
        case 4:
        case 8:
          return 0x4F;
        case 5:
          return 0x49;
        case 6:
          return 0x51;
        case 11:
          return 0x3B;
        case 12:
          return 0x3C;
        case 13:
          return 0x3D;
        case 14:
          return 0x3E;
        case 15:
          return 0x3F;
        case 17:
          return 0x40;
        case 18:
          return 0x41;
        case 19:
          return 0x42;
        case 20:
          return 0x43;
        case 21:
          return 0x44;
        default:
          return 0;
      }
    }
    default:
      return 0;
  }
}

void PushExtended(uint8_t scan) {
  g_term.keys.push_back(0);
  g_term.keys.push_back(scan);
}

void PushPlain(uint8_t c) {
  if (c == 0x7F) c = 8;  // most terminals send DEL for backspace
  if (c == '\n') c = '\r';
  g_term.keys.push_back(c);
}

// Decodes what the terminal sent into DOS keystrokes. A lone ESC is held briefly: it may start a
// sequence whose rest has not arrived yet.
void DecodeTerminalInput() {
  std::string& in = g_term.raw_input;
  size_t i = 0;
  while (i < in.size()) {
    uint8_t c = static_cast<uint8_t>(in[i]);
    if (c != 0x1B) {
      PushPlain(c);
      ++i;
      continue;
    }
    if (i + 1 >= in.size()) {
      if (Steady::now() - g_term.esc_time < std::chrono::milliseconds(40)) break;
      PushPlain(0x1B);
      ++i;
      continue;
    }
    char next = in[i + 1];
    if (next == '[' || next == 'O') {
      size_t j = i + 2;
      while (j < in.size() && !(in[j] >= 0x40 && in[j] <= 0x7E)) ++j;
      if (j >= in.size()) {
        if (Steady::now() - g_term.esc_time < std::chrono::milliseconds(40)) break;
        i = in.size();  // a sequence that never finished: dropped
        continue;
      }
      uint8_t scan = CsiKey(in.substr(i + 2, j - (i + 2)), in[j]);
      if (scan) PushExtended(scan);
      i = j + 1;
      continue;
    }
    uint8_t scan = AltScanCode(next);
    if (scan) {
      PushExtended(scan);
    } else {
      PushPlain(0x1B);
      PushPlain(static_cast<uint8_t>(next));
    }
    i += 2;
  }
  in.erase(0, i);
}

void ReadSources() {
  char buf[256];
  if (g_term.tty >= 0) {
    ssize_t n = ::read(g_term.tty, buf, sizeof buf);
    if (n > 0) {
      if (g_term.raw_input.empty()) g_term.esc_time = Steady::now();
      g_term.raw_input.append(buf, static_cast<size_t>(n));
    }
  }
  if (!g_term.raw_input.empty()) DecodeTerminalInput();
  if (g_term.keys_fd >= 0 && g_term.keys.empty()) {
    ssize_t n = ::read(g_term.keys_fd, buf, sizeof buf);
    if (n > 0) {
      for (ssize_t k = 0; k < n; ++k) g_term.keys.push_back(static_cast<uint8_t>(buf[k]));
    }
  }
}

}  // namespace

void ConsoleInit() {
  std::lock_guard lock(g_mutex);
  EnsureInit();
}

void ClearScreen() {
  std::lock_guard lock(g_mutex);
  EnsureInit();
  for (int y = g_screen.win_y1; y <= g_screen.win_y2; ++y) {
    for (int x = g_screen.win_x1; x <= g_screen.win_x2; ++x)
      g_screen.cells[(y - 1) * kScreenColumns + (x - 1)] = Blank(g_screen.attribute);
    MarkRow(y);
  }
  g_screen.cursor_x = g_screen.win_x1;
  g_screen.cursor_y = g_screen.win_y1;
}

void GotoXY(int x, int y) {
  std::lock_guard lock(g_mutex);
  EnsureInit();
  int ax = g_screen.win_x1 + x - 1, ay = g_screen.win_y1 + y - 1;
  // Outside the window the call does nothing, as on the PC.
  if (x < 1 || y < 1 || ax > g_screen.win_x2 || ay > g_screen.win_y2) return;
  g_screen.cursor_x = ax;
  g_screen.cursor_y = ay;
}

int WhereX() {
  std::lock_guard lock(g_mutex);
  return g_screen.cursor_x - g_screen.win_x1 + 1;
}

int WhereY() {
  std::lock_guard lock(g_mutex);
  return g_screen.cursor_y - g_screen.win_y1 + 1;
}

void SetTextColor(uint8_t color) {
  std::lock_guard lock(g_mutex);
  g_screen.attribute = static_cast<uint8_t>((g_screen.attribute & 0x70) | (color & 0x8F));
}

void SetTextBackground(uint8_t color) {
  std::lock_guard lock(g_mutex);
  g_screen.attribute = static_cast<uint8_t>((g_screen.attribute & 0x8F) | ((color & 0x07) << 4));
}

uint8_t TextAttribute() {
  std::lock_guard lock(g_mutex);
  return g_screen.attribute;
}

void SetTextAttribute(uint8_t attribute) {
  std::lock_guard lock(g_mutex);
  g_screen.attribute = attribute;
}

void ConsoleWrite(std::string_view text) {
  std::lock_guard lock(g_mutex);
  EnsureInit();
  for (char ch : text) {
    auto c = static_cast<uint8_t>(ch);
    switch (c) {
      case '\r':
        g_screen.cursor_x = g_screen.win_x1;
        break;
      case '\n':
        LineFeed();
        break;
      case 8:
        if (g_screen.cursor_x > g_screen.win_x1) --g_screen.cursor_x;
        break;
      case 7:
        break;
      default:
        g_screen.cells[(g_screen.cursor_y - 1) * kScreenColumns + (g_screen.cursor_x - 1)] =
            static_cast<uint16_t>(c | (g_screen.attribute << 8));
        MarkRow(g_screen.cursor_y);
        if (++g_screen.cursor_x > g_screen.win_x2) {
          g_screen.cursor_x = g_screen.win_x1;
          LineFeed();
        }
    }
  }
  DrawLocked(false);
}

void ConsoleWriteLine(std::string_view text) {
  std::lock_guard lock(g_mutex);
  ConsoleWrite(text);
  ConsoleWrite("\r\n");
}

void SetWindow(int x1, int y1, int x2, int y2) {
  std::lock_guard lock(g_mutex);
  if (x1 < 1 || y1 < 1 || x2 > kScreenColumns || y2 > kScreenRows || x1 > x2 || y1 > y2) return;
  g_screen.win_x1 = x1;
  g_screen.win_y1 = y1;
  g_screen.win_x2 = x2;
  g_screen.win_y2 = y2;
  g_screen.cursor_x = x1;
  g_screen.cursor_y = y1;
}

void ReadScreenImage(uint8_t* image) {
  std::lock_guard lock(g_mutex);
  EnsureInit();
  for (size_t i = 0; i < g_screen.cells.size(); ++i) {
    image[2 * i] = static_cast<uint8_t>(g_screen.cells[i] & 0xFF);
    image[2 * i + 1] = static_cast<uint8_t>(g_screen.cells[i] >> 8);
  }
}

void WriteScreenImage(const uint8_t* image) {
  std::lock_guard lock(g_mutex);
  EnsureInit();
  for (size_t i = 0; i < g_screen.cells.size(); ++i)
    g_screen.cells[i] = static_cast<uint16_t>(image[2 * i] | (image[2 * i + 1] << 8));
  MarkAll();
  DrawLocked(false);
}

uint16_t ScreenCell(int x, int y) {
  std::lock_guard lock(g_mutex);
  if (x < 1 || y < 1 || x > kScreenColumns || y > kScreenRows) return 0;
  return g_screen.cells[(y - 1) * kScreenColumns + (x - 1)];
}

std::string ScreenLine(int y) {
  std::lock_guard lock(g_mutex);
  std::string out;
  if (y < 1 || y > kScreenRows) return out;
  AppendRowText(out, y);
  return out;
}

std::string ScreenText() {
  std::lock_guard lock(g_mutex);
  std::string out;
  for (int y = 1; y <= kScreenRows; ++y) {
    out += ScreenLine(y);
    out += '\n';
  }
  return out;
}

void FlushConsole() {
  std::lock_guard lock(g_mutex);
  EnsureInit();
  DrawLocked(true);
}

void ResetConsoleForTesting() {
  std::lock_guard lock(g_mutex);
  ShutdownConsole();
  if (g_term.tty >= 0) {
    RemoveIdleDescriptor(g_term.tty);
    ::close(g_term.tty);
  }
  if (g_term.keys_fd >= 0) {
    RemoveIdleDescriptor(g_term.keys_fd);
    ::close(g_term.keys_fd);
  }
  g_term = Terminal{};
  g_screen = Screen{};
  g_term.initialised = true;  // memory only: tests never draw on whatever terminal runs them
  g_screen.cells.fill(Blank(0x07));
  OpenScreenFile();
  OpenKeysFile();
  SetIdleHook(IdleHookSlot::Console, IdleDraw);
  SetShutdownStep(ShutdownSlot::Console, ShutdownConsole);
  MarkAll();
}

uint8_t AltScanCode(char c) {
  static const char* kRows[] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
  static const uint8_t kStart[] = {0x10, 0x1E, 0x2C};
  char u = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  for (int r = 0; r < 3; ++r) {
    const char* p = std::strchr(kRows[r], u);
    if (p && u) return static_cast<uint8_t>(kStart[r] + (p - kRows[r]));
  }
  if (u >= '1' && u <= '9') return static_cast<uint8_t>(0x78 + (u - '1'));
  if (u == '0') return 0x81;
  return 0;
}

bool KeyPressed() {
  bool have;
  {
    std::lock_guard lock(g_mutex);
    EnsureInit();
    if (g_term.keys.empty()) ReadSources();
    have = !g_term.keys.empty();
  }
  if (have) {
    NotePollActivity();
  } else {
    CheckTermination();
    NotePollEmpty();
  }
  return have;
}

uint8_t ReadKey() {
  while (!KeyPressed()) {
  }
  std::lock_guard lock(g_mutex);
  uint8_t c = g_term.keys.front();
  g_term.keys.pop_front();
  return c;
}

void PushKeys(std::string_view bytes) {
  std::lock_guard lock(g_mutex);
  for (char c : bytes) g_term.keys.push_back(static_cast<uint8_t>(c));
}

void FeedTerminalBytes(std::string_view bytes) {
  std::lock_guard lock(g_mutex);
  if (g_term.raw_input.empty()) g_term.esc_time = Steady::now();
  g_term.raw_input.append(bytes);
  DecodeTerminalInput();
}

void ResetKeyboardForTesting() {
  std::lock_guard lock(g_mutex);
  g_term.keys.clear();
  g_term.raw_input.clear();
}

}  // namespace platform

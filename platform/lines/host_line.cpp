#include "platform/lines/host_line.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/dos/idle.h"
#include "platform/dos/runtime.h"
#include "platform/dos/shutdown.h"
#include "platform/lines/com_endpoints.h"

namespace platform {
namespace {

using Steady = std::chrono::steady_clock;

// Telnet output is encoded this many data bytes at a time, so the bytes promised to the wire
// beyond the output buffer stay few.
constexpr size_t kEncodeChunk = 4096;
// Telnet: encoded bytes and answers to the peer's negotiation may hold this many times the
// output buffer (or the encoding chunk, when that is larger) beyond the output buffer.
constexpr size_t kWireBuffers = 2;
// Telnet: a line reads nothing while less room than this is left for the answers a read may
// need, so that a peer that floods requests and never reads is not read a few bytes at a time.
constexpr size_t kLeastAnswerRoom = 256;
// Held output that has not moved for this long means nobody takes it (FLIPO_LINE_STALL).
constexpr int kDefaultStallSeconds = 60;
constexpr int kMaxStallSeconds = 3600;
// A wait re-checks the carrier (DCD, SIGHUP) at least this often.
constexpr int kCarrierCheckMillis = 50;
// How long a tcp: endpoint may take to answer.
constexpr int kConnectMillis = 10000;
// At shutdown, how long the lines may take to write out what the door left them.
constexpr int kShutdownDrainMillis = 2000;

// ----- the registry of open lines -----

// Never destroyed: a line may still be closed from another static destructor at exit.
struct Registry {
  std::mutex mutex;
  std::vector<HostLine*> lines;
};
Registry& Lines() {
  static Registry* registry = new Registry;
  return *registry;
}

void ShutdownLines();

void FlushLinesBeforeWait();

HostLineStats g_stats;

std::atomic<int> g_stall_override_millis{0};

int StallFromEnvironment() {
  const char* text = std::getenv("FLIPO_LINE_STALL");
  int seconds = 0;
  if (text && *text) {
    const char* end = text + std::strlen(text);
    auto [at, ec] = std::from_chars(text, end, seconds);
    if (ec != std::errc() || at != end || seconds < 1 || seconds > kMaxStallSeconds) seconds = 0;
  }
  return (seconds > 0 ? seconds : kDefaultStallSeconds) * 1000;
}

void Register(HostLine* line) {
  Registry& r = Lines();
  std::lock_guard lock(r.mutex);
  if (r.lines.empty()) {
    SetIdleHook(IdleHookSlot::Lines, FlushLinesBeforeWait);
    SetShutdownStep(ShutdownSlot::Lines, ShutdownLines);
  }
  r.lines.push_back(line);
}

void Unregister(HostLine* line) {
  Registry& r = Lines();
  std::lock_guard lock(r.mutex);
  r.lines.erase(std::remove(r.lines.begin(), r.lines.end(), line), r.lines.end());
}

std::vector<HostLine*> OpenLines() {
  Registry& r = Lines();
  std::lock_guard lock(r.mutex);
  return r.lines;
}

// Runs `action` on every open line under its owner's lock, if it has one.
template <typename Action>
void ForEachLine(Action action) {
  for (HostLine* line : OpenLines()) {
    if (LineOwnerLock* lock = line->owner_lock()) {
      std::lock_guard guard(*lock);
      action(*line);
    } else {
      action(*line);
    }
  }
}

// The idle hook: what the lines hold goes out before the wait. A line whose output the host
// held back is left alone: the wait watches it for room, and its owner writes when it has some,
// where a write now would most likely be refused again.
void FlushLinesBeforeWait() {
  ForEachLine([](HostLine& line) {
    if (!line.OutputBlocked()) line.Flush();
  });
}

void ShutdownLines() {
  auto deadline = Steady::now() + std::chrono::milliseconds(kShutdownDrainMillis);
  ForEachLine([&](HostLine& line) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now());
    line.Drain(static_cast<int>(std::max<int64_t>(0, left.count())));
  });
  // The descriptors themselves are given back when each line is destroyed; a tty must not stay
  // raw if that never happens, so the lines restore their settings now as well.
  ForEachLine([](HostLine& line) { line.RestoreHost(); });
}

// ----- endpoint texts -----

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  text = text.substr(text.size() - suffix.size());
  for (size_t i = 0; i < suffix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != suffix[i]) return false;
  }
  return true;
}

bool ParseDescriptor(std::string_view text, int& fd) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), fd);
  return ec == std::errc() && end == text.data() + text.size() && fd >= 0;
}

bool IsSocket(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

bool DescriptorOpen(int fd) {
  return fcntl(fd, F_GETFD) >= 0;
}

int SetNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0 && !(flags & O_NONBLOCK)) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  return flags;
}

speed_t SpeedConstant(uint32_t baud) {
  switch (baud) {
    case 300:
      return B300;
    case 600:
      return B600;
    case 1200:
      return B1200;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    default:
      return B0;
  }
}

uint32_t SpeedValue(speed_t speed) {
  switch (speed) {
    case B300:
      return 300;
    case B600:
      return 600;
    case B1200:
      return 1200;
    case B2400:
      return 2400;
    case B4800:
      return 4800;
    case B9600:
      return 9600;
    case B19200:
      return 19200;
    case B38400:
      return 38400;
    case B57600:
      return 57600;
    case B115200:
      return 115200;
    default:
      return 38400;
  }
}

// Connects within `millis`; false with errno set otherwise. A BBS that does not answer must not
// hold the door for the minutes the kernel would keep retrying.
bool ConnectWithin(int fd, const sockaddr* address, socklen_t length, int millis) {
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int rc = ::connect(fd, address, length);
  if (rc < 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    do {
      rc = ::poll(&p, 1, millis);
    } while (rc < 0 && errno == EINTR);
    if (rc == 0) {
      errno = ETIMEDOUT;
      return false;
    }
    int error = 0;
    socklen_t size = sizeof error;
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
    if (error != 0) {
      errno = error;
      return false;
    }
    rc = 0;
  }
  if (rc < 0) return false;
  fcntl(fd, F_SETFL, flags);
  return true;
}

int ConnectTcp(const std::string& host, const std::string& port, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
  if (rc != 0) {
    error = "cannot resolve " + host + ": " + gai_strerror(rc);
    return -1;
  }
  int fd = -1;
  int last_errno = 0;
  for (addrinfo* ai = list; ai; ai = ai->ai_next) {
    fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      last_errno = errno;
      continue;
    }
    if (ConnectWithin(fd, ai->ai_addr, ai->ai_addrlen, kConnectMillis)) break;
    last_errno = errno;
    ::close(fd);
    fd = -1;
  }
  freeaddrinfo(list);
  if (fd < 0) {
    error = "cannot connect to " + host + ":" + port + ": " + std::strerror(last_errno);
    return -1;
  }
  // The line batches its own output; the kernel must not hold a screen back on top of that.
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

}  // namespace

int LineStallLimitMillis() {
  const int override_millis = g_stall_override_millis.load(std::memory_order_relaxed);
  if (override_millis > 0) return override_millis;
  static const int from_environment = StallFromEnvironment();
  return from_environment;
}

void SetLineStallLimitForTesting(int millis) {
  g_stall_override_millis.store(std::max(0, millis), std::memory_order_relaxed);
}

bool ParseEndpoint(std::string_view text, Endpoint& endpoint, std::string& error) {
  endpoint = Endpoint{};
  constexpr std::string_view kTelnet = ",telnet";
  if (EndsWithNoCase(text, kTelnet)) {
    endpoint.telnet = true;
    text.remove_suffix(kTelnet.size());
  }
  if (text.empty()) {
    error = "no endpoint given";
    return false;
  }
  if (text == "stdio") {
    endpoint.kind = Endpoint::Kind::Stdio;
    endpoint.read_fd = 0;
    endpoint.write_fd = 1;
    return true;
  }
  if (text.substr(0, 3) == "fd:") {
    std::string_view rest = text.substr(3);
    size_t comma = rest.find(',');
    endpoint.kind = Endpoint::Kind::Descriptors;
    bool ok = comma == std::string_view::npos
                  ? ParseDescriptor(rest, endpoint.read_fd)
                  : ParseDescriptor(rest.substr(0, comma), endpoint.read_fd) &&
                        ParseDescriptor(rest.substr(comma + 1), endpoint.write_fd);
    if (!ok) {
      error = "bad descriptor in \"" + std::string(text) + "\"";
      return false;
    }
    if (comma == std::string_view::npos) endpoint.write_fd = endpoint.read_fd;
    return true;
  }
  if (text.substr(0, 4) == "tcp:") {
    std::string_view rest = text.substr(4);
    std::string_view host, port;
    if (!rest.empty() && rest.front() == '[') {
      size_t close = rest.find(']');
      if (close != std::string_view::npos && close + 1 < rest.size() && rest[close + 1] == ':') {
        host = rest.substr(1, close - 1);
        port = rest.substr(close + 2);
      }
    } else if (size_t colon = rest.rfind(':'); colon != std::string_view::npos) {
      host = rest.substr(0, colon);
      port = rest.substr(colon + 1);
    }
    int number = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (host.empty() || port.empty() || ec != std::errc() || end != port.data() + port.size() ||
        number < 1 || number > 65535) {
      error = "expected tcp:HOST:PORT, got \"" + std::string(text) + "\"";
      return false;
    }
    endpoint.kind = Endpoint::Kind::Tcp;
    endpoint.host = std::string(host);
    endpoint.port = std::string(port);
    return true;
  }
  endpoint.kind = Endpoint::Kind::Device;
  endpoint.path = std::string(text);
  return true;
}

namespace {

// Set by the door from its drop file, read when a port opens; both happen on the door's thread.
std::string g_fallbacks[kMaxComPorts + 1];

const char* ConfiguredEndpoint(int com) {
  std::string name = "FLIPO_COM" + std::to_string(com);
  const char* value = std::getenv(name.c_str());
  if (value && *value) return value;
  // The sysop's default: a BBS that names whatever port it likes (the caller socket's descriptor
  // number, say) still reaches the caller.
  const char* fallback = std::getenv("FLIPO_COM");
  if (fallback && *fallback) return fallback;
  return nullptr;
}

}  // namespace

bool ComEndpointConfigured(int com) {
  return ConfiguredEndpoint(com) != nullptr;
}

void SetComEndpointFallback(int com, std::string_view text) {
  if (com >= 1 && com <= kMaxComPorts) g_fallbacks[com] = std::string(text);
}

void ResetComEndpointFallbacks() {
  for (std::string& text : g_fallbacks) text.clear();
}

std::string ComEndpointText(int com) {
  if (const char* value = ConfiguredEndpoint(com)) return value;
  if (com >= 1 && com <= kMaxComPorts && !g_fallbacks[com].empty()) return g_fallbacks[com];
  return "/dev/ttyS" + std::to_string(com - 1);
}

// ----- opening and closing -----

std::unique_ptr<HostLine> HostLine::Open(const Endpoint& endpoint, std::string& error,
                                         size_t input_size, size_t output_size) {
  std::unique_ptr<HostLine> line(new HostLine);
  if (!line->Setup(endpoint, error, std::max<size_t>(1, input_size),
                   std::max<size_t>(1, output_size)))
    return nullptr;
  Register(line.get());
  return line;
}

std::unique_ptr<HostLine> HostLine::OpenCom(int com, std::string& error, size_t input_size,
                                            size_t output_size) {
  if (com < 1 || com > kMaxComPorts) {
    error = "no COM" + std::to_string(com);
    return nullptr;
  }
  Endpoint endpoint;
  std::string text = ComEndpointText(com);
  if (!ParseEndpoint(text, endpoint, error)) {
    error = "COM" + std::to_string(com) + ": " + error;
    return nullptr;
  }
  auto line = Open(endpoint, error, input_size, output_size);
  if (!line) error = "COM" + std::to_string(com) + " (" + text + "): " + error;
  return line;
}

bool HostLine::Setup(const Endpoint& endpoint, std::string& error, size_t input_size,
                     size_t output_size) {
  switch (endpoint.kind) {
    case Endpoint::Kind::Stdio:
    case Endpoint::Kind::Descriptors:
      read_fd_ = endpoint.read_fd;
      write_fd_ = endpoint.write_fd;
      for (int fd : {read_fd_, write_fd_}) {
        if (!DescriptorOpen(fd)) {
          error = "descriptor " + std::to_string(fd) + " is not open";
          return false;
        }
      }
      break;
    case Endpoint::Kind::Device: {
      int fd = ::open(endpoint.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) {
        error = "cannot open " + endpoint.path + ": " + std::strerror(errno);
        return false;
      }
      read_fd_ = write_fd_ = fd;
      close_read_ = true;
      break;
    }
    case Endpoint::Kind::Tcp: {
      int fd = ConnectTcp(endpoint.host, endpoint.port, error);
      if (fd < 0) return false;
      read_fd_ = write_fd_ = fd;
      close_read_ = true;
      break;
    }
  }

  read_socket_ = IsSocket(read_fd_);
  write_socket_ = IsSocket(write_fd_);
  if (read_socket_) {
    kind_ = Kind::Socket;
  } else if (isatty(read_fd_)) {
    int bits = 0;
    kind_ = ioctl(read_fd_, TIOCMGET, &bits) == 0 ? Kind::Modem : Kind::Pty;
  } else {
    kind_ = Kind::Stream;
  }

  // Sockets are read and written with per-call flags; everything else is switched to
  // non-blocking here and switched back at the end, since the descriptor may be shared with
  // the BBS that started us.
  if (!read_socket_) saved_read_flags_ = SetNonBlocking(read_fd_);
  if (!write_socket_ && write_fd_ != read_fd_) saved_write_flags_ = SetNonBlocking(write_fd_);

  if (isatty(read_fd_) && tcgetattr(read_fd_, &saved_termios_) == 0) {
    struct termios raw = saved_termios_;
    cfmakeraw(&raw);
    // DCD is watched here, not by the kernel, which would otherwise hang the descriptor up.
    raw.c_cflag |= CLOCAL | CREAD;
    // One byte minimum, so that a read of 0 bytes means a hang-up and not "nothing yet".
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(read_fd_, TCSANOW, &raw) == 0) {
      have_termios_ = true;
      termios_fd_ = read_fd_;
    }
    speed_ = SpeedValue(cfgetospeed(&saved_termios_));
  }

  in_.resize(input_size);
  out_.resize(output_size);
  if (endpoint.telnet) {
    telnet_ = std::make_unique<TelnetCodec>();
    telnet_->Start(wire_);
    WriteWire();
  }
  AddIdleDescriptor(read_fd_);
  return true;
}

void HostLine::RestoreHost() {
  if (have_termios_) {
    tcsetattr(termios_fd_, TCSANOW, &saved_termios_);
    have_termios_ = false;
  }
  // The write side first: when both descriptors share one open file (stdio on a tty), its
  // flags were saved after the read side's change, and the read side's are the original.
  if (saved_write_flags_ >= 0) {
    fcntl(write_fd_, F_SETFL, saved_write_flags_);
    saved_write_flags_ = -1;
  }
  if (saved_read_flags_ >= 0) {
    fcntl(read_fd_, F_SETFL, saved_read_flags_);
    saved_read_flags_ = -1;
  }
}

HostLine::~HostLine() {
  Unregister(this);
  RemoveIdleDescriptor(read_fd_);
  if (watch_fd_ >= 0) {
    RemoveIdleDescriptor(watch_fd_);
    ::close(watch_fd_);
  }
  RestoreHost();
  if (close_read_) ::close(read_fd_);
}

// ----- carrier -----

void HostLine::MarkLost() {
  if (lost_) return;
  lost_ = true;
  out_head_ = out_tail_ = 0;
  wire_.clear();
  wire_head_ = 0;
  SetBlocked(false);
  input_stopped_ = false;
  // A descriptor at end of file is always readable: left in the idle set it would end every
  // idle wait at once.
  RemoveIdleDescriptor(read_fd_);
}

void HostLine::CheckStall() {
  if (!blocked_ || lost_) return;
  if (Steady::now() - last_progress_ >= std::chrono::milliseconds(LineStallLimitMillis()))
    MarkLost();
}

uint8_t HostLine::ModemStatus() {
  if (!lost_ && HangupReceived()) MarkLost();
  CheckStall();
  if (kind_ == Kind::Modem) {
    int bits = 0;
    if (lost_ || ioctl(read_fd_, TIOCMGET, &bits) != 0) bits = 0;
    uint8_t status = 0;
    if (bits & TIOCM_CTS) status |= 0x10;
    if (bits & TIOCM_DSR) status |= 0x20;
    if (bits & TIOCM_RI) status |= 0x40;
    if (bits & TIOCM_CAR) status |= 0x80;
    // Without DCD nobody is listening: what is written must not pile up behind a modem that
    // holds CTS down, or a writer waiting for room would wait for ever.
    if (!(status & 0x80)) MarkLost();
    return status;
  }
  return lost_ ? 0x30 : 0xB0;
}

bool HostLine::Carrier() {
  return ModemStatus() & 0x80;
}

void HostLine::SetDtr(bool on) {
  dtr_ = on;
  if (kind_ != Kind::Modem) return;
  int bit = TIOCM_DTR;
  ioctl(read_fd_, on ? TIOCMBIS : TIOCMBIC, &bit);
}

void HostLine::SetRts(bool on) {
  rts_ = on;
  if (kind_ != Kind::Modem) return;
  int bit = TIOCM_RTS;
  ioctl(read_fd_, on ? TIOCMBIS : TIOCMBIC, &bit);
}

bool HostLine::SetLineSettings(uint32_t baud, uint8_t data_bits, char parity, uint8_t stop_bits) {
  if (!isatty(read_fd_)) {
    speed_ = baud;
    return true;
  }
  speed_t speed = SpeedConstant(baud);
  struct termios t;
  if (speed == B0 || tcgetattr(read_fd_, &t) != 0) return false;
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB);
  t.c_cflag |= data_bits == 5 ? CS5 : data_bits == 6 ? CS6 : data_bits == 7 ? CS7 : CS8;
  if (parity == 'O') t.c_cflag |= PARENB | PARODD;
  if (parity == 'E') t.c_cflag |= PARENB;
  if (stop_bits == 2) t.c_cflag |= CSTOPB;
  if (tcsetattr(read_fd_, TCSADRAIN, &t) != 0) return false;
  speed_ = baud;
  return true;
}

void HostLine::SetFlowControl(bool rts_cts, bool xon_transmit, bool xon_receive) {
  struct termios t;
  if (!isatty(read_fd_) || tcgetattr(read_fd_, &t) != 0) return;
  t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
  if (rts_cts) t.c_cflag |= CRTSCTS;
  if (xon_transmit) t.c_iflag |= IXON;
  if (xon_receive) t.c_iflag |= IXOFF;
  tcsetattr(read_fd_, TCSANOW, &t);
}

void HostLine::SetBreak(bool on) {
  if (isatty(read_fd_)) ioctl(read_fd_, on ? TIOCSBRK : TIOCCBRK);
}

// ----- input -----

size_t HostLine::WireLimit() const {
  return kWireBuffers * std::max(out_.size(), kEncodeChunk);
}

size_t HostLine::ReadRoom() const {
  const size_t space = in_.size() - in_tail_;
  if (!telnet_) return space;
  const size_t limit = WireLimit();
  // A read of n bytes adds at most n + 2 bytes of answers: a command cut short by the last read
  // is finished by the first byte of this one.
  const size_t pending = WirePending();
  return pending + 2 < limit ? std::min(space, limit - pending - 2) : 0;
}

void HostLine::UpdateInputStop() {
  if (!telnet_) return;
  const bool stop = !lost_ && WirePending() + 2 + kLeastAnswerRoom > WireLimit();
  if (stop == input_stopped_) return;
  input_stopped_ = stop;
  if (lost_) return;
  // A peer that keeps sending keeps the descriptor readable: while nothing is read from it,
  // it must not end the idle waits. The wait for room to write (SetBlocked) wakes the line.
  if (stop) {
    RemoveIdleDescriptor(read_fd_);
  } else {
    AddIdleDescriptor(read_fd_);
  }
}

size_t HostLine::Pull() {
  if (lost_) return 0;
  if (in_head_ == in_tail_) in_head_ = in_tail_ = 0;
  if (input_stopped_) {
    // The answers owed go first; reading starts again once they have room.
    if (!WriteWire()) SetBlocked(true);
    UpdateInputStop();
    if (input_stopped_ || lost_) return 0;
  }
  size_t space = ReadRoom();
  if (space == 0) return 0;
  uint8_t* at = in_.data() + in_tail_;
  for (;;) {
    ssize_t n =
        read_socket_ ? ::recv(read_fd_, at, space, MSG_DONTWAIT) : ::read(read_fd_, at, space);
    if (n > 0) {
      ++g_stats.reads;
      size_t kept = static_cast<size_t>(n);
      if (telnet_) {
        size_t before = wire_.size();
        kept = telnet_->Decode(at, kept, wire_);
        if (wire_.size() != before && !WriteWire()) SetBlocked(true);
        UpdateInputStop();
      }
      in_tail_ += kept;
      return static_cast<size_t>(n);
    }
    if (n == 0) {
      MarkLost();
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) MarkLost();  // ECONNRESET, EIO of a pty
    return 0;
  }
}

size_t HostLine::ReadAvailable() {
  if (in_head_ == in_tail_) Pull();
  return InputCount();
}

int HostLine::Peek() {
  if (ReadAvailable() == 0) return -1;
  return in_[in_head_];
}

bool HostLine::ReadByte(uint8_t& byte) {
  if (ReadAvailable() == 0) return false;
  byte = in_[in_head_++];
  return true;
}

size_t HostLine::Read(uint8_t* buffer, size_t length) {
  size_t done = 0;
  while (done < length && ReadAvailable() > 0) {
    size_t n = std::min(length - done, InputCount());
    std::memcpy(buffer + done, in_.data() + in_head_, n);
    in_head_ += n;
    done += n;
  }
  return done;
}

bool HostLine::WaitInput(int timeout_ms) {
  if (ReadAvailable() > 0) return true;
  Flush();
  const auto start = Steady::now();
  for (;;) {
    if (!Carrier()) return false;
    if (ReadAvailable() > 0) return true;
    if (lost_) return false;
    int slice = kCarrierCheckMillis;
    if (timeout_ms >= 0) {
      auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start);
      int64_t left = timeout_ms - spent.count();
      if (left <= 0) return false;
      slice = static_cast<int>(std::min<int64_t>(slice, left));
    }
    // While its input is stopped the line waits for room to write, which is what starts it
    // again; the read side would be ready at once.
    pollfd fds[2];
    nfds_t count = 0;
    if (!input_stopped_) fds[count++] = {read_fd_, POLLIN, 0};
    const nfds_t write_at = count;
    if (blocked_) fds[count++] = {write_fd_, POLLOUT, 0};
    // A signal (SIGHUP above all) cuts the poll short; the loop then sees it.
    ::poll(fds, count, slice);
    if (blocked_ && (fds[write_at].revents & (POLLOUT | POLLERR | POLLHUP))) Flush();
  }
}

void HostLine::PurgeInput() {
  in_head_ = in_tail_ = 0;
  if (lost_) return;
  if (isatty(read_fd_)) tcflush(read_fd_, TCIFLUSH);
  // What the host already holds for us has arrived: it goes too. Bounded, in case the peer
  // sends faster than we throw away.
  for (int i = 0; i < 16; ++i) {
    size_t got = Pull();
    in_head_ = in_tail_ = 0;
    if (got == 0) break;
  }
}

// ----- output -----

size_t HostLine::HostWrite(const uint8_t* data, size_t length) {
  if (lost_) return 0;
  for (;;) {
    ssize_t n = write_socket_ ? ::send(write_fd_, data, length, MSG_DONTWAIT | MSG_NOSIGNAL)
                              : ::write(write_fd_, data, length);
    if (n > 0) {
      ++g_stats.writes;
      if (blocked_) last_progress_ = Steady::now();
    }
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) MarkLost();  // EPIPE, ECONNRESET, EIO
    return 0;
  }
}

bool HostLine::WriteWire() {
  while (wire_head_ < wire_.size()) {
    const size_t asked = wire_.size() - wire_head_;
    size_t n = HostWrite(wire_.data() + wire_head_, asked);
    if (lost_) return true;
    wire_head_ += n;
    // A non-blocking write that takes less than it was given found the host full: asking again
    // now would only be refused.
    if (n < asked) return false;
  }
  wire_.clear();
  wire_head_ = 0;
  return true;
}

void HostLine::SetBlocked(bool blocked) {
  if (blocked == blocked_) return;
  blocked_ = blocked;
  if (blocked) {
    last_progress_ = Steady::now();
    if (watch_fd_ < 0) watch_fd_ = fcntl(write_fd_, F_DUPFD_CLOEXEC, 3);
    if (watch_fd_ >= 0) AddIdleDescriptor(watch_fd_, true);
  } else if (watch_fd_ >= 0) {
    // A writable descriptor left in the idle set would end every idle wait at once.
    RemoveIdleDescriptor(watch_fd_);
  }
}

bool HostLine::Flush() {
  if (lost_) return true;
  if (telnet_) {
    for (;;) {
      const bool written = WriteWire();
      UpdateInputStop();
      if (!written) {
        SetBlocked(true);
        return false;
      }
      if (lost_ || OutputCount() == 0) break;
      size_t chunk = std::min({OutputCount(), kEncodeChunk, out_.size()});
      telnet_->Encode(out_.data() + out_head_, chunk, wire_);
      out_head_ += chunk;
    }
  } else {
    while (OutputCount() > 0) {
      const size_t asked = OutputCount();
      size_t n = HostWrite(out_.data() + out_head_, asked);
      if (lost_) break;
      out_head_ += n;
      if (n < asked) {
        // The host took what it had room for: the rest waits for the line to drain.
        SetBlocked(true);
        return false;
      }
    }
  }
  out_head_ = out_tail_ = 0;
  SetBlocked(false);
  return true;
}

bool HostLine::MakeRoom() {
  // While the host holds output back a write would be refused again: the room comes from
  // moving what waits to the front, and the host is asked again after a wait for room.
  if (!blocked_) Flush();
  if (out_head_ == out_tail_) {
    out_head_ = out_tail_ = 0;
  } else if (out_head_ > 0) {
    std::memmove(out_.data(), out_.data() + out_head_, OutputCount());
    out_tail_ -= out_head_;
    out_head_ = 0;
  }
  return lost_ || out_tail_ < out_.size();
}

size_t HostLine::Write(const uint8_t* data, size_t length) {
  size_t done = 0;
  while (done < length) {
    if (out_tail_ == out_.size() && !MakeRoom()) break;
    if (lost_) return length;
    size_t n = std::min(length - done, out_.size() - out_tail_);
    std::memcpy(out_.data() + out_tail_, data + done, n);
    out_tail_ += n;
    done += n;
    if (OutputCount() == out_.size() && !blocked_) Flush();
  }
  return done;
}

bool HostLine::Drain(int timeout_ms) {
  const auto start = Steady::now();
  for (;;) {
    if (Flush()) return true;
    if (!Carrier()) return true;
    auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start);
    int64_t left = timeout_ms - spent.count();
    if (left <= 0) return false;
    pollfd fd{write_fd_, POLLOUT, 0};
    ::poll(&fd, 1, static_cast<int>(std::min<int64_t>(left, kCarrierCheckMillis)));
  }
}

void HostLine::PurgeOutput() {
  // Telnet bytes already encoded stay: a half-sent IAC pair must be finished.
  out_head_ = out_tail_ = 0;
  if (wire_.empty()) SetBlocked(false);
  if (isatty(write_fd_)) tcflush(write_fd_, TCOFLUSH);
}

HostLineStats GetHostLineStats() {
  return g_stats;
}

void FlushAllLines() {
  ForEachLine([](HostLine& line) { line.Flush(); });
}

}  // namespace platform

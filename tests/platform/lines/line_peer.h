// The far end of a line in the tests: a socketpair or a pty, read and written by the test (or by
// a thread of it) the way a caller's terminal would.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace flipo_test {

using Bytes = std::vector<uint8_t>;

inline Bytes ToBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A socketpair: `line_fd` goes to the line, the test keeps `peer_fd`.
struct SocketPeer {
  int line_fd = -1;
  int peer_fd = -1;
  SocketPeer() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
      line_fd = fds[0];
      peer_fd = fds[1];
    }
  }
  ~SocketPeer() {
    if (line_fd >= 0) close(line_fd);
    HangUp();
  }
  void HangUp() {
    if (peer_fd >= 0) close(peer_fd);
    peer_fd = -1;
  }
  std::string Endpoint(std::string_view suffix = "") const {
    return "fd:" + std::to_string(line_fd) + std::string(suffix);
  }
};

// A pty: the line opens the slave by its path, the test keeps the master.
struct PtyPeer {
  int master = -1;
  std::string slave_path;
  PtyPeer() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    slave_path = ptsname(master);
  }
  ~PtyPeer() { HangUp(); }
  void HangUp() {
    if (master >= 0) close(master);
    master = -1;
  }
};

inline void WriteAll(int fd, const Bytes& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Reads until `count` bytes came or `timeout_ms` passed without any.
inline Bytes ReadFor(int fd, size_t count, int timeout_ms = 2000) {
  Bytes got;
  uint8_t buf[65536];
  while (got.size() < count) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) break;
    ssize_t n = read(fd, buf, std::min(sizeof buf, count - got.size()));
    if (n <= 0) break;
    got.insert(got.end(), buf, buf + n);
  }
  return got;
}

// A TCP connection over loopback, as a telnet caller has: `line_fd` is the BBS's accepted end,
// `peer_fd` the caller's, whose receive buffer is `peer_receive_buffer` bytes when given (set
// before the connection, so the window it offers is that small).
struct TcpPeer {
  int line_fd = -1;
  int peer_fd = -1;
  explicit TcpPeer(int peer_receive_buffer = 0) {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      if (listener >= 0) close(listener);
      return;
    }
    peer_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (peer_receive_buffer > 0)
      setsockopt(peer_fd, SOL_SOCKET, SO_RCVBUF, &peer_receive_buffer, sizeof peer_receive_buffer);
    if (connect(peer_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
      line_fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
  }
  ~TcpPeer() {
    if (line_fd >= 0) close(line_fd);
    if (peer_fd >= 0) close(peer_fd);
  }
  std::string Endpoint(std::string_view suffix = "") const {
    return "fd:" + std::to_string(line_fd) + std::string(suffix);
  }
};

// A thread that sends `pattern` on `fd` over and over and reads nothing, until stopped; it
// counts the bytes the kernel took and notes when a send found no room at all.
class Flooder {
 public:
  Flooder(int fd, Bytes pattern) : fd_(fd), pattern_(std::move(pattern)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~Flooder() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  uint64_t sent() const { return sent_.load(); }
  bool held_back() const { return held_back_.load(); }

 private:
  void Run() {
    Bytes block;
    while (block.size() < 4096) block.insert(block.end(), pattern_.begin(), pattern_.end());
    size_t at = 0;
    while (!stop_) {
      ssize_t n = send(fd_, block.data() + at, block.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) {
        sent_ += static_cast<uint64_t>(n);
        at = (at + static_cast<size_t>(n)) % block.size();
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return;
      held_back_ = true;
      pollfd p{fd_, POLLOUT, 0};
      poll(&p, 1, 20);
    }
  }
  int fd_;
  Bytes pattern_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> sent_{0};
  std::atomic<bool> held_back_{false};
  std::thread thread_;
};

// True when nothing at all is waiting to be read on `fd`.
inline bool NothingWaiting(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 20) == 0;
}

inline int64_t MillisSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

}  // namespace flipo_test

// The far end of a line in the tests: a socketpair or a pty, read and written by the test (or by
// a thread of it) the way a caller's terminal would.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/common/flood_peer.h"

namespace flipo_test {

using Bytes = std::vector<uint8_t>;

inline Bytes ToBytes(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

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

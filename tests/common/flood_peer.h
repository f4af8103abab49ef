// A telnet caller over loopback TCP who floods the line and never reads, for the tests that
// prove a node's memory and its end do not depend on the caller taking what it is sent.
#pragma once

#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace flipo_test {

// A TCP connection over loopback, as a telnet caller has: `line_fd` is the BBS's accepted end,
// `peer_fd` the caller's. `small_buffers`: the caller's receive buffer is set small before the
// connection, so the window it offers is that small, and the line's send buffer too, so that
// the kernel does not take megabytes before the line itself has to hold its output.
struct TcpPeer {
  int line_fd = -1;
  int peer_fd = -1;
  explicit TcpPeer(bool small_buffers = false) {
    int small = 4096;
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      if (listener >= 0) close(listener);
      return;
    }
    peer_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (small_buffers) setsockopt(peer_fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    if (connect(peer_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
      line_fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (small_buffers && line_fd >= 0)
      setsockopt(line_fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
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
  Flooder(int fd, std::vector<uint8_t> pattern) : fd_(fd), pattern_(std::move(pattern)) {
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
    std::vector<uint8_t> block;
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
  std::vector<uint8_t> pattern_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> sent_{0};
  std::atomic<bool> held_back_{false};
  std::thread thread_;
};

}  // namespace flipo_test

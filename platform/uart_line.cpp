#include "platform/uart_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "platform/host_line.h"
#include "platform/idle.h"
#include "platform/runtime.h"

namespace platform {
namespace {

bool IsSocket(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

class FdLine final : public UartLine {
 public:
  FdLine(int read_fd, int write_fd, std::unique_ptr<HostLine> host)
      : host_(std::move(host)),
        read_fd_(read_fd),
        write_fd_(write_fd),
        read_socket_(IsSocket(read_fd)),
        write_socket_(IsSocket(write_fd)),
        modem_(host_ && host_->kind() == HostLine::Kind::Modem) {
    if (!read_socket_) SetNonBlocking(read_fd_);
    if (!write_socket_ && write_fd_ != read_fd_) SetNonBlocking(write_fd_);
    // A caller who hung up before the door started has no carrier from the first look; later
    // hang-ups show when the hardware thread reads the end of the stream.
    pollfd p{read_fd_, static_cast<short>(POLLIN | POLLRDHUP), 0};
    if (!modem_ && ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR))) Lose();
  }

  long Receive(uint8_t* buffer, size_t size) override {
    if (lost_) return -1;
    const ssize_t got = read_socket_ ? ::recv(read_fd_, buffer, size, MSG_DONTWAIT)
                                     : ::read(read_fd_, buffer, size);
    if (got > 0) return got;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
    // End of file, a reset or the EIO of a hung-up pty.
    Lose();
    return -1;
  }

  long Send(const uint8_t* data, size_t size) override {
    if (lost_) return -1;
    const ssize_t sent = write_socket_ ? ::send(write_fd_, data, size, MSG_DONTWAIT | MSG_NOSIGNAL)
                                       : ::write(write_fd_, data, size);
    if (sent >= 0) return sent;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    Lose();
    return -1;
  }

  bool Carrier() const override {
    if (lost_ || HangupReceived()) return false;
    if (!modem_) return true;
    // The chip asks at every service pass; the DCD line is read from the device at most every
    // few milliseconds.
    const auto now = std::chrono::steady_clock::now();
    if (now - dcd_checked_ >= kDcdInterval) {
      int bits = 0;
      dcd_ = ioctl(read_fd_, TIOCMGET, &bits) == 0 && (bits & TIOCM_CAR);
      dcd_checked_ = now;
    }
    return dcd_;
  }

  void SetControlLines(bool dtr, bool rts) override {
    if (!modem_) return;
    int bits = TIOCM_DTR;
    ioctl(read_fd_, dtr ? TIOCMBIS : TIOCMBIC, &bits);
    bits = TIOCM_RTS;
    ioctl(read_fd_, rts ? TIOCMBIS : TIOCMBIC, &bits);
  }

  int ReadDescriptor() const override { return lost_ ? -1 : read_fd_; }
  int WriteDescriptor() const override { return lost_ ? -1 : write_fd_; }

 private:
  static void SetNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && !(flags & O_NONBLOCK)) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  }

  void Lose() {
    lost_ = true;
    // A descriptor at end of file is always readable: left in the door's idle set it would end
    // every idle wait at once.
    RemoveIdleDescriptor(read_fd_);
  }

  // Keeps the endpoint open and set up; its own buffers stay unused.
  std::unique_ptr<HostLine> host_;
  int read_fd_;
  int write_fd_;
  bool read_socket_;
  bool write_socket_;
  bool modem_;
  bool lost_ = false;
  static constexpr auto kDcdInterval = std::chrono::milliseconds(5);
  mutable bool dcd_ = false;
  mutable std::chrono::steady_clock::time_point dcd_checked_{};
};

}  // namespace

std::unique_ptr<UartLine> OpenComLine(int com) {
  std::string error;
  auto host = HostLine::OpenCom(com, error);
  if (!host) return nullptr;
  const int read_fd = host->read_fd();
  const int write_fd = host->write_fd();
  return std::make_unique<FdLine>(read_fd, write_fd, std::move(host));
}

std::unique_ptr<UartLine> DescriptorLine(int read_fd, int write_fd) {
  return std::make_unique<FdLine>(read_fd, write_fd, nullptr);
}

}  // namespace platform

#include "platform/hardware/uart_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "platform/dos/idle.h"
#include "platform/dos/runtime.h"
#include "platform/lines/host_line.h"
#include "platform/lines/telnet.h"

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
    if (host_ && host_->telnet()) {
      // The line made its offers when it opened; this side's codec starts where it left off.
      telnet_ = std::make_unique<TelnetCodec>();
      std::vector<uint8_t> offers_already_sent;
      telnet_->Start(offers_already_sent);
    }
  }

  long Receive(uint8_t* buffer, size_t size) override {
    CheckStall();
    if (!telnet_) return HostRead(buffer, size);
    // Telnet: negotiation is answered here and IAC pairs become single bytes; a read of
    // nothing but negotiation reads again. The answers owed have a bounded room: while it is
    // full nothing is read, and the peer's own window holds him back.
    for (int reads = 0; reads < 4; ++reads) {
      const size_t room = AnswerRoom();
      if (room < kLeastAnswerRoom) {
        StopInput(true);
        return lost_ ? -1 : 0;
      }
      const long got = HostRead(buffer, std::min(size, room));
      if (got <= 0) return got;
      const size_t data = telnet_->Decode(buffer, static_cast<size_t>(got), wire_);
      Flush();
      if (data > 0) return static_cast<long>(data);
    }
    return 0;
  }

  long Send(const uint8_t* data, size_t size) override {
    CheckStall();
    if (!telnet_) {
      const long sent = HostWrite(data, size);
      NoteWaiting(sent >= 0 && static_cast<size_t>(sent) < size);
      return sent;
    }
    if (lost_) return -1;
    // Encoded bytes promised to the wire go first; an IAC pair is never split from its half.
    Flush();
    if (!wire_.empty()) return lost_ ? -1 : 0;
    const size_t take = std::min(size, kTelnetChunk);
    telnet_->Encode(data, take, wire_);
    Flush();
    return lost_ ? -1 : static_cast<long>(take);
  }

  void Flush() override {
    CheckStall();
    if (!telnet_) return;
    while (wire_head_ < wire_.size() && !lost_) {
      const long sent = HostWrite(wire_.data() + wire_head_, wire_.size() - wire_head_);
      if (sent <= 0) break;
      wire_head_ += static_cast<size_t>(sent);
    }
    if (wire_head_ == wire_.size() || lost_) {
      wire_.clear();
      wire_head_ = 0;
    }
    NoteWaiting(!wire_.empty());
    if (input_stopped_ && AnswerRoom() >= kLeastAnswerRoom) StopInput(false);
  }

  bool HasPendingOutput() const override { return !lost_ && wire_head_ < wire_.size(); }

  bool Carrier() const override {
    if (lost_ || HangupReceived() || Stalled()) return false;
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

  // While input is stopped the descriptor is not watched: it would be ready at once, for ever.
  int ReadDescriptor() const override { return lost_ || input_stopped_ ? -1 : read_fd_; }
  int WriteDescriptor() const override { return lost_ ? -1 : write_fd_; }
  bool HangUpIsReadable() const override { return !modem_; }

 private:
  long HostRead(uint8_t* buffer, size_t size) {
    if (lost_) return -1;
    const ssize_t got = read_socket_ ? ::recv(read_fd_, buffer, size, MSG_DONTWAIT)
                                     : ::read(read_fd_, buffer, size);
    if (got > 0) return got;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
    // End of file, a reset or the EIO of a hung-up pty.
    Lose();
    return -1;
  }

  long HostWrite(const uint8_t* data, size_t size) {
    if (lost_) return -1;
    const ssize_t sent = write_socket_ ? ::send(write_fd_, data, size, MSG_DONTWAIT | MSG_NOSIGNAL)
                                       : ::write(write_fd_, data, size);
    if (sent > 0) last_progress_ = std::chrono::steady_clock::now();
    if (sent >= 0) return sent;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    Lose();
    return -1;
  }

  static void SetNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && !(flags & O_NONBLOCK)) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  }

  // Room left for answers to the peer's negotiation; a read of n bytes adds at most n + 2.
  size_t AnswerRoom() const {
    const size_t pending = wire_.size() - wire_head_;
    return pending + 2 < kWireLimit ? kWireLimit - pending - 2 : 0;
  }

  void StopInput(bool stop) {
    if (stop == input_stopped_ || lost_) return;
    input_stopped_ = stop;
    if (stop) {
      RemoveIdleDescriptor(read_fd_);
    } else {
      AddIdleDescriptor(read_fd_);
    }
  }

  // Output the host does not take: the clock of the stall starts when it first waits, and
  // every byte taken starts it again.
  void NoteWaiting(bool waiting) {
    if (waiting && !waiting_) last_progress_ = std::chrono::steady_clock::now();
    waiting_ = waiting;
  }
  bool Stalled() const {
    return waiting_ && std::chrono::steady_clock::now() - last_progress_ >=
                           std::chrono::milliseconds(LineStallLimitMillis());
  }
  // A caller who has taken nothing for the limit is gone, as if he had hung up.
  void CheckStall() {
    if (!lost_ && Stalled()) Lose();
  }

  void Lose() {
    lost_ = true;
    waiting_ = false;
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
  // Telnet endpoints: the codec and the wire bytes not yet taken by the host.
  static constexpr size_t kTelnetChunk = 4096;
  // Encoded bytes and answers held for the wire: at most this many, and reads stop while less
  // than kLeastAnswerRoom of it is left.
  static constexpr size_t kWireLimit = 4 * kTelnetChunk;
  static constexpr size_t kLeastAnswerRoom = 256;
  bool input_stopped_ = false;
  bool waiting_ = false;
  std::chrono::steady_clock::time_point last_progress_{};
  std::unique_ptr<TelnetCodec> telnet_;
  std::vector<uint8_t> wire_;
  size_t wire_head_ = 0;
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

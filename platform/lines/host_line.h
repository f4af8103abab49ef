// A host line: the connection behind one COM port (FLIPO_COMn), with its own input and output
// buffers, its carrier and its modem-control lines. The FOSSIL driver and the virtual UARTs both
// sit on it; it knows neither.
//
// Endpoints: "stdio" (read fd 0, write fd 1), "fd:N" (one inherited descriptor), "fd:R,W", a
// device path (a tty or pty, put in raw mode and given back as it was), "tcp:HOST:PORT"
// (connect out). ",telnet" after any of them speaks telnet on the wire (see telnet.h).
//
// Carrier: a socket or pipe has it until the peer hangs up (a read of 0 bytes, EPIPE,
// ECONNRESET) or the process gets SIGHUP; a tty with modem lines has its DCD line; a pty has it
// until hang-up. Once lost it stays lost, and output is then thrown away, so that a writer that
// waits for room never waits forever.
//
// Output is batched: bytes wait in the output buffer until it fills, until the owner flushes
// (when its caller has nothing else to do), before an idle wait, and at purge and close. Reads
// from the host happen only when the input buffer is empty, so a caller that takes bytes one
// at a time costs one host read per buffer-full. Once the host has refused output
// (OutputBlocked), writes only fill the buffer and the idle hook passes the line by: a write
// to a full host costs a system call and takes nothing. The line's descriptor is then in the
// idle wait's set for room, and the owner calls Flush once the wait is over.
//
// What a line holds for a peer that does not take it is bounded: the output buffer, and on a
// telnet line at most twice its size more of encoded bytes and answers to the peer's
// negotiation. While those answers fill that room the line reads nothing more, so a peer that
// sends requests and never reads is held back by the kernel's own window. A line whose held
// output has not moved for LineStallLimit() is treated as having lost its carrier: a caller
// who never drains ends his visit as one who hung up.
//
// A HostLine is used from one thread at a time. An owner that touches it from two threads names
// the lock it guards the line with (set_owner_lock), and the idle hook and the shutdown step
// take that lock too. They may run inside one of the owner's own calls (a fault, an exit), so
// the owner's lock must let its holder take it again.
#pragma once

#include <termios.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/lines/telnet.h"

namespace platform {

inline constexpr int kMaxComPorts = 33;

struct Endpoint {
  enum class Kind { Stdio, Descriptors, Device, Tcp };
  Kind kind = Kind::Device;
  int read_fd = -1;  // Stdio and Descriptors
  int write_fd = -1;
  std::string path;  // Device
  std::string host;  // Tcp
  std::string port;
  bool telnet = false;
};

// How long output may wait on a line without the host taking a byte of it before the line
// counts as lost: FLIPO_LINE_STALL seconds (1..3600), 60 when unset or not such a number.
int LineStallLimitMillis();
// For tests: the limit in milliseconds (0 or less: back to the setting).
void SetLineStallLimitForTesting(int millis);

// Parses a FLIPO_COMn text; false with a reason when it is not one.
bool ParseEndpoint(std::string_view text, Endpoint& endpoint, std::string& error);
// The endpoint text behind COM `com` (1..33): FLIPO_COMn; when that is unset, FLIPO_COM (the
// endpoint of every COM port without one of its own); else the fallback the door set from its
// drop file (com_endpoints.h); else /dev/ttyS<n-1>.
std::string ComEndpointText(int com);

// What an owner guards its lines with: any lock the idle hook and the shutdown step can take
// and give back around their work on a line.
class LineOwnerLock {
 public:
  virtual void lock() = 0;
  virtual void unlock() = 0;

 protected:
  ~LineOwnerLock() = default;
};

class HostLine {
 public:
  enum class Kind {
    Stream,  // a pipe, a file or another character device
    Socket,
    Modem,  // a tty with modem lines: carrier is DCD
    Pty,    // a tty without them: carrier until hang-up
  };

  static constexpr size_t kDefaultBufferSize = 8192;

  // Opens an endpoint; null with `error` set when it cannot be opened.
  static std::unique_ptr<HostLine> Open(const Endpoint& endpoint, std::string& error,
                                        size_t input_size = kDefaultBufferSize,
                                        size_t output_size = kDefaultBufferSize);
  // Opens the endpoint of COM `com` (1..33).
  static std::unique_ptr<HostLine> OpenCom(int com, std::string& error,
                                           size_t input_size = kDefaultBufferSize,
                                           size_t output_size = kDefaultBufferSize);
  // Gives the descriptors back as they were (tty settings, blocking mode) and closes the ones
  // the line opened itself. Pending output is not flushed: call Drain first if it matters.
  ~HostLine();
  HostLine(const HostLine&) = delete;
  HostLine& operator=(const HostLine&) = delete;

  Kind kind() const { return kind_; }
  int read_fd() const { return read_fd_; }
  int write_fd() const { return write_fd_; }

  // ----- input -----
  // Bytes waiting in the input buffer, after a host read when it was empty.
  size_t ReadAvailable();
  size_t InputCount() const { return in_tail_ - in_head_; }
  size_t InputSize() const { return in_.size(); }
  // The next byte without taking it; -1 when none is waiting.
  int Peek();
  bool ReadByte(uint8_t& byte);
  size_t Read(uint8_t* buffer, size_t length);
  // Waits up to `timeout_ms` (negative: without limit) for a byte, flushing output first;
  // false when none came or the carrier is gone. Never waits on a line without carrier.
  bool WaitInput(int timeout_ms);
  // Throws away the input buffer and whatever the host already holds for us.
  void PurgeInput();

  // ----- output -----
  size_t OutputCount() const { return out_tail_ - out_head_; }
  size_t OutputSize() const { return out_.size(); }
  size_t OutputRoom() const { return out_.size() - OutputCount(); }
  // False when the output buffer is full and the host takes nothing right now.
  bool WriteByte(uint8_t byte) {
    if (lost_) return true;
    if (out_tail_ == out_.size() && !MakeRoom()) return false;
    out_[out_tail_++] = byte;
    if (out_tail_ - out_head_ == out_.size() && !blocked_) Flush();
    return true;
  }
  // Answers how many bytes were taken (all of them once the carrier is gone).
  size_t Write(const uint8_t* data, size_t length);
  // Writes what the host takes without waiting; true when nothing is left.
  bool Flush();
  // Waits up to `timeout_ms` until all output is written or the carrier is gone; true when
  // nothing is left.
  bool Drain(int timeout_ms);
  // Throws away the output buffer (bytes already handed to the host are gone).
  void PurgeOutput();

  // ----- modem -----
  bool Carrier();
  // Modem status in the UART's layout: 0x10 CTS, 0x20 DSR, 0x40 RI, 0x80 DCD.
  uint8_t ModemStatus();
  void SetDtr(bool on);
  void SetRts(bool on);
  bool dtr() const { return dtr_; }
  bool rts() const { return rts_; }
  // Line speed and framing; only a tty is changed, elsewhere the values are recorded.
  bool SetLineSettings(uint32_t baud, uint8_t data_bits, char parity, uint8_t stop_bits);
  uint32_t Speed() const { return speed_; }
  // RTS/CTS and XON/XOFF on a tty; recorded elsewhere.
  void SetFlowControl(bool rts_cts, bool xon_transmit, bool xon_receive);
  void SetBreak(bool on);

  // True while written bytes are held back because the host takes no more.
  bool OutputBlocked() const { return blocked_; }
  // While OutputBlocked: when the host last took a byte of the output (or refused the first).
  std::chrono::steady_clock::time_point OutputMovedAt() const { return last_progress_; }
  // Bytes held for the host beyond the output buffer (telnet: encoded bytes and answers).
  size_t WirePending() const { return wire_.size() - wire_head_; }
  // True while the line reads nothing because the answers it owes the peer fill their room.
  bool InputStopped() const { return input_stopped_; }
  // The telnet state, for a line that speaks it (null otherwise).
  const TelnetCodec* telnet() const { return telnet_.get(); }

  LineOwnerLock* owner_lock() const { return owner_lock_; }
  void set_owner_lock(LineOwnerLock* lock) { owner_lock_ = lock; }

  // Gives the tty settings and blocking modes back now (shutdown does this before the
  // destructor may run); the line should not be used afterwards.
  void RestoreHost();

 private:
  HostLine() = default;
  bool Setup(const Endpoint& endpoint, std::string& error, size_t input_size, size_t output_size);
  bool MakeRoom();
  size_t Pull();
  // Hands bytes to the host; answers how many it took (0 on EAGAIN or a dead line).
  size_t HostWrite(const uint8_t* data, size_t length);
  bool WriteWire();
  void SetBlocked(bool blocked);
  // The most a telnet line holds beyond its output buffer: encoded bytes and answers.
  size_t WireLimit() const;
  // How many bytes a read may take now without the answers it may need overflowing their room.
  size_t ReadRoom() const;
  void UpdateInputStop();
  void CheckStall();
  void MarkLost();

  Kind kind_ = Kind::Stream;
  int read_fd_ = -1;
  int write_fd_ = -1;
  bool read_socket_ = false;
  bool write_socket_ = false;
  bool close_read_ = false;  // opened here (a device, a connection): closed at the end
  int watch_fd_ = -1;        // a duplicate of write_fd_ the idle wait watches for room
  int saved_read_flags_ = -1;
  int saved_write_flags_ = -1;
  bool have_termios_ = false;
  struct termios saved_termios_ {};
  int termios_fd_ = -1;

  std::vector<uint8_t> in_;
  size_t in_head_ = 0, in_tail_ = 0;
  std::vector<uint8_t> out_;
  size_t out_head_ = 0, out_tail_ = 0;
  // Telnet: encoded bytes already promised to the wire (a write may stop inside an IAC pair,
  // and the rest of the pair must follow whatever is purged later).
  std::vector<uint8_t> wire_;
  size_t wire_head_ = 0;
  std::unique_ptr<TelnetCodec> telnet_;

  LineOwnerLock* owner_lock_ = nullptr;
  bool lost_ = false;
  bool blocked_ = false;
  bool input_stopped_ = false;
  std::chrono::steady_clock::time_point last_progress_{};  // of held output
  bool dtr_ = true;
  bool rts_ = true;
  uint32_t speed_ = 38400;
};

// Every open line, flushed before each idle wait and drained and given back at shutdown.
void FlushAllLines();

// Host calls made by all lines so far (benchmarks: how well output and input are batched).
struct HostLineStats {
  uint64_t reads = 0;   // read/recv calls that returned bytes
  uint64_t writes = 0;  // write/send calls that took bytes
};
HostLineStats GetHostLineStats();

}  // namespace platform

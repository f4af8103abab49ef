// One virtual UART of the 8250 family: the 16550A with its FIFOs, and for software that tells
// the chips apart, an 8250B (no scratch register), a 16450 (no FIFO) and a 16550 (FIFO that
// reports itself unusable). Its line is a host endpoint (UartLine); the modem behind it holds
// received data while RTS is low, and DCD follows the endpoint's carrier.
//
// The model holds no lock: the machine's bus lock (platform/pc_hardware) guards every call.
// Time comes in as an argument, so that pacing the line at the programmed bit rate is a matter
// of when bytes may move, and a test can drive the chip without a clock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/hardware/uart_registers.h"

namespace platform {

inline constexpr size_t kUartFifoSize = 16;
// The input clock over 16: the bit rate of divisor 1.
inline constexpr uint32_t kUartMaxBaud = 115200;

enum class UartKind : uint8_t {
  k8250B,   // no scratch register
  k16450,   // scratch register, no FIFO
  k16550,   // FIFO control accepted, identification says "unusable"
  k16550A,  // working FIFOs
};

// The host side of a UART's line. Never blocks.
class UartLine {
 public:
  virtual ~UartLine() = default;
  // Bytes the far end sent: a count > 0, 0 when none are waiting, -1 when the far end hung up.
  virtual long Receive(uint8_t* buffer, size_t size) = 0;
  // Bytes taken for the far end: a count (0 when the endpoint has no room now), -1 hung up.
  virtual long Send(const uint8_t* data, size_t size) = 0;
  // False once the far end has gone.
  virtual bool Carrier() const = 0;
  // The chip's DTR and RTS outputs, for endpoints that carry them (a serial device).
  virtual void SetControlLines(bool dtr, bool rts) = 0;
  // Bytes the endpoint took from Send but holds itself (a telnet encoding), and handing them on.
  virtual bool HasPendingOutput() const { return false; }
  virtual void Flush() {}
  // Descriptors that become ready when Receive or Send could make progress (-1 for none).
  virtual int ReadDescriptor() const = 0;
  virtual int WriteDescriptor() const = 0;
  // True when the far end's hang-up makes ReadDescriptor ready (a socket, a pipe, a pty), so
  // that nobody needs to ask Carrier on a timer while the descriptor is watched.
  virtual bool HangUpIsReadable() const { return false; }
};

class Uart16550 {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Uart16550(UartKind kind = UartKind::k16550A);

  // The state after power-on and the BIOS and BBS set-up; see the .cpp.
  void Reset();

  UartKind kind() const { return kind_; }
  void set_kind(UartKind kind) { kind_ = kind; }

  // Register access, with the side effects of the real chip.
  uint8_t Read(uint8_t offset, Clock::time_point now);
  void Write(uint8_t offset, uint8_t value, Clock::time_point now);

  // The chip's INTR pin as the PC bus sees it: an interrupt pending and OUT2 set.
  bool InterruptLine() const;
  // The identification value of the highest-priority pending source (IIR without side effects).
  uint8_t Identification() const;

  // The line. The chip takes ownership; null detaches it (DCD drops, output is discarded).
  void AttachLine(std::unique_ptr<UartLine> line);
  UartLine* line() const { return line_.get(); }
  // Pacing: bytes move no faster than the programmed bit rate and format allow.
  void set_paced(bool on) { paced_ = on; }
  bool paced() const { return paced_; }

  // Moves bytes between the line's buffers and the chip as time and room allow, follows the
  // carrier. Answers whether anything changed. No reads from the line happen here.
  bool Service(Clock::time_point now);
  // Reads what the line has into the chip's input buffer (only when WantsInput).
  void PullInput();
  // Gives buffered output to the line; `all` pushes everything, else only a full batch.
  void FlushOutput(bool all);
  bool HasBufferedOutput() const {
    return !outgoing_.empty() || (line_ && line_->HasPendingOutput());
  }
  // Whether the line should be read now (room to keep what arrives).
  bool WantsInput() const;
  // True once after the chip took the last byte read from the line: time to read again.
  bool TakeInputDrained() {
    const bool drained = input_drained_;
    input_drained_ = false;
    return drained;
  }
  // The next moment pacing lets a byte move (a time point in the past when nothing waits on
  // pacing); used to set the hardware thread's sleep.
  Clock::time_point NextPacedEvent() const { return next_paced_event_; }
  bool WaitsOnPacing() const { return waits_on_pacing_; }

  // For tests: force modem status inputs. `mask` bits (CTS, DSR, RI, DCD) take `levels`.
  void ForceModemInputs(uint8_t mask, uint8_t levels);
  // For tests: a byte arriving with line status error bits (parity, framing, break).
  void InjectReceived(uint8_t byte, uint8_t errors, Clock::time_point now);

  // The divisor latch and line control, for pacing and tests.
  uint16_t divisor() const { return divisor_; }
  uint8_t line_control() const { return lcr_; }
  uint8_t modem_control() const { return mcr_; }
  bool fifo_enabled() const { return fifo_enabled_; }
  size_t receive_count() const { return rx_.size(); }
  // Duration of one character at the programmed rate and format.
  Clock::duration CharacterTime() const;

 private:
  struct RxByte {
    uint8_t byte;
    uint8_t errors;
  };

  bool HasFifo() const { return kind_ == UartKind::k16550 || kind_ == UartKind::k16550A; }
  size_t TxCapacity() const { return fifo_enabled_ ? kUartFifoSize : 1; }
  size_t RxCapacity() const { return fifo_enabled_ ? kUartFifoSize : 1; }
  size_t RxTrigger() const;
  bool CharacterTimeout(Clock::time_point now) const;
  uint8_t LineStatus() const;
  uint8_t ModemInputs() const;
  void UpdateModemStatus();
  void Receive(uint8_t byte, uint8_t errors, Clock::time_point now);
  void WriteFifoControl(uint8_t value);
  void ServiceTransmitter(Clock::time_point now, bool& changed);
  void ServiceReceiver(Clock::time_point now, bool& changed);

  UartKind kind_;
  std::unique_ptr<UartLine> line_;
  bool paced_ = false;

  // Registers.
  uint8_t ier_ = 0;
  uint8_t lcr_ = 0;
  uint8_t mcr_ = 0;
  uint8_t scratch_ = 0;
  uint8_t last_received_ = 0;  // RBR read with nothing waiting repeats the last byte
  uint16_t divisor_ = 0;
  uint8_t fcr_trigger_ = 0;
  bool fifo_enabled_ = false;
  uint8_t lsr_errors_ = 0;     // OE PE FE BI, cleared by reading LSR
  uint8_t msr_deltas_ = 0;     // cleared by reading MSR
  uint8_t msr_levels_ = 0;     // CTS DSR RI DCD as last seen
  bool thre_pending_ = false;  // the THRE interrupt: cleared by IIR read naming it or THR write
  bool timeout_pending_ = false;

  // Receive FIFO (or the single RBR) and transmit FIFO (or THR) with the shift register.
  std::vector<RxByte> rx_;
  std::vector<uint8_t> tx_;
  bool shifting_ = false;
  uint8_t shift_byte_ = 0;
  Clock::time_point shift_done_{};
  Clock::time_point tx_waiting_since_{};
  Clock::time_point rx_next_{};
  Clock::time_point rx_activity_{};

  // The line side: bytes received but not yet in the chip, bytes sent but not yet taken.
  std::vector<uint8_t> incoming_;
  size_t incoming_pos_ = 0;
  bool input_drained_ = false;
  std::vector<uint8_t> outgoing_;
  bool carrier_ = false;
  uint8_t forced_mask_ = 0;
  uint8_t forced_levels_ = 0;

  Clock::time_point next_paced_event_{};
  bool waits_on_pacing_ = false;
};

}  // namespace platform

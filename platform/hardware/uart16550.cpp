#include "platform/hardware/uart16550.h"

#include <algorithm>

namespace platform {
namespace {

// Output is handed to the line in batches of this size (or when the hardware thread goes idle):
// one system call per byte would cap an unpaced line far below what the driver can move.
constexpr size_t kLineBatch = 4096;
// Bytes read from the line at a time; the modem side holds them until the chip has room.
constexpr size_t kLineRead = 4096;
// A paced transmitter or receiver that fell behind by more than this (the host was busy) starts
// over from now instead of bursting to catch up.
constexpr auto kPacingSlack = std::chrono::milliseconds(5);

}  // namespace

Uart16550::Uart16550(UartKind kind) : kind_(kind) {
  Reset();
}

void Uart16550::Reset() {
  // What the door finds: the BIOS has programmed the chip and the BBS has set its line up with
  // the modem online, so 115,200 bit/s 8N1 with DTR and RTS raised; OUT2 and every interrupt
  // enable are off until a driver takes the port.
  ier_ = 0;
  lcr_ = 0x03;
  mcr_ = kMcrDtr | kMcrRts;
  scratch_ = 0;
  last_received_ = 0;
  divisor_ = 1;
  fcr_trigger_ = 0;
  fifo_enabled_ = false;
  lsr_errors_ = 0;
  msr_deltas_ = 0;
  thre_pending_ = false;
  timeout_pending_ = false;
  rx_.clear();
  tx_.clear();
  shifting_ = false;
  shift_byte_ = 0;
  shift_done_ = {};
  tx_waiting_since_ = {};
  rx_next_ = {};
  rx_activity_ = {};
  incoming_.clear();
  incoming_pos_ = 0;
  outgoing_.clear();
  forced_mask_ = 0;
  forced_levels_ = 0;
  carrier_ = line_ && line_->Carrier();
  msr_levels_ = ModemInputs();
  next_paced_event_ = {};
  waits_on_pacing_ = false;
  if (line_) line_->SetControlLines(mcr_ & kMcrDtr, mcr_ & kMcrRts);
}

void Uart16550::AttachLine(std::unique_ptr<UartLine> line) {
  line_ = std::move(line);
  incoming_.clear();
  incoming_pos_ = 0;
  outgoing_.clear();
  carrier_ = line_ && line_->Carrier();
  if (line_) line_->SetControlLines(mcr_ & kMcrDtr, mcr_ & kMcrRts);
  // The modem was always there as far as software can tell: its lines change, no deltas.
  msr_levels_ = ModemInputs();
}

Uart16550::Clock::duration Uart16550::CharacterTime() const {
  // Start bit, data bits, parity, stop bits (1.5 for five data bits, counted as 2).
  const int bits = 1 + 5 + (lcr_ & kLcrWordLengthMask) + ((lcr_ & kLcrParityEnable) ? 1 : 0) +
                   ((lcr_ & kLcrTwoStopBits) ? 2 : 1);
  // Divisor 0 runs the chip at its fastest on real parts; software reads it back as 115,200.
  const uint32_t baud = kUartMaxBaud / (divisor_ == 0 ? 1u : divisor_);
  return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(
      static_cast<int64_t>(bits) * 1'000'000'000LL / static_cast<int64_t>(baud)));
}

size_t Uart16550::RxTrigger() const {
  static constexpr size_t kTriggers[4] = {1, 4, 8, 14};
  return kTriggers[fcr_trigger_ & 3];
}

uint8_t Uart16550::ModemInputs() const {
  uint8_t levels = 0;
  if (mcr_ & kMcrLoopback) {
    // Loopback wires the outputs to the inputs inside the chip.
    if (mcr_ & kMcrRts) levels |= kMsrCts;
    if (mcr_ & kMcrDtr) levels |= kMsrDsr;
    if (mcr_ & kMcrOut1) levels |= kMsrRing;
    if (mcr_ & kMcrOut2) levels |= kMsrDcd;
    return levels;
  }
  // A modem sits on every attached line, ready (CTS, DSR); DCD is the endpoint's carrier.
  if (line_) {
    levels = kMsrCts | kMsrDsr;
    if (carrier_) levels |= kMsrDcd;
  }
  return static_cast<uint8_t>((levels & ~forced_mask_) | (forced_levels_ & forced_mask_));
}

void Uart16550::UpdateModemStatus() {
  const uint8_t now_levels = ModemInputs();
  const uint8_t changed = now_levels ^ msr_levels_;
  if (changed & kMsrCts) msr_deltas_ |= kMsrDeltaCts;
  if (changed & kMsrDsr) msr_deltas_ |= kMsrDeltaDsr;
  if (changed & kMsrDcd) msr_deltas_ |= kMsrDeltaDcd;
  // Ring counts on its trailing edge only.
  if ((changed & kMsrRing) && !(now_levels & kMsrRing)) msr_deltas_ |= kMsrTrailingRing;
  msr_levels_ = now_levels;
}

uint8_t Uart16550::LineStatus() const {
  uint8_t lsr = lsr_errors_;
  if (!rx_.empty()) lsr |= kLsrDataReady;
  if (tx_.empty()) lsr |= kLsrTransmitHoldingEmpty;
  if (tx_.empty() && !shifting_) lsr |= kLsrTransmitterEmpty;
  if (fifo_enabled_ &&
      std::any_of(rx_.begin(), rx_.end(), [](const RxByte& b) { return b.errors != 0; }))
    lsr |= kLsrFifoError;
  return lsr;
}

uint8_t Uart16550::Identification() const {
  uint8_t fifo_bits = 0;
  if (ier_ == 0)
    return fifo_enabled_ ? static_cast<uint8_t>(
                               (kind_ == UartKind::k16550A ? kIirFifoEnabled : kIirFifoUnusable) |
                               kIirNoInterrupt)
                         : kIirNoInterrupt;
  if (fifo_enabled_) fifo_bits = kind_ == UartKind::k16550A ? kIirFifoEnabled : kIirFifoUnusable;
  // Sources in the chip's priority order.
  if ((ier_ & kIerLineStatus) && lsr_errors_) return fifo_bits | kIirLineStatus;
  if (ier_ & kIerReceivedData) {
    if (fifo_enabled_) {
      if (rx_.size() >= RxTrigger()) return fifo_bits | kIirReceivedData;
      if (timeout_pending_) return fifo_bits | kIirCharacterTimeout;
    } else if (!rx_.empty()) {
      return fifo_bits | kIirReceivedData;
    }
  }
  if ((ier_ & kIerTransmitEmpty) && thre_pending_) return fifo_bits | kIirTransmitEmpty;
  if ((ier_ & kIerModemStatus) && msr_deltas_) return fifo_bits | kIirModemStatus;
  return fifo_bits | kIirNoInterrupt;
}

bool Uart16550::InterruptLine() const {
  // OUT2 drives the tri-state buffer between INTR and the bus; in loopback the chip keeps OUT2
  // to itself, so nothing reaches the controller.
  if ((mcr_ & (kMcrOut2 | kMcrLoopback)) != kMcrOut2) return false;
  return !(Identification() & kIirNoInterrupt);
}

uint8_t Uart16550::Read(uint8_t offset, Clock::time_point now) {
  const bool dlab = lcr_ & kLcrDivisorLatch;
  switch (offset & 7) {
    case kUartData: {
      if (dlab) return static_cast<uint8_t>(divisor_ & 0xFF);
      if (rx_.empty()) return last_received_;
      last_received_ = rx_.front().byte;
      rx_.erase(rx_.begin());
      // Reading restarts the character timeout.
      timeout_pending_ = false;
      rx_activity_ = now;
      return last_received_;
    }
    case kUartInterruptEnable:
      return dlab ? static_cast<uint8_t>(divisor_ >> 8) : ier_;
    case kUartInterruptId: {
      const uint8_t iir = Identification();
      // Reading the identification that names the THRE interrupt is what acknowledges it.
      if ((iir & 0x0F) == kIirTransmitEmpty) thre_pending_ = false;
      return iir;
    }
    case kUartLineControl:
      return lcr_;
    case kUartModemControl:
      return mcr_;
    case kUartLineStatus: {
      // Software busy-waits on THRE and TEMT, sometimes with interrupts off or inside its
      // handler: the transmitter must move on while it polls.
      bool changed = false;
      ServiceTransmitter(now, changed);
      const uint8_t lsr = LineStatus();
      lsr_errors_ = 0;
      return lsr;
    }
    case kUartModemStatus: {
      UpdateModemStatus();
      const uint8_t msr = msr_levels_ | msr_deltas_;
      msr_deltas_ = 0;
      return msr;
    }
    default:
      // The 8250B has no scratch register: the bus floats high.
      return kind_ == UartKind::k8250B ? 0xFF : scratch_;
  }
}

void Uart16550::Write(uint8_t offset, uint8_t value, Clock::time_point now) {
  const bool dlab = lcr_ & kLcrDivisorLatch;
  switch (offset & 7) {
    case kUartData:
      if (dlab) {
        divisor_ = static_cast<uint16_t>((divisor_ & 0xFF00) | value);
        return;
      }
      if (tx_.empty()) tx_waiting_since_ = now;
      if (tx_.size() < TxCapacity()) {
        tx_.push_back(value);
      } else {
        // Writing a full holding register replaces its byte, as on the chip.
        tx_.back() = value;
      }
      thre_pending_ = false;
      return;
    case kUartInterruptEnable: {
      if (dlab) {
        divisor_ = static_cast<uint16_t>((divisor_ & 0x00FF) | (value << 8));
        return;
      }
      const uint8_t old = ier_;
      ier_ = value & kIerWritable;
      // Enabling ETBEI with the holding register empty raises THRE at once. Drivers rely on
      // this to start a transmission and to re-arm the interrupt by toggling IER.
      if (!(old & kIerTransmitEmpty) && (ier_ & kIerTransmitEmpty) && tx_.empty())
        thre_pending_ = true;
      return;
    }
    case kUartInterruptId:
      if (HasFifo()) WriteFifoControl(value);
      return;
    case kUartLineControl:
      lcr_ = value;
      return;
    case kUartModemControl: {
      const uint8_t old = mcr_;
      mcr_ = value & kMcrWritable;
      if (line_ && ((old ^ mcr_) & (kMcrDtr | kMcrRts)))
        line_->SetControlLines(mcr_ & kMcrDtr, mcr_ & kMcrRts);
      UpdateModemStatus();
      return;
    }
    case kUartLineStatus:
    case kUartModemStatus:
      // Factory test registers on some parts; writes are ignored.
      return;
    default:
      if (kind_ != UartKind::k8250B) scratch_ = value;
      return;
  }
}

void Uart16550::WriteFifoControl(uint8_t value) {
  const bool enable = value & kFcrEnable;
  if (enable != fifo_enabled_) {
    // Switching the FIFOs on or off empties both.
    rx_.clear();
    tx_.clear();
    timeout_pending_ = false;
    fifo_enabled_ = enable;
    thre_pending_ = true;
  }
  if (!enable) return;
  if (value & kFcrClearReceive) {
    rx_.clear();
    timeout_pending_ = false;
  }
  if (value & kFcrClearTransmit) {
    if (!tx_.empty()) thre_pending_ = true;
    tx_.clear();
  }
  fcr_trigger_ = static_cast<uint8_t>((value & kFcrTriggerMask) >> 6);
}

void Uart16550::Receive(uint8_t byte, uint8_t errors, Clock::time_point now) {
  rx_activity_ = now;
  timeout_pending_ = false;
  if (rx_.size() >= RxCapacity()) {
    // The new character is lost; the waiting ones stay.
    lsr_errors_ |= kLsrOverrun;
    return;
  }
  rx_.push_back(RxByte{byte, errors});
  // The errors of a byte show in LSR from its arrival (on the chip, when it reaches the top of
  // the FIFO); drivers read LSR on the line status interrupt either way.
  lsr_errors_ |= errors & kLsrErrors;
}

void Uart16550::InjectReceived(uint8_t byte, uint8_t errors, Clock::time_point now) {
  Receive(byte, errors, now);
}

void Uart16550::ForceModemInputs(uint8_t mask, uint8_t levels) {
  forced_mask_ = mask & (kMsrCts | kMsrDsr | kMsrRing | kMsrDcd);
  forced_levels_ = levels;
  UpdateModemStatus();
}

bool Uart16550::WantsInput() const {
  return line_ != nullptr && incoming_pos_ >= incoming_.size() && !(mcr_ & kMcrLoopback);
}

void Uart16550::PullInput() {
  if (!WantsInput()) return;
  incoming_.resize(kLineRead);
  const long got = line_->Receive(incoming_.data(), incoming_.size());
  incoming_.resize(got > 0 ? static_cast<size_t>(got) : 0);
  incoming_pos_ = 0;
}

void Uart16550::FlushOutput(bool all) {
  if (!line_) {
    outgoing_.clear();
    return;
  }
  if (all) line_->Flush();
  if (outgoing_.empty()) return;
  if (!all && outgoing_.size() < kLineBatch) return;
  const long sent = line_->Send(outgoing_.data(), outgoing_.size());
  if (sent < 0) {
    // The far end is gone: what was on its way is lost with the call.
    outgoing_.clear();
    return;
  }
  outgoing_.erase(outgoing_.begin(), outgoing_.begin() + sent);
}

void Uart16550::ServiceTransmitter(Clock::time_point now, bool& changed) {
  for (;;) {
    if (shifting_) {
      if (paced_ && now < shift_done_) {
        waits_on_pacing_ = true;
        next_paced_event_ = std::min(next_paced_event_, shift_done_);
        return;
      }
      if (mcr_ & kMcrLoopback) {
        Receive(shift_byte_, 0, now);
      } else if (line_) {
        if (outgoing_.size() >= kLineBatch) FlushOutput(false);
        // The endpoint takes nothing now: the shift register keeps its byte.
        if (outgoing_.size() >= kLineBatch) return;
        outgoing_.push_back(shift_byte_);
      }
      shifting_ = false;
      changed = true;
    }
    if (tx_.empty()) return;
    shift_byte_ = tx_.front();
    tx_.erase(tx_.begin());
    shifting_ = true;
    changed = true;
    if (tx_.empty()) thre_pending_ = true;
    if (paced_) {
      // The line runs on from the last character; a byte that came a little late (the host
      // was busy, not the driver) does not stretch it. Only a real pause restarts the clock.
      auto start = shift_done_;
      if (tx_waiting_since_ - shift_done_ > kPacingSlack) start = tx_waiting_since_;
      if (now - start > kPacingSlack) start = now;
      shift_done_ = start + CharacterTime();
      tx_waiting_since_ = shift_done_;
    } else {
      shift_done_ = now;
    }
  }
}

void Uart16550::ServiceReceiver(Clock::time_point now, bool& changed) {
  // The modem holds what the far end sends while RTS is low (hardware flow control).
  if (!(mcr_ & kMcrRts) || (mcr_ & kMcrLoopback)) return;
  while (incoming_pos_ < incoming_.size() && rx_.size() < RxCapacity()) {
    if (paced_) {
      if (now - rx_next_ > kPacingSlack) rx_next_ = now;
      if (now < rx_next_) {
        waits_on_pacing_ = true;
        next_paced_event_ = std::min(next_paced_event_, rx_next_);
        return;
      }
      rx_next_ += CharacterTime();
    }
    Receive(incoming_[incoming_pos_++], 0, now);
    changed = true;
    if (incoming_pos_ == incoming_.size()) input_drained_ = true;
  }
}

bool Uart16550::CharacterTimeout(Clock::time_point now) const {
  if (!fifo_enabled_ || rx_.empty() || rx_.size() >= RxTrigger()) return false;
  // Unpaced, nothing more is on its way once the line's bytes are all in the FIFO; paced, the
  // chip's own rule: four character times without a byte in or out of the FIFO.
  if (!paced_) return incoming_pos_ >= incoming_.size() || !(mcr_ & kMcrRts);
  return now - rx_activity_ >= 4 * CharacterTime();
}

bool Uart16550::Service(Clock::time_point now) {
  bool changed = false;
  waits_on_pacing_ = false;
  next_paced_event_ = Clock::time_point::max();
  const bool carrier = line_ && line_->Carrier();
  if (carrier != carrier_) {
    carrier_ = carrier;
    UpdateModemStatus();
    changed = true;
  }
  ServiceReceiver(now, changed);
  ServiceTransmitter(now, changed);
  if (!timeout_pending_ && CharacterTimeout(now)) {
    timeout_pending_ = true;
    changed = true;
  }
  if (paced_ && fifo_enabled_ && !rx_.empty() && !timeout_pending_) {
    // Wake when the character timeout would fire.
    waits_on_pacing_ = true;
    next_paced_event_ = std::min(next_paced_event_, rx_activity_ + 4 * CharacterTime());
  }
  return changed;
}

}  // namespace platform

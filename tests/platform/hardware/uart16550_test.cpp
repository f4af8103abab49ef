/*
 * Tests the UART chip by itself through register reads and writes, with no ports or threads. Input
 * travels from `pending` through MemoryLine into the chip, and output reaches `sent` when the chip
 * is flushed. Time is the fixture's `now`, handed to the chip on each access, so a test moves the
 * clock by hand instead of sleeping.
 */
#include "platform/hardware/uart16550.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

namespace platform {
namespace {

using Clock = Uart16550::Clock;

// A line in memory: what the chip sent, what the far end will send, and its carrier.
class MemoryLine final : public UartLine {
 public:
  std::string* sent;
  std::deque<uint8_t>* pending;
  bool* carrier;
  MemoryLine(std::string* s, std::deque<uint8_t>* p, bool* c) : sent(s), pending(p), carrier(c) {}
  // Hands over at most `size` bytes in order and leaves the rest queued. Zero means nothing is
  // waiting, not that the line is gone; Carrier tells that.
  long Receive(uint8_t* buffer, size_t size) override {
    size_t n = 0;
    while (n < size && !pending->empty()) {
      buffer[n++] = pending->front();
      pending->pop_front();
    }
    return static_cast<long>(n);
  }
  long Send(const uint8_t* data, size_t size) override {
    sent->append(reinterpret_cast<const char*>(data), size);
    return static_cast<long>(size);
  }
  bool Carrier() const override { return *carrier; }
  void SetControlLines(bool, bool) override {}
  int ReadDescriptor() const override { return -1; }
  int WriteDescriptor() const override { return -1; }
};

class UartChip : public ::testing::Test {
 protected:
  void SetUp() override {
    chip.AttachLine(std::make_unique<MemoryLine>(&sent, &pending, &carrier));
  }
  uint8_t In(uint8_t reg) { return chip.Read(reg, now); }
  void Out(uint8_t reg, uint8_t value) { chip.Write(reg, value, now); }
  // Plays the far end: queues the bytes on the line, then has the chip take them in at the current
  // `now`.
  void Arrive(const std::string& bytes) {
    for (char c : bytes) pending.push_back(static_cast<uint8_t>(c));
    chip.PullInput();
    chip.Service(now);
  }

  // The line given to the chip points at these three members. They are declared before the chip
  // and so outlive it.
  std::string sent;
  std::deque<uint8_t> pending;
  bool carrier = true;
  Uart16550 chip;
  Clock::time_point now = Clock::now();
};

TEST_F(UartChip, ResetStateIsTheLineTheBbsLeft) {
  EXPECT_EQ(In(kUartInterruptEnable), 0x00);
  EXPECT_EQ(In(kUartInterruptId), kIirNoInterrupt);
  EXPECT_EQ(In(kUartLineControl), 0x03);
  EXPECT_EQ(In(kUartModemControl), kMcrDtr | kMcrRts);
  EXPECT_EQ(In(kUartLineStatus), kLsrTransmitHoldingEmpty | kLsrTransmitterEmpty);
  EXPECT_EQ(In(kUartModemStatus), kMsrCts | kMsrDsr | kMsrDcd);
  // 0x83 is 0x03 plus the divisor latch bit: registers 0 and 1 now reach the low and high divisor
  // bytes. Writing 0x30 and 0x00 gives 48, and 0x03 then brings the ordinary registers back.
  Out(kUartLineControl, 0x83);
  EXPECT_EQ(In(kUartData), 1);
  EXPECT_EQ(In(kUartInterruptEnable), 0);
  Out(kUartData, 0x30);
  Out(kUartInterruptEnable, 0x00);
  Out(kUartLineControl, 0x03);
  EXPECT_EQ(chip.divisor(), 48);
  // Unwritable bits read 0, as the driver's probe expects.
  Out(kUartInterruptEnable, 0xFF);
  Out(kUartModemControl, 0xFF);
  EXPECT_EQ(In(kUartInterruptEnable), 0x0F);
  EXPECT_EQ(In(kUartModemControl), 0x1F);
}

TEST_F(UartChip, IdentificationFollowsPriorityAndReadSideEffects) {
  Out(kUartModemControl, kMcrDtr | kMcrRts | kMcrOut2);
  Out(kUartInterruptEnable, 0x0F);
  // Enabling THRE with the holding register empty raises it at once.
  EXPECT_TRUE(chip.InterruptLine());
  // With the transmitter already empty, a byte with a framing error and a carrier drop make all
  // four sources pending at once. The reads below then clear them one by one in order of priority.
  chip.InjectReceived('x', kLsrFramingError, now);
  carrier = false;
  chip.Service(now);
  EXPECT_EQ(In(kUartInterruptId), kIirLineStatus);
  EXPECT_EQ(In(kUartLineStatus) & kLsrErrors, kLsrFramingError);  // read clears the errors
  EXPECT_EQ(In(kUartInterruptId), kIirReceivedData);
  EXPECT_EQ(In(kUartData), 'x');
  EXPECT_EQ(In(kUartInterruptId), kIirTransmitEmpty);
  // Reading the identification that names THRE acknowledges it; modem status is next.
  EXPECT_EQ(In(kUartInterruptId), kIirModemStatus);
  // Carrier is down and its change bit is set. This read clears the change, which leaves no source
  // pending.
  EXPECT_EQ(In(kUartModemStatus), kMsrCts | kMsrDsr | kMsrDeltaDcd);
  EXPECT_EQ(In(kUartInterruptId), kIirNoInterrupt);
  EXPECT_FALSE(chip.InterruptLine());
  // Toggling ETBEI with THR empty re-arms THRE: the handler's end-of-interrupt trick.
  Out(kUartInterruptEnable, 0);
  Out(kUartInterruptEnable, 0x0F);
  EXPECT_EQ(In(kUartInterruptId), kIirTransmitEmpty);
}

TEST_F(UartChip, Out2GatesTheInterruptOntoTheBus) {
  Out(kUartInterruptEnable, kIerReceivedData);
  Arrive("a");
  EXPECT_EQ(In(kUartInterruptId), kIirReceivedData);
  // The identification register names the source even though OUT2, clear since reset, keeps the
  // request off the bus.
  EXPECT_FALSE(chip.InterruptLine());
  Out(kUartModemControl, kMcrOut2);
  EXPECT_TRUE(chip.InterruptLine());
}

TEST_F(UartChip, KindsAnswerTheDetectionSequence) {
  struct Case {
    UartKind kind;
    uint8_t scratch_after_f0;
    uint8_t fifo_bits_after_c1;
  };
  // The 8250B has no scratch register and reads 0xFF there. The 16450 has one but no FIFO, the
  // 16550 shows only bit 7 of the FIFO bits, and the 16550A shows both.
  const Case cases[] = {
      {UartKind::k8250B, 0xFF, 0x00},
      {UartKind::k16450, 0xF0, 0x00},
      {UartKind::k16550, 0xF0, 0x80},
      {UartKind::k16550A, 0xF0, 0xC0},
  };
  for (const Case& c : cases) {
    Uart16550 u(c.kind);
    u.Write(kUartScratch, 0xF0, now);
    EXPECT_EQ(u.Read(kUartScratch, now), c.scratch_after_f0);
    // Writes at this offset go to the FIFO control register, while reads return the interrupt
    // identification.
    u.Write(kUartInterruptId, 0xC1, now);
    EXPECT_EQ(u.Read(kUartInterruptId, now) & 0xC0, c.fifo_bits_after_c1);
    u.Write(kUartInterruptId, 0x00, now);
    EXPECT_EQ(u.Read(kUartInterruptId, now) & 0xC0, 0);
  }
}

TEST_F(UartChip, FifoTriggerAndCharacterTimeout) {
  Out(kUartInterruptId, 0x81);  // FIFO on, trigger 8
  Out(kUartInterruptEnable, kIerReceivedData);
  Arrive("1234567");
  // Below the trigger, and nothing more on its way: the timeout says so.
  EXPECT_EQ(In(kUartInterruptId), kIirFifoEnabled | kIirCharacterTimeout);
  // 7 + 2 = 9 bytes pass the trigger of 8, so the timeout gives way to the ordinary received-data
  // interrupt.
  Arrive("89");
  EXPECT_EQ(In(kUartInterruptId), kIirFifoEnabled | kIirReceivedData);
  std::string got;
  while (In(kUartLineStatus) & kLsrDataReady) got += static_cast<char>(In(kUartData));
  EXPECT_EQ(got, "123456789");
  // Sixteen fit; the rest waits at the modem and is not lost.
  Arrive(std::string(20, 'z'));
  EXPECT_EQ(chip.receive_count(), 16u);
  // Sixteen reads empty the FIFO, and the next Service lets in the remaining 20 - 16 = 4.
  for (int i = 0; i < 16; ++i) In(kUartData);
  chip.Service(now);
  EXPECT_EQ(chip.receive_count(), 4u);
  EXPECT_EQ(In(kUartLineStatus) & kLsrOverrun, 0);
}

TEST_F(UartChip, ModemHoldsInputWhileRtsIsLow) {
  // This write drops RTS, which is set after reset. The bytes must be held rather than lost, and
  // come in from the first one when RTS rises.
  Out(kUartModemControl, kMcrDtr);
  Arrive("held");
  EXPECT_EQ(In(kUartLineStatus) & kLsrDataReady, 0);
  Out(kUartModemControl, kMcrDtr | kMcrRts);
  chip.Service(now);
  EXPECT_EQ(In(kUartData), 'h');
}

TEST_F(UartChip, TransmitReachesTheLineAndLoopbackStaysInside) {
  Out(kUartData, 'A');
  // Without pacing the chip takes the byte at once, so both empty bits are set again even before
  // the flush puts it on the line.
  EXPECT_EQ(In(kUartLineStatus) & (kLsrTransmitHoldingEmpty | kLsrTransmitterEmpty),
            kLsrTransmitHoldingEmpty | kLsrTransmitterEmpty);
  chip.FlushOutput(true);
  EXPECT_EQ(sent, "A");
  Out(kUartModemControl, kMcrLoopback | kMcrRts | kMcrOut2);
  // Loopback feeds the modem outputs back as inputs: RTS appears as CTS and OUT2 as DCD. DTR is
  // not set here, so DSR stays 0.
  EXPECT_EQ(In(kUartModemStatus) & 0xF0, kMsrCts | kMsrDcd);
  Out(kUartData, 'B');
  chip.Service(now);
  EXPECT_EQ(In(kUartData), 'B');
  chip.FlushOutput(true);
  EXPECT_EQ(sent, "A");
}

TEST_F(UartChip, PacedTransmitterTakesOneCharacterTime) {
  chip.set_paced(true);
  Out(kUartLineControl, 0x80);
  Out(kUartData, 12);  // 9600 bit/s
  Out(kUartLineControl, 0x03);
  const auto character = chip.CharacterTime();
  // 115200 / 12 is 9600 bit/s. 8N1 takes 10 bits, or 1041.67 microseconds, which the cast
  // truncates to 1041.
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::microseconds>(character).count(), 1041);
  Out(kUartData, 'x');
  chip.Service(now);
  EXPECT_EQ(In(kUartLineStatus) & kLsrTransmitterEmpty, 0);
  EXPECT_TRUE(chip.WaitsOnPacing());
  EXPECT_EQ(chip.NextPacedEvent(), now + character);
  // Moves the clock exactly to the announced event; the transmitter must be empty at that instant,
  // not one step later.
  now += character;
  chip.Service(now);
  EXPECT_NE(In(kUartLineStatus) & kLsrTransmitterEmpty, 0);
  // 7E2: 1 + 7 + 1 + 2 bits.
  Out(kUartLineControl, 0x1E);
  // Eleven bits against ten gives the factor 1.1. The divisor is unchanged, as 0x1E leaves the
  // latch bit clear, and the tolerance covers rounding to clock ticks.
  EXPECT_NEAR(std::chrono::duration<double>(chip.CharacterTime()).count(),
              std::chrono::duration<double>(character).count() * 1.1, 1e-8);
}

}  // namespace
}  // namespace platform

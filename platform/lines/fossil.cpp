#include "platform/lines/fossil.h"

#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>

#include "platform/dos/idle.h"
#include "platform/dos/runtime.h"
#include "platform/lines/host_line.h"

namespace platform {
namespace {

// Output waits for a moment when the door has nothing else to do: this many calls in a row
// without a write mean it has moved on (a read loop, a status check), so what it wrote goes to
// the host now. A write loop alternates status and write and never gets there.
constexpr int kQuietCallsBeforeFlush = 3;
// Empty polls are passed on to the idle rule only after this many in a row on one port, which
// keeps the rule's lock out of a busy transfer loop.
constexpr int kLocalEmptyPolls = 16;
// A status call that finds the input buffer empty reads the host only every so often: a read
// that finds nothing costs a system call, and the door asks far more often than bytes arrive.
// Skipped reads are bounded in number and in time, and an idle wait ends the skipping (it is
// where a byte is waited for).
constexpr int kSkippedReads = 256;
constexpr int kSkippedReadsClockEvery = 16;  // calls between two looks at the clock
constexpr auto kSkippedReadsTime = std::chrono::microseconds(250);
// Empty polls in a row that find the line's output held back by the host before the door waits
// for room: the first may come from a loop that has other work, the second is a writer waiting.
constexpr int kBlockedPollsBeforeWait = 2;
// A line that refuses output just after it took some is asked again at once, a few times,
// before the writer waits for room. A pty's reader empties a buffer-full in microseconds, and
// the kernel then moves the bytes behind it along without telling the writer, whose wake-up
// comes only once the reader has emptied its buffer again: a writer that always waits keeps the
// line half empty. Bounded in time and in tries from the last byte taken, so a line nobody
// reads is not spun on.
constexpr auto kRetryAfterOutputMoved = std::chrono::microseconds(75);
constexpr int kRetriesAfterOutputMoved = 24;
// An empty poll that took this long went through an idle wait.
constexpr auto kWaitedTime = std::chrono::microseconds(100);
// Output the door left in a buffer and then stopped calling about (it went to pack an archive,
// say) is written out by the driver's own thread after this long, as a UART would have sent it.
constexpr auto kUnattendedFlush = std::chrono::milliseconds(2);
// While the door stays inside a call (a wait for a byte), the flusher looks less and less often,
// up to this; a write that leaves output sets its alarm.
constexpr auto kLongestFlusherRest = std::chrono::milliseconds(8);
// Without an alarm clock (no timer descriptor) a resting flusher looks this often.
constexpr int kRestWithoutAlarmMillis = 8;
// Waits inside the driver (02h, 01h, 08h) look at the carrier and termination this often.
constexpr int kWaitSliceMillis = 100;
// 05h writes out what is left for at most this long before it lets the line go.
constexpr int kCloseDrainMillis = 5000;

std::atomic<int> g_unattended_override_millis{0};

std::chrono::milliseconds UnattendedFlushDelay() {
  const int millis = g_unattended_override_millis.load(std::memory_order_relaxed);
  return millis > 0 ? std::chrono::milliseconds(millis) : kUnattendedFlush;
}

constexpr char kIdentification[] = "FLIPO host-line FOSSIL, revision 5";

// Rate codes of the line settings byte (bits 7..5) and of the information block.
constexpr uint32_t kRateOfCode[8] = {19200, 38400, 300, 600, 1200, 2400, 4800, 9600};

uint8_t RateCode(uint32_t baud) {
  for (uint8_t code = 0; code < 8; ++code) {
    if (kRateOfCode[code] == baud) return code;
  }
  // Faster lines than the three bits can name report the fastest they can.
  return 1;
}

struct FossilPort {
  std::unique_ptr<HostLine> line;
  uint8_t line_settings = 0x23;  // 38400, no parity, 1 stop bit, 8 data bits
  uint8_t flow = 0;
  bool room_reported = true;
  int quiet_calls = 0;
  int empty_run = 0;
  int blocked_polls = 0;  // empty polls in a row while the line's output was held back
  // The line's output last moved then (HostLine::OutputMovedAt), and was retried so often since.
  std::chrono::steady_clock::time_point moved_at{};
  int retries_since_moved = 0;
  bool idle_noted = false;
  int read_skips = 0;
  std::chrono::steady_clock::time_point last_empty_read{};
  uint32_t calls = 0;       // driver calls on this port, for the flusher to tell it was left
  uint32_t calls_seen = 0;  // the count at the flusher's last look
};

// The door and the flusher thread share the ports without a lock the door would take and give
// back four times a byte. The door marks itself inside the driver and then looks whether the
// flusher is at work (waiting for it to finish if so); the flusher marks itself at work and then
// looks whether the door is inside (giving up this round if so). Both marks go up sequentially
// consistent, so at most one of the two goes on, and the door pays one exchange per call.
//
// The door's entries nest: the idle hook and the shutdown step come back in through the lines'
// owner lock, also from inside a call (a fault). Only the door's thread calls the driver.
struct FossilState final : LineOwnerLock {
  std::atomic<bool> door_inside{false};
  std::atomic<bool> flusher_inside{false};
  int door_depth = 0;  // the door's own nesting; touched only by the thread inside

  // The flusher's rest: `flusher_resting` is up while it waits longer than kUnattendedFlush.
  // A write that leaves output then sets the flusher's alarm (a timer descriptor) to ring
  // kUnattendedFlush later, and the door's own thread stops it again once it has written that
  // output itself: before its idle wait, or after a few calls without a write. An idle door that
  // writes its clock each second so never wakes the flusher; a door that goes off with output
  // left behind is rung after at most kUnattendedFlush. The alarm is set and stopped only by the
  // door's thread; `alarm_set` is up from the setting until the door stops it or the flusher
  // takes the ring.
  int alarm_fd = -1;
  std::atomic<bool> alarm_set{false};
  std::atomic<bool> flusher_resting{false};
  bool flusher_started = false;
  std::atomic<uint64_t> flusher_rings{0};  // rests the alarm ended (for tests)

  std::array<FossilPort, kMaxComPorts> ports;
  std::string last_error;
  bool installed = false;
  // A run of empty polls has reached the idle rule on this port: the call passes it on once
  // the door is outside again, so that the flusher may look during the idle wait.
  int idle_poll_port = -1;
  // ...and the port's output is held back by the host: the wait is for room (NotePollBlocked).
  bool idle_for_room = false;

  // Set by the flusher before its first look (the door reads it only after seeing it at work):
  // a fault on its thread runs the shutdown step there, and the owner lock must not wait for
  // the flusher itself.
  std::thread::id flusher_thread;

  void Enter() {
    if (door_depth++ > 0) return;
    door_inside.store(true, std::memory_order_seq_cst);
    if (flusher_inside.load(std::memory_order_seq_cst)) WaitForFlusher();
  }
  void Leave() {
    if (--door_depth > 0) return;
    if (alarm_set.load(std::memory_order_relaxed)) StopAlarmIfWritten();
    door_inside.store(false, std::memory_order_release);
  }
  void WaitForFlusher();
  void SetAlarm(std::chrono::milliseconds after);
  void StopAlarmIfWritten();

  void lock() override { Enter(); }
  void unlock() override { Leave(); }
};

// Never destroyed: a port left open at exit is drained by the lines' shutdown step, and no
// line may be closed after the idle rule's own statics are gone.
inline FossilState& State() {
  static FossilState* const state = new FossilState;
  return *state;
}

void FossilState::WaitForFlusher() {
  if (std::this_thread::get_id() == flusher_thread) return;
  // The flusher writes out what the ports hold without blocking: a short wait.
  while (flusher_inside.load(std::memory_order_seq_cst)) std::this_thread::yield();
}

void FossilState::SetAlarm(std::chrono::milliseconds after) {
  if (alarm_fd < 0 || alarm_set.exchange(true, std::memory_order_seq_cst)) return;
  itimerspec when{};
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(after).count();
  when.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  when.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  timerfd_settime(alarm_fd, 0, &when, nullptr);
}

// The door is leaving the driver with the alarm set: once every port's output is written (the
// door did it itself), nobody needs the flusher to look.
void FossilState::StopAlarmIfWritten() {
  for (const FossilPort& p : ports) {
    if (p.line && p.line->OutputCount() > 0) return;
  }
  if (!alarm_set.exchange(false, std::memory_order_seq_cst)) return;
  const itimerspec never{};
  timerfd_settime(alarm_fd, 0, &never, nullptr);
}

// The flusher's side: true when the door is outside, and the ports are the flusher's until
// FlusherLeave.
bool FlusherEnter(FossilState& s) {
  s.flusher_inside.store(true, std::memory_order_seq_cst);
  if (!s.door_inside.load(std::memory_order_seq_cst)) return true;
  s.flusher_inside.store(false, std::memory_order_release);
  return false;
}

void FlusherLeave(FossilState& s) {
  s.flusher_inside.store(false, std::memory_order_release);
}

// The door inside the driver for one call (or one look from outside).
class DoorInside {
 public:
  explicit DoorInside(FossilState& s) : s_(s) { s_.Enter(); }
  ~DoorInside() { s_.Leave(); }
  DoorInside(const DoorInside&) = delete;
  DoorInside& operator=(const DoorInside&) = delete;

 private:
  FossilState& s_;
};

enum class Sweep { DoorInside, Pending, Clear };

// One look at the ports: a port whose output is still there and that had no call since the
// last look gets written out.
Sweep SweepPorts(FossilState& s) {
  if (!FlusherEnter(s)) return Sweep::DoorInside;
  bool pending = false;
  for (FossilPort& p : s.ports) {
    if (!p.line || p.line->OutputCount() == 0) continue;
    if (p.calls == p.calls_seen) p.line->Flush();
    p.calls_seen = p.calls;
    pending = pending || p.line->OutputCount() > 0;
  }
  FlusherLeave(s);
  return pending ? Sweep::Pending : Sweep::Clear;
}

// Sleeps up to `limit` (negative: until the alarm rings); answers whether the alarm rang.
bool FlusherSleep(FossilState& s, int limit_ms) {
  if (s.alarm_fd < 0) {
    std::this_thread::sleep_for(
        std::chrono::milliseconds(limit_ms < 0 ? kRestWithoutAlarmMillis : limit_ms));
    return false;
  }
  pollfd alarm{s.alarm_fd, POLLIN, 0};
  if (::poll(&alarm, 1, limit_ms) <= 0 || !(alarm.revents & POLLIN)) return false;
  uint64_t rings = 0;
  // The door may have stopped the alarm since it rang (then there is nothing to read).
  if (::read(s.alarm_fd, &rings, sizeof rings) != sizeof rings) return false;
  s.alarm_set.store(false, std::memory_order_seq_cst);
  s.flusher_rings.fetch_add(1, std::memory_order_relaxed);
  return true;
}

// Waits with the resting flag up, so that a write that leaves output sets the alarm that ends
// the wait; answers whether one did.
bool RestUntilWritten(FossilState& s, std::chrono::milliseconds limit) {
  const bool woken = FlusherSleep(s, limit.count() > 0 ? static_cast<int>(limit.count()) : -1);
  s.flusher_resting.store(false, std::memory_order_seq_cst);
  return woken || s.alarm_fd < 0;
}

// The flusher: while some port holds output, it looks every kUnattendedFlush. While the door is
// inside a call it cannot look, and rests longer each time. With nothing left anywhere it rests
// until a write wakes it. A door that writes all the time wakes it at most once per
// kUnattendedFlush: the first rest after a look that finds the door inside, or output still
// pending, has no flag up.
void FlusherLoop(FossilState& s) {
  s.flusher_thread = std::this_thread::get_id();
  const int unattended_ms = static_cast<int>(kUnattendedFlush.count());
  std::chrono::milliseconds inside_rest{0};
  for (;;) {
    const Sweep sweep = SweepPorts(s);
    bool woken = false;
    if (sweep == Sweep::Pending) {
      inside_rest = std::chrono::milliseconds(0);
      FlusherSleep(s, unattended_ms);
      continue;
    }
    if (sweep == Sweep::DoorInside) {
      inside_rest = inside_rest.count() == 0
                        ? kUnattendedFlush
                        : std::min<std::chrono::milliseconds>(inside_rest * 2, kLongestFlusherRest);
      if (inside_rest == kUnattendedFlush) {
        FlusherSleep(s, unattended_ms);
        continue;
      }
      // The flag goes up before the wait: a write that saw it down came before, and the door
      // was inside for it, which the next look after at most inside_rest covers.
      s.flusher_resting.store(true, std::memory_order_seq_cst);
      woken = RestUntilWritten(s, inside_rest);
    } else {
      // The flag goes up before a second look, so a write after that look sees it, and a
      // write before it is seen by the look.
      s.flusher_resting.store(true, std::memory_order_seq_cst);
      if (SweepPorts(s) != Sweep::Clear) {
        s.flusher_resting.store(false, std::memory_order_seq_cst);
        continue;
      }
      woken = RestUntilWritten(s, std::chrono::milliseconds(0));
    }
    if (woken) inside_rest = std::chrono::milliseconds(0);
  }
}

// After a write: output that was not there before needs the flusher to look, unless the door
// writes it itself first. The alarm counts as the flusher's look at this call, so that what is
// still there when it rings has had no call since and goes out at once.
void NoteOutputPending(FossilState& s, FossilPort& p) {
  if (p.line->OutputCount() == 0 || !s.flusher_resting.load(std::memory_order_seq_cst)) return;
  if (s.alarm_set.load(std::memory_order_seq_cst)) return;
  p.calls_seen = p.calls;
  s.SetAlarm(UnattendedFlushDelay());
}

void StartFlusher(FossilState& s) {
  if (s.flusher_started) return;
  s.flusher_started = true;
  s.alarm_fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  // Detached with state that is never destroyed: it may be asleep when the program ends.
  std::thread([&s] { FlusherLoop(s); }).detach();
}

FossilPort* PortOf(FossilState& s, const Registers& r) {
  if (r.dx >= kMaxComPorts) return nullptr;
  return &s.ports[r.dx];
}

// ----- the idle rule and output batching -----

void NoteActive(FossilPort& p) {
  p.empty_run = 0;
  p.blocked_polls = 0;
  p.idle_noted = false;
  // Always, not only when this port had counted itself idle: the door's other polls (the clock
  // a reply loop reads between its bytes) keep the idle rule's run growing while this port is
  // busy, and a run left standing makes every later poll wait a whole tick -- a byte a tick.
  NotePollActivity();
}

// A poll that found the line's output held back: true when it asked the line again instead of
// waiting (kRetryAfterOutputMoved).
bool RetryFullLine(FossilPort& p) {
  HostLine& line = *p.line;
  const auto moved = line.OutputMovedAt();
  if (moved != p.moved_at) {
    p.moved_at = moved;
    p.retries_since_moved = 0;
  }
  if (p.retries_since_moved >= kRetriesAfterOutputMoved ||
      std::chrono::steady_clock::now() - moved >= kRetryAfterOutputMoved)
    return false;
  ++p.retries_since_moved;
  line.Flush();
  return true;
}

void NoteEmpty(FossilPort& p) {
  FossilState& s = State();
  const int port = static_cast<int>(&p - s.ports.data());
  if (p.line->OutputBlocked()) {
    if (RetryFullLine(p)) return;
    // A writer waiting for the line to drain: it waits in the idle rule for room at once,
    // instead of asking again and again while every retry finds the host full.
    if (++p.blocked_polls >= kBlockedPollsBeforeWait) {
      s.idle_poll_port = port;
      s.idle_for_room = true;
      return;
    }
  } else {
    p.blocked_polls = 0;
  }
  if (++p.empty_run < kLocalEmptyPolls) return;
  p.idle_noted = true;
  s.idle_poll_port = port;
}

// The idle rule's part of an empty poll, after the call with the answer in the registers: it
// may wait, and may end the program (a termination request).
void PassOnEmptyPoll(int port, bool for_room) {
  const auto before = std::chrono::steady_clock::now();
  if (for_room) {
    NotePollBlocked();
  } else {
    NotePollEmpty();
  }
  const bool waited = std::chrono::steady_clock::now() - before >= kWaitedTime;
  FossilState& s = State();
  DoorInside inside(s);
  FossilPort& p = s.ports[port];
  if (!p.line) return;
  // Output held back was left alone by the calls while it waited (retries are only refused
  // writes): the room the wait found is filled now, so the door's next look at the room sees it.
  if (p.line->OutputBlocked()) p.line->Flush();
  // It waited: whatever woke it is to be read at once.
  if (waited) p.read_skips = 0;
}

void NoteQuiet(FossilPort& p) {
  // A line whose output is held back is written again after the idle wait for room, not by
  // every call while the host is still full.
  if (++p.quiet_calls >= kQuietCallsBeforeFlush && p.line->OutputCount() > 0 &&
      !p.line->OutputBlocked())
    p.line->Flush();
}

void NoteWrite(FossilPort& p) {
  p.quiet_calls = 0;
  p.blocked_polls = 0;
}

// A write the line took: this port is busy, and the idle rule hears of output, not input.
void NoteWritten(FossilPort& p) {
  p.empty_run = 0;
  p.idle_noted = false;
  NotePollOutput();
}

bool HostInputWaiting(FossilPort& p) {
  if (p.read_skips > 0) {
    --p.read_skips;
    if (p.read_skips % kSkippedReadsClockEvery != 0 ||
        std::chrono::steady_clock::now() - p.last_empty_read < kSkippedReadsTime)
      return false;
  }
  if (p.line->ReadAvailable() > 0) return true;
  p.read_skips = kSkippedReads;
  p.last_empty_read = std::chrono::steady_clock::now();
  return false;
}

// The buffer first: while bytes stream in, the status calls never go further.
inline bool InputWaiting(FossilPort& p) {
  return p.line->InputCount() > 0 || HostInputWaiting(p);
}

// AH line status, AL modem status. The input is looked at first, so that a read that finds the
// peer gone shows in the carrier bit of the same answer.
inline uint16_t PortStatus(FossilPort& p) {
  HostLine& line = *p.line;
  uint8_t ah = 0;
  if (InputWaiting(p)) ah |= kFossilDataReady;
  if (line.OutputRoom() == 0 && !line.OutputBlocked()) line.Flush();
  if (line.OutputRoom() > 0) ah |= kFossilRoom;
  if (line.OutputCount() == 0 && !line.OutputBlocked()) ah |= kFossilOutputEmpty;
  uint8_t al = static_cast<uint8_t>(kFossilAlwaysSet | line.ModemStatus());
  if (!(al & kFossilCarrier)) ah |= kFossilRoom | kFossilOutputEmpty;  // output is thrown away
  return static_cast<uint16_t>((ah << 8) | al);
}

// Between the slices of a wait: true when the wait must give up.
bool WaitMustEnd(HostLine& line) {
  if (!line.Carrier()) return true;
  CheckTermination();
  return TerminationRequested();
}

// ----- the functions -----

void SetLineSettings(FossilPort& p, Registers& r) {
  const uint8_t al = r.al();
  static constexpr char kParity[4] = {'N', 'O', 'N', 'E'};
  p.line->SetLineSettings(kRateOfCode[al >> 5], static_cast<uint8_t>((al & 0x03) + 5),
                          kParity[(al >> 3) & 0x03], (al & 0x04) ? 2 : 1);
  p.line_settings = al;
  r.ax = PortStatus(p);
}

void TransmitWithWait(FossilPort& p, Registers& r) {
  const uint8_t byte = r.al();
  while (!p.line->WriteByte(byte)) {
    p.line->Drain(kWaitSliceMillis);
    if (WaitMustEnd(*p.line)) break;
  }
  NoteWrite(p);
  NoteOutputPending(State(), p);
  NoteWritten(p);
  r.ax = PortStatus(p);
}

void ReceiveWithWait(FossilPort& p, Registers& r) {
  NoteQuiet(p);  // and a wait below writes out whatever is pending first
  uint8_t byte = 0;
  for (;;) {
    if (p.line->ReadByte(byte)) {
      r.ax = byte;
      NoteActive(p);
      return;
    }
    if (p.line->WaitInput(kWaitSliceMillis)) continue;
    if (WaitMustEnd(*p.line)) break;
  }
  // The peer has gone (or the program is being ended): no byte will ever come.
  r.ax = static_cast<uint16_t>(kFossilTimeout << 8);
}

void Status(FossilPort& p, Registers& r) {
  r.ax = PortStatus(p);
  const bool data = r.ah() & kFossilDataReady;
  const bool room = r.ah() & kFossilRoom;
  const bool room_gained = room && !p.room_reported;
  p.room_reported = room;
  NoteQuiet(p);
  if (data || room_gained) {
    NoteActive(p);
  } else {
    NoteEmpty(p);
  }
}

void Initialise(Registers& r) {
  FossilState& s = State();
  if (r.dx == kFossilNoPort) {
    r.ax = kFossilSignature;
    r.bx = static_cast<uint16_t>((kFossilRevision << 8) | kFossilMaxFunction);
    return;
  }
  FossilPort* p = PortOf(s, r);
  if (!p) {
    r.ax = 0;
    return;
  }
  if (!p->line) {
    s.last_error.clear();
    p->line = HostLine::OpenCom(r.dx + 1, s.last_error, kFossilBufferSize, kFossilBufferSize);
    if (!p->line) {
      r.ax = 0;
      return;
    }
    *p = FossilPort{std::move(p->line)};
    p->line->set_owner_lock(&s);
    p->line_settings = static_cast<uint8_t>((RateCode(p->line->Speed()) << 5) | 0x03);
    StartFlusher(s);
  }
  p->line->SetDtr(true);
  r.ax = kFossilSignature;
  r.bx = static_cast<uint16_t>((kFossilRevision << 8) | kFossilMaxFunction);
}

void Deinitialise(FossilPort& p) {
  // The door's last screen must reach the caller before the line goes.
  const int slices = kCloseDrainMillis / kWaitSliceMillis;
  for (int i = 0; i < slices && !p.line->Drain(kWaitSliceMillis); ++i) {
    if (!p.line->Carrier() || TerminationRequested()) break;
  }
  p = FossilPort{};
}

void WaitForOutput(FossilPort& p) {
  while (!p.line->Drain(kWaitSliceMillis)) {
    if (WaitMustEnd(*p.line)) break;
  }
}

void TransmitNoWait(FossilPort& p, Registers& r) {
  const bool taken = p.line->WriteByte(r.al());
  r.ax = taken ? 1 : 0;
  NoteWrite(p);
  NoteOutputPending(State(), p);
  if (taken) {
    NoteWritten(p);
  } else {
    NoteEmpty(p);
  }
}

void Peek(FossilPort& p, Registers& r) {
  const int byte = InputWaiting(p) ? p.line->Peek() : -1;
  NoteQuiet(p);
  if (byte < 0) {
    r.ax = 0xFFFF;
    NoteEmpty(p);
  } else {
    r.ax = static_cast<uint16_t>(byte);
    NoteActive(p);
  }
}

void FlowControl(FossilPort& p, Registers& r) {
  p.flow = r.al() & 0x0B;
  p.line->SetFlowControl(p.flow & 0x02, p.flow & 0x01, p.flow & 0x08);
}

void ReadBlock(FossilPort& p, Registers& r) {
  const size_t got = r.es_di && InputWaiting(p) ? p.line->Read(r.es_di, r.cx) : 0;
  r.ax = static_cast<uint16_t>(got);
  NoteQuiet(p);
  if (got > 0) {
    NoteActive(p);
  } else {
    NoteEmpty(p);
  }
}

void WriteBlock(FossilPort& p, Registers& r) {
  const size_t taken = r.es_di ? p.line->Write(r.es_di, r.cx) : 0;
  r.ax = static_cast<uint16_t>(taken);
  NoteWrite(p);
  NoteOutputPending(State(), p);
  if (taken > 0) NoteWritten(p);
}

void PutWord(uint8_t* at, size_t value) {
  const uint16_t word = static_cast<uint16_t>(std::min<size_t>(value, 0xFFFF));
  at[0] = static_cast<uint8_t>(word & 0xFF);
  at[1] = static_cast<uint8_t>(word >> 8);
}

void DriverInfo(FossilPort* p, Registers& r) {
  uint8_t info[kFossilInfoSize] = {};
  PutWord(info + 0, kFossilInfoSize);
  info[2] = kFossilRevision;
  info[3] = 1;  // this driver's own revision
  // Bytes 4..7, the far pointer to the identification text, stay 0: no 16-bit segment and
  // offset can reach it here (FossilIdentification gives it to code that wants it).
  const size_t in_size = p && p->line ? p->line->InputSize() : kFossilBufferSize;
  const size_t out_size = p && p->line ? p->line->OutputSize() : kFossilBufferSize;
  PutWord(info + 8, in_size);
  PutWord(info + 10, p && p->line ? in_size - p->line->InputCount() : in_size);
  PutWord(info + 12, out_size);
  PutWord(info + 14, p && p->line ? p->line->OutputRoom() : out_size);
  info[16] = 80;
  info[17] = 25;
  info[18] = p && p->line ? p->line_settings : 0x23;
  const size_t count = r.es_di ? std::min<size_t>(r.cx, kFossilInfoSize) : 0;
  if (count > 0) std::memcpy(r.es_di, info, count);
  r.ax = static_cast<uint16_t>(count);
}

void Dispatch(FossilState& s, Registers& r) {
  const uint8_t function = r.ah();
  if (function == 0x04) {
    Initialise(r);
    return;
  }
  if (function == 0x07) {
    // The timer tick interrupt, its rate per second and its length in milliseconds.
    r.ax = static_cast<uint16_t>((18 << 8) | 0x1C);
    r.dx = 55;
    return;
  }
  FossilPort* port = PortOf(s, r);
  if (function == 0x1B) {
    DriverInfo(port, r);
    return;
  }
  if (!port || !port->line) {
    // A port nobody initialised: no byte, no room, no carrier, nothing accepted.
    switch (function) {
      case 0x00:
      case 0x01:
      case 0x03:
        r.ax = kFossilAlwaysSet;
        break;
      case 0x02:
        r.ax = static_cast<uint16_t>(kFossilTimeout << 8);
        break;
      case 0x0B:
      case 0x18:
      case 0x19:
        r.ax = 0;
        break;
      case 0x0C:
        r.ax = 0xFFFF;
        break;
      default:
        break;
    }
    return;
  }
  FossilPort& p = *port;
  ++p.calls;
  switch (function) {
    case 0x00:
      SetLineSettings(p, r);
      break;
    case 0x01:
      TransmitWithWait(p, r);
      break;
    case 0x02:
      ReceiveWithWait(p, r);
      break;
    case 0x03:
      Status(p, r);
      break;
    case 0x05:
      Deinitialise(p);
      break;
    case 0x06:
      p.line->SetDtr(r.al() != 0);
      break;
    case 0x08:
      WaitForOutput(p);
      break;
    case 0x09:
      p.line->PurgeOutput();
      break;
    case 0x0A:
      p.line->PurgeInput();
      break;
    case 0x0B:
      TransmitNoWait(p, r);
      break;
    case 0x0C:
      Peek(p, r);
      break;
    case 0x0F:
      FlowControl(p, r);
      break;
    case 0x18:
      ReadBlock(p, r);
      break;
    case 0x19:
      WriteBlock(p, r);
      break;
    case 0x1A:
      p.line->SetBreak(r.al() != 0);
      break;
    default:
      break;
  }
}

}  // namespace

void FossilService(Registers& r) {
  FossilState& s = State();
  int idle_port = -1;
  bool for_room = false;
  {
    DoorInside inside(s);
    s.idle_poll_port = -1;  // a call ended by a termination request leaves it set
    s.idle_for_room = false;
    Dispatch(s, r);
    idle_port = std::exchange(s.idle_poll_port, -1);
    for_room = std::exchange(s.idle_for_room, false);
  }
  if (idle_port >= 0) PassOnEmptyPoll(idle_port, for_room);
}

void InstallFossilDriver() {
  FossilState& s = State();
  DoorInside inside(s);
  if (s.installed) return;
  s.installed = true;
  const char* env = std::getenv("FLIPO_FOSSIL");
  if (env && std::strcmp(env, "0") == 0) return;
  SetIntrService(0x14, FossilService);
}

const char* FossilIdentification() {
  return kIdentification;
}

std::string FossilLastError() {
  FossilState& s = State();
  DoorInside inside(s);
  return s.last_error;
}

void SetFossilUnattendedFlushForTesting(int millis) {
  g_unattended_override_millis.store(std::max(0, millis), std::memory_order_relaxed);
}

uint64_t FossilFlusherRingsForTesting() {
  return State().flusher_rings.load(std::memory_order_relaxed);
}

void ResetFossilForTesting() {
  FossilState& s = State();
  DoorInside inside(s);
  for (FossilPort& p : s.ports) p = FossilPort{};
  s.last_error.clear();
}

}  // namespace platform

// The door links this library and asks interrupt 14h; nothing names this file, so the build
// keeps it in by this symbol, and its initialiser installs the driver before main.
extern "C" void flipo_fossil_driver() {}

namespace {
struct FossilInstaller {
  FossilInstaller() { platform::InstallFossilDriver(); }
};
FossilInstaller g_fossil_installer;
}  // namespace

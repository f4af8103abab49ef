#include "platform/hardware/pc_hardware.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dos/idle.h"
#include "platform/dos/intr.h"
#include "platform/dos/shutdown.h"
#include "platform/hardware/pic8259.h"
#include "platform/hardware/uart_line.h"

namespace platform {
namespace {

using Clock = Uart16550::Clock;

// The short sleep of the hardware thread: while the door keeps interrupts off for long, and
// while the door takes interrupts itself (its output then waits in the chips' line buffers for
// the thread to hand it over).
constexpr int kShortSleepMillis = 1;
// While the door holds the interrupt flag the thread keeps the lines moving and asks again;
// after this many passes it yields the core between passes, after the next limit it sleeps.
constexpr int kBlockedPassesBeforeYield = 1000;
constexpr int kBlockedPassesBeforeSleep = 20000;
// What an idle door's own interrupts leave in the chips (its clock) waits at most this long for
// the door to hand it over before its wait; then the thread takes it.
constexpr auto kHandOverDelay = std::chrono::milliseconds(2);
// Output that follows the caller's input this soon is an answer: the thread takes it at once.
constexpr auto kAnswerWindow = std::chrono::milliseconds(100);
std::atomic<int> g_handover_override_millis{0};

std::chrono::nanoseconds HandOverDelay() {
  const int millis = g_handover_override_millis.load(std::memory_order_relaxed);
  return millis > 0 ? std::chrono::nanoseconds(std::chrono::milliseconds(millis))
                    : std::chrono::nanoseconds(kHandOverDelay);
}
// How long the end of the program waits for the lines to take what the chips sent.
constexpr auto kShutdownDrain = std::chrono::seconds(2);
// At most this many interrupts in a row before the door's CPU gets the flag back.
constexpr int kInterruptBurst = 64;
// An idle hardware thread re-checks its lines at least this often (a carrier that drops on a
// line nobody reads, a modem's DCD, output that may stall, a wake-up that went astray).
constexpr int kIdleCheckMillis = 250;
// ...and this often when every line would wake it by its descriptor itself: each is read-watched,
// so a hang-up ends the sleep, has nothing waiting to go out, and has no DCD to ask. The door's
// register accesses wake the thread and its idle wait hands its output over, so this look only
// guards against a wake-up that went astray: an idle node's thread otherwise sleeps through.
constexpr int kQuietCheckMillis = 10000;
// During a long burst the thread still looks at its lines for input this often.
constexpr auto kBusyPollInterval = std::chrono::milliseconds(1);

// The bus and the CPU flag are held for a few register accesses at a time by two threads that
// take turns thousands of times a millisecond while a line is busy: a lock that spins (and
// yields when the other side is slow) keeps that off the kernel's futex path.
inline void SpinPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

class SpinLock {
 public:
  void lock() {
    for (int spins = 0; locked_.exchange(true, std::memory_order_acquire);) {
      while (locked_.load(std::memory_order_relaxed)) {
        if (++spins > kSpinsBeforeYield) {
          std::this_thread::yield();
        } else {
          SpinPause();
        }
      }
    }
  }
  bool try_lock() {
    return !locked_.load(std::memory_order_relaxed) &&
           !locked_.exchange(true, std::memory_order_acquire);
  }
  void unlock() { locked_.store(false, std::memory_order_release); }
  bool looks_free() const { return !locked_.load(std::memory_order_relaxed); }

 private:
  static constexpr int kSpinsBeforeYield = 2000;
  std::atomic<bool> locked_{false};
};

struct UartSlot {
  Uart16550 chip;
  UartWiring wiring;
  bool touched = false;      // the line is opened on first use of the chip
  bool level = false;        // the chip's interrupt output as last carried to its IRQ
  bool line_forced = false;  // a test put its own line (or none) behind the chip
};

struct Machine {
  SpinLock bus;
  Pic8259 master{0x08};
  Pic8259 slave{0x70};
  UartSlot uarts[kMaxUarts];
  InterruptHandler vectors[256] = {};
  bool paced = false;
  bool ps2 = false;
  int last_slot = 0;  // where the last register access went

  std::vector<uint16_t> watched;
  std::vector<PortWriteLog> writes;

  std::thread thread;
  std::atomic<bool> started{false};
  std::atomic<bool> stop{false};
  int wake_fd = -1;
  std::atomic<bool> sleeping{false};
  // Rung while awake (guarded by the bus): the thread's look before its sleep passes again.
  std::atomic<bool> rung{false};
  // The thread's sleep is the long one (nothing was going on): a door that takes an interrupt
  // itself wakes it, so that what it sent does not wait that long.
  std::atomic<bool> sleeping_long{false};
  std::atomic<bool> want_cpu{false};
  // The door took interrupts itself since the thread last slept: its output may be waiting in
  // the chips' line buffers, so the thread comes back soon to hand it over.
  std::atomic<bool> door_delivered{false};
  // The hand-over alarm (a timer descriptor in the thread's sleep): set by the door when it takes
  // interrupts while the thread sleeps long, and stopped by the door when it hands the chips'
  // output to the lines itself before its idle wait. An idle door writing its clock so never
  // wakes the thread; one that goes off with output left in the chips is rung after
  // kHandOverDelay. `handover_set` is guarded by the bus.
  int handover_fd = -1;
  bool handover_set = false;
  Clock::time_point input_at{};           // the last read that brought bytes from a line (bus)
  std::atomic<uint64_t> sleeps_ended{0};  // for tests
  // Tells the door's idle wait that an interrupt ran (the rings changed).
  int notify_fd = -1;
  std::atomic<bool> door_waiting{false};
  // Notices written to notify_fd, and their count at the door's last drain (its own): an idle
  // wait that follows one without an interrupt between them has nothing to read there.
  std::atomic<uint64_t> door_notices{0};
  uint64_t door_notices_drained = 0;
};

// The CPU the door runs on is whichever thread calls in; each has its own flag. The hardware
// thread runs handlers as an interrupt does, with the flag clear.
SpinLock g_cpu;
thread_local bool t_interrupts_off = false;
// The door is waiting for the flag: a run of back-to-back interrupts ends early for it.
std::atomic<int> g_door_wants_flag{0};
thread_local bool t_hardware_thread = false;
thread_local bool t_in_handler = false;

Machine& M() {
  // Never destroyed: the thread may still be stopped from the shutdown step at exit.
  static Machine* machine = new Machine;
  return *machine;
}

// Wakes a sleeping hardware thread. Callers look under the bus lock, which orders the look
// against the thread's going to sleep.
void WakeThread(Machine& m) {
  if (t_hardware_thread) return;
  if (!m.sleeping.load(std::memory_order_relaxed)) {
    if (!m.rung.load(std::memory_order_relaxed)) m.rung.store(true, std::memory_order_relaxed);
    return;
  }
  if (m.sleeping.exchange(false)) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(m.wake_fd, &one, sizeof one);
  }
}

// After a register access: a change made with interrupts off is looked at when they come back
// on, unless the line is paced (then the thread keeps the time).
void Wake(Machine& m) {
  if (t_interrupts_off && !m.paced) return;
  WakeThread(m);
}

void DrainEventFd(int fd) {
  uint64_t value;
  [[maybe_unused]] ssize_t n = ::read(fd, &value, sizeof value);
}

// With the bus held, after the door took interrupts while the thread sleeps long: an answer to
// the caller's input is taken at once; other output when the hand-over alarm rings, unless the
// door hands it over itself first (a thread without the alarm is woken at once).
void SetHandOver(Machine& m) {
  if (m.handover_set) return;
  if (m.handover_fd < 0 || Clock::now() - m.input_at < kAnswerWindow) {
    WakeThread(m);
    return;
  }
  itimerspec when{};
  const auto ns = HandOverDelay().count();
  when.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  when.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  timerfd_settime(m.handover_fd, 0, &when, nullptr);
  m.handover_set = true;
}

void StopHandOver(Machine& m) {
  if (!m.handover_set) return;
  const itimerspec never{};
  timerfd_settime(m.handover_fd, 0, &never, nullptr);
  m.handover_set = false;
}

// Before the door's idle wait, on its thread: what its own interrupts put in the chips' line
// buffers goes to the lines now, and the thread need not come for it. A line that takes no more
// is left to the thread, which watches it for room.
void HandOverOutput(Machine& m) {
  if (!m.started.load(std::memory_order_relaxed)) return;
  std::lock_guard lock(m.bus);
  bool left = false;
  for (UartSlot& slot : m.uarts) {
    if (!slot.touched || !slot.chip.line() || !slot.chip.HasBufferedOutput()) continue;
    slot.chip.FlushOutput(true);
    left |= slot.chip.HasBufferedOutput();
  }
  if (left) {
    WakeThread(m);
    return;
  }
  if (m.door_delivered.load(std::memory_order_relaxed)) m.door_delivered.store(false);
  StopHandOver(m);
}

// The door's idle wait calls this before it sleeps: an interrupt from now on wakes it.
void ArmDoorWakeup() {
  Machine& m = M();
  HandOverOutput(m);
  // The count is taken before the read: a notice written after it is drained at the next wait.
  const uint64_t sent = m.door_notices.load();
  if (sent != m.door_notices_drained) {
    DrainEventFd(m.notify_fd);
    m.door_notices_drained = sent;
  }
  m.door_waiting.store(true);
}

UartWiring StandardWiring(int com, bool ps2) {
  static constexpr UartWiring kAt[kMaxUarts] = {{0x3F8, 4}, {0x2F8, 3}, {0x3E8, 4}, {0x2E8, 3},
                                                {0, 0},     {0, 0},     {0, 0},     {0, 0}};
  static constexpr UartWiring kPs2[kMaxUarts] = {{0x3F8, 4},  {0x2F8, 3},  {0x3220, 3},
                                                 {0x3228, 3}, {0x4220, 3}, {0x4228, 3},
                                                 {0x5220, 3}, {0x5228, 3}};
  if (com < 1 || com > kMaxUarts) return {};
  return ps2 ? kPs2[com - 1] : kAt[com - 1];
}

bool PacingFromEnvironment() {
  const char* env = std::getenv("FLIPO_LINE_PACE");
  return env && std::strcmp(env, "1") == 0;
}

void OpenLineIfNeeded(UartSlot& slot, int com) {
  if (slot.touched) return;
  slot.touched = true;
  if (slot.line_forced) return;
  slot.chip.AttachLine(OpenComLine(com));
}

// The slot whose registers `port` falls in, and the register offset.
UartSlot* SlotAt(Machine& m, uint16_t port, uint8_t& offset, int& com) {
  // A driver talks to one chip at a time: look where the last access went first.
  int& last = m.last_slot;
  const UartWiring& recent = m.uarts[last].wiring;
  if (recent.base != 0 && port >= recent.base && port < recent.base + kUartRegisterCount) {
    offset = static_cast<uint8_t>(port - recent.base);
    com = last + 1;
    return &m.uarts[last];
  }
  for (int i = 0; i < kMaxUarts; ++i) {
    const UartWiring& w = m.uarts[i].wiring;
    if (w.base != 0 && port >= w.base && port < w.base + kUartRegisterCount) {
      offset = static_cast<uint8_t>(port - w.base);
      com = i + 1;
      last = i;
      return &m.uarts[i];
    }
  }
  return nullptr;
}

// Carries one UART's interrupt output to its controller when it changed. The controllers are
// edge-triggered, so this runs after every access that may change the output: a source that
// goes and comes back within one handler (the IER toggle at its end) is a new request.
void UpdateCascade(Machine& m) {
  m.master.SetInput(kCascadeIrq, m.slave.PendingRequest() >= 0);
}

void RefreshLine(Machine& m, UartSlot& slot) {
  const bool level = slot.chip.InterruptLine();
  if (level == slot.level) return;
  slot.level = level;
  const uint8_t irq = slot.wiring.irq;
  if (slot.wiring.base == 0 || irq >= 16 || irq == kCascadeIrq) return;
  bool any = false;
  for (const UartSlot& other : m.uarts)
    any |= other.wiring.base != 0 && other.wiring.irq == irq && other.level;
  if (irq >= 8) {
    m.slave.SetInput(irq - 8, any);
    UpdateCascade(m);
  } else {
    m.master.SetInput(irq, any);
  }
}

void RewireLines(Machine& m) {
  for (UartSlot& slot : m.uarts) slot.level = false;
  for (int ir = 0; ir < 8; ++ir) m.slave.SetInput(ir, false);
  for (int ir = 0; ir < 8; ++ir) m.master.SetInput(ir, false);
  for (UartSlot& slot : m.uarts) RefreshLine(m, slot);
  UpdateCascade(m);
}

void EnsureStarted(Machine& m);

// Register accesses need the time only to pace the line; unpaced, the clock is not read.
Clock::time_point Now(const Machine& m) {
  return m.paced ? Clock::now() : Clock::time_point{};
}

// INTA with the CPU already taken: the vector of the highest request, false when none is left.
bool AcknowledgeRequest(Machine& m, uint8_t& vector) {
  const int ir = m.master.PendingRequest();
  if (ir < 0) return false;
  if (ir == kCascadeIrq) {
    const int slave_ir = m.slave.PendingRequest();
    m.master.Acknowledge(ir);
    // The slave's request may have gone between the looks: its spurious IR 7.
    vector = slave_ir < 0 ? static_cast<uint8_t>(m.slave.vector_base() + 7)
                          : m.slave.Acknowledge(slave_ir);
    UpdateCascade(m);
    return true;
  }
  vector = m.master.Acknowledge(ir);
  return true;
}

// Delivers one interrupt if the controllers have one and the CPU takes it. Called with the bus
// held; on Taken the CPU lock is held and `vector` says which handler to call.
enum class Delivery { None, Blocked, Taken };
Delivery Acknowledge(Machine& m, uint8_t& vector) {
  if (m.master.PendingRequest() < 0) return Delivery::None;
  if (!g_cpu.try_lock()) {
    m.want_cpu.store(true);
    // The door may have restored the flag between the two looks.
    if (!g_cpu.try_lock()) return Delivery::Blocked;
  }
  if (m.want_cpu.load(std::memory_order_relaxed)) m.want_cpu.store(false);
  if (AcknowledgeRequest(m, vector)) return Delivery::Taken;
  g_cpu.unlock();
  return Delivery::None;
}

// An interrupt with no handler behind its vector: the BIOS's default acknowledges the controller
// and masks the line, so a stray source cannot stall every line below it.
void DefaultInterrupt(Machine& m, uint8_t vector) {
  std::lock_guard lock(m.bus);
  const uint8_t master_base = m.master.vector_base();
  const uint8_t slave_base = m.slave.vector_base();
  if (vector >= slave_base && vector < slave_base + 8) {
    const int ir = vector - slave_base;
    m.slave.Write(1, static_cast<uint8_t>(m.slave.mask() | (1 << ir)));
    m.slave.Write(0, kPicNonSpecificEoi);
    m.master.Write(0, kPicNonSpecificEoi);
    UpdateCascade(m);
  } else if (vector >= master_base && vector < master_base + 8) {
    const int ir = vector - master_base;
    m.master.Write(1, static_cast<uint8_t>(m.master.mask() | (1 << ir)));
    m.master.Write(0, kPicNonSpecificEoi);
  }
}

void ServiceChips(Machine& m, Clock::time_point now) {
  for (UartSlot& slot : m.uarts) {
    if (!slot.touched) continue;
    slot.chip.Service(now);
    RefreshLine(m, slot);
  }
}

// Runs the handler behind `vector` with the CPU flag taken, then whatever the controllers offer
// next: interrupts that follow each other at once (a transmitter fed byte by byte) run back to
// back, as on a CPU busy with its handlers, up to a limit or until the door waits for the flag.
void RunInterrupts(Machine& m, uint8_t vector, InterruptHandler handler) {
  t_in_handler = true;
  for (int burst = 1;; ++burst) {
    if (handler) {
      handler();
    } else {
      DefaultInterrupt(m, vector);
    }
    if (burst == kInterruptBurst) break;
    if (t_hardware_thread && g_door_wants_flag.load(std::memory_order_relaxed)) break;
    std::lock_guard lock(m.bus);
    ServiceChips(m, Now(m));
    if (!AcknowledgeRequest(m, vector)) break;
    handler = m.vectors[vector];
  }
  t_in_handler = false;
  // Only the thread's interrupts are news to a waiting door: the door's own run on its thread
  // happens outside its waits, and the look after its idle hooks sees what the run left.
  if (t_hardware_thread && m.door_waiting.load(std::memory_order_relaxed) &&
      m.door_waiting.exchange(false)) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(m.notify_fd, &one, sizeof one);
    m.door_notices.fetch_add(1);
  }
}

void HardwareLoop() {
  Machine& m = M();
  t_hardware_thread = true;
  t_interrupts_off = true;
  auto last_line_poll = Clock::now();
  int blocked_passes = 0;
  // What one look at the lines polls, kept between looks.
  std::vector<pollfd> fds;
  std::vector<int> owners;
  fds.reserve(2 * kMaxUarts + 2);
  owners.reserve(2 * kMaxUarts);
  while (!m.stop.load()) {
    bool progress = false;
    bool blocked = false;
    uint8_t vector = 0;
    InterruptHandler handler = nullptr;
    Delivery delivery;
    const auto pass_start = Clock::now();
    {
      std::lock_guard lock(m.bus);
      if (m.rung.load(std::memory_order_relaxed)) m.rung.store(false, std::memory_order_relaxed);
      for (UartSlot& slot : m.uarts) {
        if (!slot.touched) continue;
        progress |= slot.chip.Service(pass_start);
        RefreshLine(m, slot);
      }
      delivery = Acknowledge(m, vector);
      if (delivery == Delivery::Taken) handler = m.vectors[vector];
      blocked = delivery == Delivery::Blocked;
    }
    if (delivery == Delivery::Taken) {
      RunInterrupts(m, vector, handler);
      g_cpu.unlock();
      progress = true;
    }
    if (blocked) {
      // The door's interrupts-off sections last microseconds: keep the lines moving and ask
      // again, and only sleep on it when the flag stays clear for long.
      if (++blocked_passes < kBlockedPassesBeforeSleep) {
        if (blocked_passes > kBlockedPassesBeforeYield) {
          std::this_thread::yield();
        } else {
          // Let the door finish its section (or its run of them) before the flag's cache line
          // is pulled back.
          for (int i = 0; i < 64 && !g_cpu.looks_free(); ++i) SpinPause();
        }
        continue;
      }
    } else {
      blocked_passes = 0;
    }
    const auto now = Clock::now();
    if (progress && now - last_line_poll < kBusyPollInterval) continue;
    last_line_poll = now;

    // Look at the lines: read what came in, hand over what waits to go out, and sleep when
    // nothing is left to do.
    fds.clear();
    owners.clear();
    bool all_watched = true;
    Clock::time_point next_event = Clock::time_point::max();
    int timeout_ms = kIdleCheckMillis;
    {
      std::lock_guard lock(m.bus);
      // A register access or an arrival between the pass above and this look found the thread
      // awake and rang nobody: it is served now, not after the sleep.
      if (m.rung.load(std::memory_order_relaxed)) {
        m.rung.store(false, std::memory_order_relaxed);
        progress = true;
      }
      for (int i = 0; i < kMaxUarts; ++i) {
        UartSlot& slot = m.uarts[i];
        if (!slot.touched || !slot.chip.line()) continue;
        if (!progress) slot.chip.FlushOutput(true);
        UartLine* line = slot.chip.line();
        const bool read_watched = slot.chip.WantsInput() && line->ReadDescriptor() >= 0;
        if (read_watched) {
          fds.push_back(pollfd{line->ReadDescriptor(), POLLIN, 0});
          owners.push_back(i);
        }
        const bool output_waits = slot.chip.HasBufferedOutput();
        if (output_waits && line->WriteDescriptor() >= 0) {
          fds.push_back(pollfd{line->WriteDescriptor(), POLLOUT, 0});
          owners.push_back(i);
        }
        all_watched = all_watched && read_watched && !output_waits && line->HangUpIsReadable();
        if (slot.chip.WaitsOnPacing())
          next_event = std::min(next_event, slot.chip.NextPacedEvent());
      }
      if (all_watched) timeout_ms = kQuietCheckMillis;
      if (blocked || m.door_delivered.exchange(false)) timeout_ms = kShortSleepMillis;
      if (progress) timeout_ms = 0;
      if (!progress) m.sleeping.store(true);
      m.sleeping_long.store(timeout_ms >= kIdleCheckMillis &&
                            next_event == Clock::time_point::max());
    }
    const size_t line_fds = fds.size();
    if (m.handover_fd >= 0) fds.push_back(pollfd{m.handover_fd, POLLIN, 0});
    fds.push_back(pollfd{m.wake_fd, POLLIN, 0});
    timespec ts{timeout_ms / 1000, (timeout_ms % 1000) * 1'000'000L};
    if (next_event != Clock::time_point::max() && timeout_ms > 0) {
      const auto wait = std::max(Clock::duration::zero(), next_event - Clock::now());
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
      if (ns < static_cast<int64_t>(timeout_ms) * 1'000'000)
        ts = {ns / 1'000'000'000, ns % 1'000'000'000};
    }
    ::ppoll(fds.data(), fds.size(), &ts, nullptr);
    m.sleeping.store(false);
    if (timeout_ms > 0) m.sleeps_ended.fetch_add(1, std::memory_order_relaxed);
    if (fds.back().revents & POLLIN) DrainEventFd(m.wake_fd);
    std::lock_guard lock(m.bus);
    if (m.handover_fd >= 0 && (fds[line_fds].revents & POLLIN)) {
      DrainEventFd(m.handover_fd);
      m.handover_set = false;
    }
    for (size_t i = 0; i < line_fds; ++i) {
      if (!fds[i].revents) continue;
      UartSlot& slot = m.uarts[owners[i]];
      if (fds[i].events & POLLIN) {
        slot.chip.PullInput();
        m.input_at = Clock::now();
      }
      if (fds[i].events & POLLOUT) slot.chip.FlushOutput(true);
    }
  }
}

void StopThread(Machine& m) {
  if (!m.started.load()) return;
  m.stop.store(true);
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(m.wake_fd, &one, sizeof one);
  m.thread.join();
  m.started.store(false);
  m.stop.store(false);
}

void ShutdownHardware() {
  StopHardware();
}

void ResetLocked(Machine& m) {
  m.ps2 = GetMachineProfile().ps2;
  m.paced = PacingFromEnvironment();
  m.master.Reset();
  m.slave.Reset();
  std::fill(std::begin(m.vectors), std::end(m.vectors), nullptr);
  for (int i = 0; i < kMaxUarts; ++i) {
    UartSlot& slot = m.uarts[i];
    slot.chip.AttachLine(nullptr);
    slot.chip.set_kind(UartKind::k16550A);
    slot.chip.Reset();
    slot.chip.set_paced(m.paced);
    slot.wiring = StandardWiring(i + 1, m.ps2);
    slot.touched = false;
    slot.line_forced = false;
  }
  m.watched.clear();
  m.writes.clear();
  RewireLines(m);
}

// Power-on, once: the machine's state and its ties to the idle wait and the shutdown.
void EnsurePowered(Machine& m) {
  if (m.wake_fd >= 0) return;
  m.wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  m.notify_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  m.handover_fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  AddIdleDescriptor(m.notify_fd);
  SetIdleHook(IdleHookSlot::Hardware, ArmDoorWakeup);
  SetShutdownStep(ShutdownSlot::Hardware, ShutdownHardware);
  ResetLocked(m);
}

void EnsureStarted(Machine& m) {
  if (m.started.load(std::memory_order_relaxed)) return;
  EnsurePowered(m);
  m.started.store(true);
  m.thread = std::thread(HardwareLoop);
}

// The bus, the machine powered on. The hardware thread starts with the first use of a UART or a
// vector: a door on the FOSSIL path that only sets the controllers' priority never needs it.
enum class Thread { Needed, NotNeeded };
std::unique_lock<SpinLock> LockBus(Thread thread = Thread::Needed) {
  Machine& m = M();
  std::unique_lock lock(m.bus);
  if (thread == Thread::Needed) {
    EnsureStarted(m);
  } else {
    EnsurePowered(m);
  }
  return lock;
}

UartSlot& Slot(Machine& m, int com) {
  return m.uarts[std::clamp(com, 1, kMaxUarts) - 1];
}

}  // namespace

namespace {

bool IsControllerPort(uint16_t port) {
  return port == kMasterPicCommand || port == kMasterPicData || port == kSlavePicCommand ||
         port == kSlavePicData;
}

// Registers whose access never changes what the chip asks of its interrupt line.
bool QuietRegister(uint8_t offset, bool write) {
  if (offset == kUartScratch || offset == kUartLineControl) return true;
  return !write && (offset == kUartInterruptEnable || offset == kUartModemControl);
}

}  // namespace

uint8_t PortIn(uint16_t port) {
  Machine& m = M();
  auto lock = LockBus(IsControllerPort(port) ? Thread::NotNeeded : Thread::Needed);
  if (IsControllerPort(port)) {
    return port < kSlavePicCommand ? m.master.Read(static_cast<uint8_t>(port & 1))
                                   : m.slave.Read(static_cast<uint8_t>(port & 1));
  }
  uint8_t offset = 0;
  int com = 0;
  UartSlot* slot = SlotAt(m, port, offset, com);
  // Nothing decodes the address: the ISA bus floats high.
  if (!slot) return 0xFF;
  OpenLineIfNeeded(*slot, com);
  const uint8_t value = slot->chip.Read(offset, Now(m));
  if (!QuietRegister(offset, false)) {
    // A read can clear a source (IIR, LSR, MSR, RBR): the line follows at once.
    RefreshLine(m, *slot);
    Wake(m);
  }
  return value;
}

void PortOut(uint16_t port, uint8_t value) {
  Machine& m = M();
  auto lock = LockBus(IsControllerPort(port) ? Thread::NotNeeded : Thread::Needed);
  if (!m.watched.empty() &&
      std::find(m.watched.begin(), m.watched.end(), port) != m.watched.end() &&
      m.writes.size() < 256)
    m.writes.push_back(PortWriteLog{port, value});
  if (port == kMasterPicCommand || port == kMasterPicData) {
    m.master.Write(static_cast<uint8_t>(port & 1), value);
  } else if (port == kSlavePicCommand || port == kSlavePicData) {
    m.slave.Write(static_cast<uint8_t>(port & 1), value);
    UpdateCascade(m);
  } else {
    uint8_t offset = 0;
    int com = 0;
    UartSlot* slot = SlotAt(m, port, offset, com);
    if (!slot) return;
    OpenLineIfNeeded(*slot, com);
    slot->chip.Write(offset, value, Now(m));
    if (QuietRegister(offset, true)) return;
    RefreshLine(m, *slot);
  }
  Wake(m);
}

void SetInterruptVector(uint8_t vector, InterruptHandler handler) {
  Machine& m = M();
  auto lock = LockBus();
  m.vectors[vector] = handler;
}

InterruptHandler GetInterruptVector(uint8_t vector) {
  Machine& m = M();
  auto lock = LockBus();
  return m.vectors[vector];
}

bool InterruptsEnabled() {
  return !t_interrupts_off;
}

bool DisableInterrupts() {
  if (t_interrupts_off) return false;
  if (!g_cpu.try_lock()) {
    g_door_wants_flag.fetch_add(1);
    g_cpu.lock();
    g_door_wants_flag.fetch_sub(1);
  }
  t_interrupts_off = true;
  return true;
}

void RestoreInterrupts(bool were_enabled) {
  if (were_enabled) EnableInterrupts();
}

void EnableInterrupts() {
  // A handler never turns interrupts on: they are delivered one at a time.
  if (!t_interrupts_off || t_hardware_thread || t_in_handler) return;
  Machine& m = M();
  if (m.started.load(std::memory_order_relaxed)) {
    // As on the CPU, a request already waiting is taken the moment the flag comes back, here
    // on the door's own thread: a transmitter fed byte by byte then costs no hand-over between
    // threads per byte. Requests that come later still arrive from the hardware thread.
    uint8_t vector = 0;
    InterruptHandler handler = nullptr;
    bool taken = false;
    {
      std::lock_guard lock(m.bus);
      ServiceChips(m, Now(m));
      taken = AcknowledgeRequest(m, vector);
      if (taken) {
        handler = m.vectors[vector];
        if (!m.door_delivered.load(std::memory_order_relaxed)) m.door_delivered.store(true);
        if (m.sleeping_long.load(std::memory_order_relaxed)) SetHandOver(m);
      } else if (m.sleeping_long.load(std::memory_order_relaxed) && !m.handover_set) {
        // A byte written with interrupts off and no interrupt after it (a break's null, a
        // polled transmitter) waits in the chip's line buffer like an interrupt's output: the
        // door's idle wait or the alarm hands it over, not the thread's next look.
        for (const UartSlot& slot : m.uarts) {
          if (!slot.touched || !slot.chip.line() || !slot.chip.HasBufferedOutput()) continue;
          if (!m.door_delivered.load(std::memory_order_relaxed)) m.door_delivered.store(true);
          SetHandOver(m);
          break;
        }
      }
      // The door's own pass may have emptied what a line had brought: the thread reads on.
      bool drained = false;
      for (UartSlot& slot : m.uarts) drained |= slot.touched && slot.chip.TakeInputDrained();
      if (drained) WakeThread(m);
    }
    if (taken) RunInterrupts(m, vector, handler);
  }
  t_interrupts_off = false;
  g_cpu.unlock();
  if (m.want_cpu.load() && m.want_cpu.exchange(false)) {
    std::lock_guard lock(m.bus);
    WakeThread(m);
  }
}

void SetHandOverDelayForTesting(int millis) {
  g_handover_override_millis.store(std::max(0, millis), std::memory_order_relaxed);
}

uint64_t HardwareSleepsEndedForTesting() {
  return M().sleeps_ended.load(std::memory_order_relaxed);
}

UartWiring ComWiring(int com) {
  if (com < 1 || com > kMaxUarts) return {};
  Machine& m = M();
  auto lock = LockBus();
  return m.uarts[com - 1].wiring;
}

void ResetHardware() {
  Machine& m = M();
  InterruptGuard cpu;
  auto lock = LockBus();
  ResetLocked(m);
}

void SetUartKind(int com, UartKind kind) {
  Machine& m = M();
  auto lock = LockBus();
  Slot(m, com).chip.set_kind(kind);
  Slot(m, com).chip.Reset();
}

void SetUartIrq(int com, uint8_t irq) {
  Machine& m = M();
  auto lock = LockBus();
  Slot(m, com).wiring.irq = irq;
  RewireLines(m);
  Wake(m);
}

void AttachUartLine(int com, std::unique_ptr<UartLine> line) {
  Machine& m = M();
  auto lock = LockBus();
  UartSlot& slot = Slot(m, com);
  slot.line_forced = true;
  slot.touched = true;
  slot.chip.AttachLine(std::move(line));
  Wake(m);
}

void ForceModemInputs(int com, uint8_t mask, uint8_t levels) {
  Machine& m = M();
  auto lock = LockBus();
  Slot(m, com).chip.ForceModemInputs(mask, levels);
  RefreshLine(m, Slot(m, com));
  Wake(m);
}

void InjectReceived(int com, uint8_t byte, uint8_t errors) {
  Machine& m = M();
  auto lock = LockBus();
  Slot(m, com).chip.InjectReceived(byte, errors, Clock::now());
  RefreshLine(m, Slot(m, com));
  Wake(m);
}

void SetLinePacing(bool on) {
  Machine& m = M();
  auto lock = LockBus();
  m.paced = on;
  for (UartSlot& slot : m.uarts) slot.chip.set_paced(on);
  Wake(m);
}

bool LinePacing() {
  Machine& m = M();
  auto lock = LockBus();
  return m.paced;
}

void StopHardware() {
  Machine& m = M();
  {
    InterruptGuard cpu;
    std::lock_guard lock(m.bus);
    if (!m.started.load()) return;
  }
  StopThread(m);
  std::lock_guard lock(m.bus);
  // What the chips already sent still reaches the far end, within a bound: a peer that stopped
  // reading must not hold up the end of the program.
  const auto deadline = Clock::now() + kShutdownDrain;
  for (UartSlot& slot : m.uarts) {
    for (;;) {
      slot.chip.FlushOutput(true);
      UartLine* line = slot.chip.line();
      const auto left = deadline - Clock::now();
      if (!slot.chip.HasBufferedOutput() || !line || line->WriteDescriptor() < 0 ||
          left <= Clock::duration::zero())
        break;
      pollfd p{line->WriteDescriptor(), POLLOUT, 0};
      ::poll(&p, 1,
             static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count()) +
                 1);
    }
    slot.chip.AttachLine(nullptr);
    slot.touched = false;
    slot.line_forced = false;
  }
}

void WatchPortWrites(uint16_t port) {
  Machine& m = M();
  auto lock = LockBus();
  m.watched.push_back(port);
}

int TakePortWrites(PortWriteLog* entries, int capacity) {
  Machine& m = M();
  auto lock = LockBus();
  const int count = std::min<int>(capacity, static_cast<int>(m.writes.size()));
  std::copy(m.writes.begin(), m.writes.begin() + count, entries);
  m.writes.clear();
  return count;
}

}  // namespace platform

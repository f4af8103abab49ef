#include "platform/dos/idle.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/dos/clock.h"
#include "platform/dos/runtime.h"

namespace platform {
namespace {

using Steady = std::chrono::steady_clock;

// A run must hold this many empty polls and last this long before the platform sleeps: a loop
// that does real work between its polls never qualifies.
constexpr int kRunPolls = 200;
constexpr auto kRunTime = std::chrono::microseconds(1000);
// The longest single wait: one clock tick. A polling loop has nothing new to see between two
// ticks but input, and input ends the wait at once; waking more often only costs CPU.
constexpr int64_t kMaxWaitMicros = 55000;
// After a wait, this many empty polls go by before the next may wait: a pass of a polling loop
// holds several polls (the caller's line, the sysop's keys, the clock), and the first empty one
// of the next pass is where it should sleep, not each of them in turn -- three sleeps a pass
// would make the loop look at its timers a tick or two late, every time.
constexpr int kPollsAfterWait = 8;
// After a write, this many empty polls (and the polls after a wait) go by before a wait: fewer
// than the polls of the pass that wrote would be a wait in the middle of a write loop.
constexpr int kPollsAfterOutput = 16;
// How long a descriptor found quiet is taken to stay so while no wait looks at it again: the
// passes of an idle loop between two waits take less, and a busy loop (a transfer that reads the
// sysop's ESC between its blocks) still sees a key within the time a run of empty polls takes.
constexpr auto kQuietTime = kRunTime;
// The longest wait a noted deadline may ask for: over the longest second of the tick clock (19
// ticks, 1.044 s), so that a clock shown each second costs one wake-up, not two now and then.
constexpr int64_t kLongestWaitMicros = 1250000;

// A descriptor known to have had nothing to read, and since when: the end of a wait whose poll
// found it quiet, or for one that no wait watches, a read that found nothing (NoteReadDry).
struct QuietDescriptor {
  int fd;
  Steady::time_point since;
};

struct IdleState {
  // Written without the lock by NotePollActivity, which runs for every byte a busy line
  // delivers: the lock would cost more than the rest of the read.
  std::atomic<int> run{0};
  int after_wait = 0;  // empty polls left before the next wait (kPollsAfterWait)
  Steady::time_point run_start;
  int enabled = -1;  // -1 unknown yet
  std::vector<pollfd> fds;
  uint64_t fds_version = 0;  // counts changes of fds, so a waiter copies them only after one
  void (*hooks[static_cast<int>(IdleHookSlot::Count)])() = {};
  bool (*input_check)() = nullptr;
  bool in_hook = false;
  // The earliest wake-up noted since the last wait, if any.
  bool wake_noted = false;
  Steady::time_point wake_by;
  uint64_t waits = 0;
  std::vector<QuietDescriptor> quiet;
};
IdleState g_idle;
std::mutex g_idle_mutex;

bool EnabledLocked() {
  if (g_idle.enabled < 0) {
    const char* env = std::getenv("FLIPO_IDLE");
    g_idle.enabled = (env && std::strcmp(env, "0") == 0) ? 0 : 1;
  }
  return g_idle.enabled == 1;
}

// What a wait's poll said of the descriptors it watched for reading.
void NotePollAnswersLocked(const std::vector<pollfd>& fds) {
  const Steady::time_point now = Steady::now();
  auto& quiet = g_idle.quiet;
  for (const pollfd& p : fds) {
    if (!(p.events & POLLIN)) continue;
    auto it = std::find_if(quiet.begin(), quiet.end(),
                           [&](const QuietDescriptor& q) { return q.fd == p.fd; });
    if (p.revents != 0) {  // readable, or hung up
      if (it != quiet.end()) quiet.erase(it);
    } else if (it != quiet.end()) {
      it->since = now;
    } else {
      quiet.push_back(QuietDescriptor{p.fd, now});
    }
  }
}

// `for_room`: the wait of a poll that found a line's output held back (NotePollBlocked).
void IdleWait(bool for_room) {
  // The waiter's own copy of the descriptors, refreshed only when they change: an idle node
  // passes here once a tick, and an allocation each time would be most of its cost.
  thread_local std::vector<pollfd> fds;
  thread_local uint64_t fds_version = ~uint64_t{0};
  void (*hooks[static_cast<int>(IdleHookSlot::Count)])() = {};
  bool (*input_check)() = nullptr;
  {
    std::lock_guard lock(g_idle_mutex);
    std::copy(std::begin(g_idle.hooks), std::end(g_idle.hooks), hooks);
    input_check = g_idle.input_check;
    if (g_idle.in_hook) return;
    g_idle.in_hook = true;
  }
  for (auto* hook : hooks)
    if (hook) hook();
  int64_t wait = kMaxWaitMicros;
  {
    std::lock_guard lock(g_idle_mutex);
    g_idle.in_hook = false;
    // After the hooks, which flush the lines: a line they left held back is watched for room
    // now, and one they emptied is no longer.
    if (fds_version != g_idle.fds_version) {
      fds = g_idle.fds;
      fds_version = g_idle.fds_version;
    }
    if (for_room &&
        std::none_of(fds.begin(), fds.end(), [](const pollfd& p) { return p.events & POLLOUT; }))
      return;
    ++g_idle.waits;
    // After the hooks, which may note deadlines of their own.
    if (g_idle.wake_noted) {
      auto left =
          std::chrono::duration_cast<std::chrono::microseconds>(g_idle.wake_by - Steady::now());
      wait = std::clamp<int64_t>(left.count(), 0, kLongestWaitMicros);
      g_idle.wake_noted = false;
    } else {
      wait = std::min<int64_t>(kMaxWaitMicros, MicrosUntilNextTick());
    }
  }
  for (auto& p : fds) p.revents = 0;
  // After the hooks: they arm the wake-ups, so input that comes after this look ends the wait.
  if (input_check && input_check()) wait = 0;
  if (wait > 0) {
    // poll() takes milliseconds; round up so a short wait still yields the CPU.
    int ms = static_cast<int>((wait + 999) / 1000);
    const int ready = ::poll(fds.data(), fds.size(), ms);
    std::lock_guard lock(g_idle_mutex);
    g_idle.after_wait = kPollsAfterWait;
    if (ready >= 0) NotePollAnswersLocked(fds);
  }
  CheckTermination();
}

}  // namespace

void NotePollEmpty() {
  {
    std::lock_guard lock(g_idle_mutex);
    if (!EnabledLocked()) return;
    const int run = g_idle.run.load(std::memory_order_relaxed);
    if (run == 0) g_idle.run_start = Steady::now();
    if (run < kRunPolls) {
      g_idle.run.store(run + 1, std::memory_order_relaxed);
      return;
    }
    if (Steady::now() - g_idle.run_start < kRunTime) return;
    if (g_idle.after_wait > 0) {
      --g_idle.after_wait;
      return;
    }
  }
  IdleWait(false);
}

void NotePollActivity() {
  g_idle.run.store(0, std::memory_order_relaxed);
}

void NotePollOutput() {
  // Without the lock, as NotePollActivity: a run that had not begun stays so, one that had is
  // taken back to a few polls short of a wait (it keeps its start, so its time is already up).
  const int run = g_idle.run.load(std::memory_order_relaxed);
  if (run > kRunPolls - kPollsAfterOutput)
    g_idle.run.store(kRunPolls - kPollsAfterOutput, std::memory_order_relaxed);
}

void NotePollBlocked() {
  {
    std::lock_guard lock(g_idle_mutex);
    if (!EnabledLocked()) return;
  }
  IdleWait(true);
}

void NoteWakeWithin(int64_t micros) {
  const Steady::time_point at =
      Steady::now() + std::chrono::microseconds(std::max<int64_t>(micros, 0));
  std::lock_guard lock(g_idle_mutex);
  if (!g_idle.wake_noted || at < g_idle.wake_by) g_idle.wake_by = at;
  g_idle.wake_noted = true;
}

void NoteWakeTick(uint32_t tick) {
  int64_t micros = MicrosUntilTick(tick % kTicksPerDay);
  if (micros == 0) micros = MicrosUntilNextTick();
  NoteWakeWithin(micros);
}

void NoteReadDry(int fd) {
  const Steady::time_point now = Steady::now();
  std::lock_guard lock(g_idle_mutex);
  // A descriptor the waits watch is told of by their polls.
  for (const pollfd& p : g_idle.fds)
    if (p.fd == fd && (p.events & POLLIN)) return;
  for (QuietDescriptor& q : g_idle.quiet) {
    if (q.fd == fd) {
      q.since = now;
      return;
    }
  }
  g_idle.quiet.push_back(QuietDescriptor{fd, now});
}

bool MayBeReadable(int fd) {
  std::lock_guard lock(g_idle_mutex);
  if (!EnabledLocked()) return true;
  auto& quiet = g_idle.quiet;
  for (auto it = quiet.begin(); it != quiet.end(); ++it) {
    if (it->fd != fd) continue;
    if (Steady::now() - it->since < kQuietTime) return false;
    quiet.erase(it);
    return true;
  }
  return true;
}

uint64_t IdleWaitCount() {
  std::lock_guard lock(g_idle_mutex);
  return g_idle.waits;
}

void AddIdleDescriptor(int fd, bool want_write) {
  std::lock_guard lock(g_idle_mutex);
  short events = want_write ? POLLOUT : POLLIN;
  ++g_idle.fds_version;
  for (auto& p : g_idle.fds) {
    if (p.fd == fd) {
      p.events = events;
      return;
    }
  }
  g_idle.fds.push_back(pollfd{fd, events, 0});
}

void RemoveIdleDescriptor(int fd) {
  std::lock_guard lock(g_idle_mutex);
  ++g_idle.fds_version;
  auto& v = g_idle.fds;
  v.erase(std::remove_if(v.begin(), v.end(), [fd](const pollfd& p) { return p.fd == fd; }),
          v.end());
  // A number that is closed may come back for another file.
  auto& quiet = g_idle.quiet;
  quiet.erase(std::remove_if(quiet.begin(), quiet.end(),
                             [fd](const QuietDescriptor& q) { return q.fd == fd; }),
              quiet.end());
}

void SetIdleRule(bool on) {
  std::lock_guard lock(g_idle_mutex);
  g_idle.enabled = on ? 1 : 0;
  g_idle.run.store(0, std::memory_order_relaxed);
}

bool IdleRuleOn() {
  std::lock_guard lock(g_idle_mutex);
  return EnabledLocked();
}

void SetIdleHook(IdleHookSlot slot, void (*hook)()) {
  std::lock_guard lock(g_idle_mutex);
  g_idle.hooks[static_cast<int>(slot)] = hook;
}

void SetIdleInputCheck(bool (*pending)()) {
  std::lock_guard lock(g_idle_mutex);
  g_idle.input_check = pending;
}

}  // namespace platform

// The idle rule. The door polls, as a DOS program does; the platform notices a run of polls that
// found nothing (no key, no byte, no room change on the line) and then waits briefly on the host
// descriptors, waking at once when one of them is ready: what DOS multitaskers did for programs
// that never yield. An idle node costs almost no CPU and a byte is still seen within a
// millisecond or two.
#pragma once

#include <cstdint>

namespace platform {

// A poll that found nothing.
void NotePollEmpty();
// A poll that found something (a key, a byte, room on the line): the run of empty polls ends.
void NotePollActivity();
// A write handed to a line. It is no input, and an idle loop that answers its own timer with a
// few bytes (the clock on the caller's screen) goes back to sleep within a few polls; but while
// writes follow each other the run of empty polls never grows long enough for a wait.
void NotePollOutput();
// A poll that found nothing while a line's output is held back by the host (its descriptor is
// watched for room, AddIdleDescriptor with want_write): the wait begins at once, without a run
// of empty polls, and ends when the host takes output again, when input comes, or at the usual
// deadline. A writer that finds the line full has nothing to do until it drains, and retrying
// costs a system call each time. No wait begins when no descriptor is watched for room any
// more (the idle hooks' flush may have found it) or while the rule is off.
void NotePollBlocked();

// A loop that polls the clock says when it next has anything to do there: the tick count it waits
// for. An idle wait sleeps until the earliest tick noted since the last wait, instead of a single
// tick, but never longer than a second. A wait after which nothing was noted, or after a read of
// the plain tick count (which notes the next tick), keeps the one-tick wait; a tick already
// reached is taken as the next one, so a loop that keeps noting a past time only ever sleeps a
// tick.
void NoteWakeTick(uint32_t tick);
// The same in host microseconds from now, for the platform's own deferred work.
void NoteWakeWithin(int64_t micros);
// The idle waits begun so far (tests count them).
uint64_t IdleWaitCount();

// Descriptors whose readiness ends an idle wait (the keyboard, the lines). `want_write` waits for
// room to write instead of data to read.
void AddIdleDescriptor(int fd, bool want_write = false);
void RemoveIdleDescriptor(int fd);

// Whether a read of `fd` may find anything, so that a loop that asks for input at every pass
// reads only when there can be some. No, once a wait's poll found it quiet, until a later wait's
// poll finds it readable: whatever comes after a poll makes the next wait's poll return at once,
// so it is read no later than that. No, too, for a descriptor the waits do not watch (a regular
// file), once a read of it found nothing (NoteReadDry). Either way yes again a millisecond later
// when no wait has looked since (a loop too busy to wait), and always while the idle rule is off
// or before any wait or dry read. An idle node then reads its change notices only when they
// have something, and a busy one at most once a millisecond.
void NoteReadDry(int fd);
bool MayBeReadable(int fd);

// On by default; FLIPO_IDLE=0 turns it off (benchmarks compare both).
void SetIdleRule(bool on);
bool IdleRuleOn();

// Called during idle waits, for work that should happen while the program waits (drawing the
// console). One hook per slot.
enum class IdleHookSlot { Console = 0, Lines = 1, Hardware = 2, Watch = 3, Count = 4 };
void SetIdleHook(IdleHookSlot slot, void (*hook)());

// Asked after the hooks, just before a wait: while it says input is waiting to be read, no wait
// starts. Input an interrupt put in a ring is signalled once, to the wait that was running then;
// a poll of the keyboard or the clock that sleeps after it would leave the byte lying there a tick
// or more. Null for none.
void SetIdleInputCheck(bool (*pending)());

}  // namespace platform

#include "game/events.h"

#include <algorithm>
#include <deque>
#include <map>
#include <vector>

#include "door/output.h"
#include "door/program.h"
#include "door/text.h"
#include "game/players.h"
#include "game/presence.h"
#include "game/shared_file.h"
#include "platform/dos/file_watch.h"
#include "platform/dos/runtime.h"

namespace game {

using platform::DosFile;
using platform::FileHandle;
using platform::RangeLock;

namespace {

// Player n's mailbox lock: byte kEventGuard + n of PLAYERS.DAT, past every record.
constexpr uint32_t kEventGuard = shared::kGuardBase;
constexpr uint32_t kScanBlock = 128;
// Records read at once when a mailbox is taken out or looked through.
constexpr uint32_t kTakeBlock = 64;
constexpr int16_t kWarningColour = 12;
// The line allowance: a burst of kLineBurst lines, then one more every kTicksPerLine ticks.
constexpr int32_t kLineBurst = 3;
constexpr int32_t kTicksPerLine = 9;

constexpr int kKindAt = 0;
constexpr int kFirstArgumentAt = 1;
constexpr int kSecondArgumentAt = 2;
constexpr int kTagAt = 3;
constexpr int kTextAt = 7;
static_assert(kTextAt + kEventTextCapacity + 1 == kEventRecordSize);

// The player record field the mailbox code reads straight from the file's bytes.
constexpr int kPlayingAt = 62;

uint32_t g_probes = 0;
// Events this node has taken out of its players' files and not yet handed on, oldest first.
std::map<uint16_t, std::deque<NodeEvent>> g_taken;
// The line allowance in ticks of credit, and the tick it was last counted at (-1: never).
int32_t g_line_credit = kLineBurst * kTicksPerLine;
int32_t g_line_counted_at = -1;

void WriteToCaller(int16_t colour, std::string_view text) {
  if (colour != kColourInForce) door::SetRemoteColor(colour, 0);
  door::SendLine(text);
}
EventLineWriter g_writer = WriteToCaller;

NodeEvent NoEvent() {
  NodeEvent none;
  none.EventTag = kNoEventTag;
  return none;
}

void LockMailbox(RangeLock& guard, FileHandle players, uint16_t index) {
  shared::LockRange(guard, players, kEventGuard + index, 1);
}

bool IsListChange(uint8_t kind) {
  return kind == kPlayersChangedEvent || kind == kRoomsChangedEvent;
}

// Whether a mailbox that holds `held` events keeps one more of `kind`; `kind_waiting` says
// whether an event of that kind is among them. Under the bound, everything; past it, game notices
// always, a list change only when none of its kind waits (it would say nothing new), and no line.
bool KeptPastBound(uint32_t held, uint8_t kind, bool kind_waiting) {
  if (held < kMailboxBound || kind == kRoomNoticeEvent) return true;
  return IsListChange(kind) && !kind_waiting;
}

// Whether any of the first `count` records of the open event file is of `kind`.
bool KindWaiting(FileHandle file, uint32_t count, uint8_t kind) {
  std::vector<uint8_t> block(kTakeBlock * kEventRecordSize);
  for (uint32_t first = 0; first < count; first += kTakeBlock) {
    uint32_t n = std::min(kTakeBlock, count - first);
    if (!shared::ReadAt(file, first * kEventRecordSize, block.data(), n * kEventRecordSize)) {
      platform::RunError(platform::kReadPastEnd);
    }
    for (uint32_t k = 0; k < n; ++k) {
      if (block[k * kEventRecordSize + kKindAt] == kind) return true;
    }
  }
  return false;
}

// Appends one record to player `index`'s file. `players` is an open PLAYERS.DAT, whose guard
// byte for the player is taken for the whole append. Whether he is still inside the game is
// decided again under the guard: a node that lets its caller go clears his flag, then empties
// his mailbox under the same guard, so no event can land after it.
void AppendEvent(FileHandle players, uint16_t index, const EventBytes& bytes) {
  RangeLock guard;
  LockMailbox(guard, players, index);
  PlayerBytes record;
  if (!shared::ReadAt(players, static_cast<uint32_t>(index) * kPlayerRecordSize, record.data(),
                      record.size()) ||
      !PresentPlayer(players, index, record.data())) {
    return;
  }
  // A mailbox is usually empty, so its file usually does not exist: create first, and open only
  // when it is there, which saves the second case-blind name lookup that a missing name costs.
  DosFile file;
  std::string name = EventFileName(index);
  for (int attempt = 1;; ++attempt) {
    uint16_t err = platform::DosCreateNew(name, 0, *file.out());
    if (err != platform::kDosFileExists) {
      platform::CheckIo(err);
      break;
    }
    if (shared::OpenShared(name, file)) break;
    // "Exists" and then gone, while the owner's node is locked out: this machine still had the
    // name of a mailbox that another machine's owner node has deleted, and has looked again.
    if (attempt == 3) platform::RunError(platform::kDosFileNotFound);
  }
  uint32_t held = shared::WholeRecords(file.get(), kEventRecordSize);
  uint8_t kind = bytes[kKindAt];
  if (held >= kMailboxBound &&
      !KeptPastBound(held, kind, IsListChange(kind) && KindWaiting(file.get(), held, kind))) {
    return;
  }
  // After the last whole record: a record cut off by a crash is written over, not followed.
  uint32_t end = held * kEventRecordSize;
  shared::SeekTo(file.get(), end);
  size_t done = 0;
  platform::CheckIo(platform::DosWrite(file.get(), bytes.data(), bytes.size(), done));
  if (done != bytes.size()) {
    // Full disk: take the part record back out, so the records already there stay readable.
    shared::SeekTo(file.get(), end);
    (void)platform::DosTruncateHere(file.get());  // the disk-full error follows either way
    platform::RunError(platform::kDiskFull);
  }
}

// Whether player `index`'s mailbox file is there. The poll asks this every second for as long
// as the caller stays, so it must not take a game folder that cannot be reached for an empty
// mailbox: only "no such file" means no mail, anything else is a runtime error.
bool MailboxWaiting(uint16_t index) {
  DosFile file;
  uint16_t err = platform::DosOpen(EventFileName(index), platform::kOpenReadShared, *file.out());
  if (err == platform::kDosFileNotFound || err == platform::kDosPathNotFound) return false;
  platform::CheckIo(err);
  return true;
}

void DeleteMailbox(const std::string& name) {
  uint16_t err = platform::DosDelete(name);
  if (err != platform::kDosFileNotFound) platform::CheckIo(err);
}

}  // namespace

EventBytes EncodeEvent(const NodeEvent& event) {
  EventBytes b{};
  b[kKindAt] = event.EventKind;
  b[kFirstArgumentAt] = event.FirstArgument;
  b[kSecondArgumentAt] = event.SecondArgument;
  shared::PutU32(&b[kTagAt], static_cast<uint32_t>(event.EventTag));
  shared::PutCounted(&b[kTextAt], kEventTextCapacity, event.EventText);
  return b;
}

NodeEvent DecodeEvent(const uint8_t* b) {
  NodeEvent event;
  event.EventKind = b[kKindAt];
  event.FirstArgument = b[kFirstArgumentAt];
  event.SecondArgument = b[kSecondArgumentAt];
  event.EventTag = static_cast<int32_t>(shared::GetU32(&b[kTagAt]));
  event.EventText = shared::GetCounted(&b[kTextAt], kEventTextCapacity);
  return event;
}

std::string EventFileName(uint16_t index) {
  return door::WordText(index) + ".EVT";
}

void PostEvent(uint16_t target, uint8_t kind, uint8_t arg1, uint8_t arg2, int32_t tag,
               std::string_view text) {
  DosFile players;
  if (!shared::OpenShared(kPlayersFile, players)) return;
  PlayerBytes record;
  if (!shared::ReadAt(players.get(), static_cast<uint32_t>(target) * kPlayerRecordSize,
                      record.data(), record.size())) {
    return;
  }
  if (!PresentPlayer(players.get(), target, record.data())) return;
  NodeEvent event{kind, arg1, arg2, tag, std::string(text.substr(0, kEventTextCapacity))};
  AppendEvent(players.get(), target, EncodeEvent(event));
}

void BroadcastEvent(uint8_t kind, uint8_t arg1, uint8_t arg2, std::string_view text) {
  DosFile players;
  if (!shared::OpenShared(kPlayersFile, players)) return;
  NodeEvent event{kind, arg1, arg2, 0, std::string(text.substr(0, kEventTextCapacity))};
  uint32_t count =
      std::min<uint32_t>(shared::WholeRecords(players.get(), kPlayerRecordSize), 0x10000);
  std::vector<uint8_t> block(kScanBlock * kPlayerRecordSize);
  for (uint32_t first = 0; first < count; first += kScanBlock) {
    uint32_t n = std::min(kScanBlock, count - first);
    if (!shared::ReadAt(players.get(), first * kPlayerRecordSize, block.data(),
                        n * kPlayerRecordSize)) {
      return;
    }
    for (uint32_t k = 0; k < n; ++k) {
      const uint8_t* record = block.data() + k * kPlayerRecordSize;
      uint16_t index = static_cast<uint16_t>(first + k);
      if (record[kPlayingAt] != 0 || !PresentPlayer(players.get(), index, record)) continue;
      event.EventTag = index;
      AppendEvent(players.get(), index, EncodeEvent(event));
    }
  }
}

namespace {
// Takes every whole record of player `index`'s file into `queue` and deletes the file, all
// under his guard. What lies past the bound is kept as a post would have kept it, so that a
// file an earlier version let grow costs no more memory than a bounded one.
void TakeMailbox(uint16_t index, std::deque<NodeEvent>& queue) {
  std::string name = EventFileName(index);
  // Without PLAYERS.DAT nobody can post (a post first reads the receiver's record), so there is
  // nobody to lock out.
  DosFile players;
  RangeLock guard;
  if (shared::OpenShared(kPlayersFile, players)) LockMailbox(guard, players.get(), index);

  DosFile file;
  if (!shared::OpenShared(name, file)) return;
  uint32_t count = shared::WholeRecords(file.get(), kEventRecordSize);
  std::vector<uint8_t> block(kTakeBlock * kEventRecordSize);
  uint32_t kept = 0;
  bool change_waiting[2] = {false, false};
  for (uint32_t first = 0; first < count; first += kTakeBlock) {
    uint32_t n = std::min(kTakeBlock, count - first);
    if (!shared::ReadAt(file.get(), first * kEventRecordSize, block.data(), n * kEventRecordSize)) {
      platform::RunError(platform::kReadPastEnd);
    }
    for (uint32_t k = 0; k < n; ++k) {
      const uint8_t* record = block.data() + k * kEventRecordSize;
      uint8_t kind = record[kKindAt];
      bool* waiting = IsListChange(kind) ? &change_waiting[kind - kPlayersChangedEvent] : nullptr;
      if (!KeptPastBound(kept, kind, waiting != nullptr && *waiting)) continue;
      if (waiting != nullptr) *waiting = true;
      queue.push_back(DecodeEvent(record));
      ++kept;
    }
  }
  file.Close();
  DeleteMailbox(name);
}
}  // namespace

NodeEvent TakeEvent(uint16_t index) {
  std::deque<NodeEvent>& queue = g_taken[index];
  if (queue.empty()) TakeMailbox(index, queue);
  if (queue.empty()) {
    g_taken.erase(index);
    return NoEvent();
  }
  NodeEvent event = std::move(queue.front());
  queue.pop_front();
  return event;
}

void EmptyMailbox(uint16_t index) {
  g_taken.erase(index);
  DosFile players;
  RangeLock guard;
  if (shared::OpenShared(kPlayersFile, players)) LockMailbox(guard, players.get(), index);
  DeleteMailbox(EventFileName(index));
}

bool LineAllowed() {
  const int32_t now = door::CurrentTick();
  const int32_t full = kLineBurst * kTicksPerLine;
  if (g_line_counted_at >= 0) {
    // The tick count starts again at midnight.
    int32_t elapsed = now - g_line_counted_at;
    if (elapsed < 0) elapsed += door::kTicksPerDay;
    g_line_credit = elapsed >= full ? full : std::min(full, g_line_credit + elapsed);
  }
  g_line_counted_at = now;
  if (g_line_credit < kTicksPerLine) return false;
  g_line_credit -= kTicksPerLine;
  return true;
}

void TellCaller(std::string_view text) {
  g_writer(kWarningColour, text);
}

void ResetEventsForTesting() {
  g_taken.clear();
  g_line_credit = kLineBurst * kTicksPerLine;
  g_line_counted_at = -1;
}

int16_t EventColour(int32_t tag) {
  int32_t c = tag;
  if (c > 15) c = (c - 1) % 15 + 1;
  if (c == 0) c = 15;
  return static_cast<int16_t>(c);
}

std::string ShownEventText(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (char ch : text) {
    auto byte = static_cast<uint8_t>(ch);
    if (byte < 0x20 || byte == 0x7F) continue;
    shown.push_back(ch);
  }
  return shown;
}

void SetEventLineWriter(EventLineWriter writer) {
  g_writer = writer ? writer : WriteToCaller;
}

void ProcessEvents() {
  PlayerRecord me = LoadCurrentPlayer();
  for (NodeEvent event = TakeEvent(me.RecordIndex); event.EventTag != kNoEventTag;
       event = TakeEvent(me.RecordIndex)) {
    if (me.Playing == 0) {
      switch (event.EventKind) {
        case kLobbyLineEvent:
          g_writer(EventColour(event.EventTag), ShownEventText(event.EventText));
          break;
        case kPlayersChangedEvent:
          PlayersChanged = true;
          break;
        case kRoomsChangedEvent:
          RoomsChanged = true;
          break;
        default:
          break;
      }
    } else if (me.Playing == 1) {
      switch (event.EventKind) {
        case kChatLineEvent:
          g_writer(EventColour(event.EventTag), ShownEventText(event.EventText));
          break;
        case kRoomNoticeEvent:
          RoomChanged = true;
          if (event.FirstArgument >= 1 && event.FirstArgument <= 3) {
            LastGameOver = GameOverNotice{event.EventTag, event.FirstArgument};
          }
          g_writer(kColourInForce, ShownEventText(event.EventText));
          break;
        default:
          break;
      }
    }
  }
  EventsSeen = true;
}

namespace {

// The caller's mailbox as watched for writes of other nodes on this machine: the player it
// watches, and the watch (-1 none to be had).
struct MailboxWatch {
  int32_t player = -1;  // none yet
  unsigned generation = 0;
  int watch = -1;
};
MailboxWatch g_mailbox_watch;

// Whether another node wrote to the caller's mailbox since the last look: the poll then looks at
// once instead of at its second.
bool MailboxChanged() {
  const int32_t player = LoadCurrentPlayer().RecordIndex;
  const unsigned generation = platform::FileWatchGeneration();
  if (player != g_mailbox_watch.player || generation != g_mailbox_watch.generation) {
    if (generation == g_mailbox_watch.generation) platform::StopWatching(g_mailbox_watch.watch);
    g_mailbox_watch.player = player;
    g_mailbox_watch.generation = generation;
    g_mailbox_watch.watch =
        player >= 0 ? platform::WatchFile(EventFileName(static_cast<uint16_t>(player))) : -1;
  }
  return platform::FileChanged(g_mailbox_watch.watch);
}

}  // namespace

void PollEvents() {
  // Asked every time, so the watch begins at the first poll and its notices never pile up.
  const bool changed = MailboxChanged();
  if (!door::TimerExpired(EventPollTimer) && !changed) return;
  // On the caller's clock: the look and the clock's next second share one wake-up.
  door::StartTimerWithClock(EventPollTimer, 1, door::TimeLeftTimer);
  ++g_probes;
  uint16_t me = LoadCurrentPlayer().RecordIndex;
  // Events taken already and not handed on wait in this node's queue, not in the file.
  if (g_taken.count(me) != 0 || MailboxWaiting(me)) ProcessEvents();
}

uint32_t EventFileProbes() {
  return g_probes;
}

}  // namespace game

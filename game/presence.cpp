#include "game/presence.h"

#include <algorithm>
#include <vector>

#include "door/program.h"
#include "game/events.h"
#include "game/players.h"
#include "game/rooms.h"
#include "game/shared_file.h"
#include "platform/dos/runtime.h"

namespace game {

using platform::DosFile;
using platform::RangeLock;

namespace {

constexpr uint32_t kScanBlock = 128;

// Record fields read and written straight in the file's bytes.
constexpr int kPlayingAt = 62;
constexpr int kOnlineAt = 65;

// The handle the presence lock lives on, open for as long as it is held.
DosFile g_presence_file;
RangeLock g_presence_lock;
uint16_t g_presence_index = 0;

}  // namespace

void HoldPresence(uint16_t index) {
  if (g_presence_lock.held() && g_presence_index == index) return;
  DropPresence();
  shared::OpenOrCreate(kPlayersFile, g_presence_file);
  shared::LockRange(g_presence_lock, g_presence_file.get(), kPresenceGuard + index, 1);
  g_presence_index = index;
}

void DropPresence() {
  g_presence_lock.Release();
  g_presence_file.Close();
}

bool HoldingPresence() {
  return g_presence_lock.held();
}

bool PresenceHeld(platform::FileHandle players, uint16_t index) {
  // DOS can only ask by trying: a probe that gets the byte lets go of it at once. Two probes that
  // meet take each other for a holder, which errs on the side of "present".
  RangeLock probe;
  uint16_t err = probe.TryLock(players, kPresenceGuard + index, 1);
  if (err == platform::kDosLockViolation) return true;
  // A probe the file system could not answer says nothing about the player: taking him for
  // gone would clear a live caller's flags.
  platform::CheckIo(err);
  return false;
}

bool PresentPlayer(platform::FileHandle players, uint16_t index, const uint8_t* record) {
  return record[kOnlineAt] != 0 && PresenceHeld(players, index);
}

bool ClearGhost(platform::FileHandle players, uint16_t index) {
  uint32_t at = static_cast<uint32_t>(index) * kPlayerRecordSize;
  RangeLock lock;
  shared::LockRange(lock, players, at, kPlayerRecordSize);
  PlayerBytes record;
  if (!shared::ReadAt(players, at, record.data(), record.size())) return false;
  if (record[kOnlineAt] == 0 || PresenceHeld(players, index)) return false;
  // Only the two flags: the rest of the record is its owner's, the win count anybody's.
  uint8_t zero = 0;
  shared::WriteAt(players, at + kPlayingAt, &zero, 1);
  shared::WriteAt(players, at + kOnlineAt, &zero, 1);
  return true;
}

int32_t CountPresentPlayers() {
  DosFile players;
  if (!shared::OpenShared(kPlayersFile, players)) return 0;
  uint32_t count =
      std::min<uint32_t>(shared::WholeRecords(players.get(), kPlayerRecordSize), 0x10000);
  std::vector<uint8_t> block(kScanBlock * kPlayerRecordSize);
  int32_t present = 0;
  for (uint32_t first = 0; first < count; first += kScanBlock) {
    uint32_t n = std::min(kScanBlock, count - first);
    if (!shared::ReadAt(players.get(), first * kPlayerRecordSize, block.data(),
                        n * kPlayerRecordSize)) {
      break;
    }
    for (uint32_t k = 0; k < n; ++k) {
      const uint8_t* record = block.data() + k * kPlayerRecordSize;
      if (record[kOnlineAt] == 0) continue;
      auto index = static_cast<uint16_t>(first + k);
      if (PresenceHeld(players.get(), index)) {
        ++present;
      } else {
        ClearGhost(players.get(), index);
      }
    }
  }
  return present;
}

void LeaveGame() {
  AbandonRoomSetup();
  if (!HoldingPresence()) return;
  // Let go even when the save fails: a flag left behind without its holder is a ghost that the
  // next reader clears.
  struct Release {
    ~Release() { DropPresence(); }
  } release;
  if (door::CurrentPlayer != nullptr) {
    PlayerRecord me = LoadCurrentPlayer();
    me.Online = 0;
    me.Playing = 0;
    StoreCurrentPlayer(me);
    SaveCurrentPlayer();
  }
  DropPresence();
  // Nothing can be posted to him any more (a post decides under the mailbox guard): what is
  // still in his mailbox was meant for this visit.
  if (door::CurrentPlayer != nullptr) EmptyMailbox(LoadCurrentPlayer().RecordIndex);
  // The others recount: one player fewer.
  BroadcastEvent(kPlayersChangedEvent, 0, 0, "0");
}

}  // namespace game

#include "platform/dos/file_watch.h"

#include <strings.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dos/dos_files.h"
#include "platform/dos/idle.h"

namespace platform {
namespace {

// Not IN_CLOSE_WRITE: every node opens the shared files for writing even to read them, and each
// onlooker's look would then wake all the others, who would look in turn, without end. A write
// is IN_MODIFY when it happens.
constexpr uint32_t kFolderEvents = IN_CREATE | IN_MODIFY | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE;

struct Watch {
  int wd = -1;       // the folder's watch descriptor
  std::string name;  // the file's name in that folder, matched without regard to case
  bool changed = false;
  bool active = false;
};

unsigned g_generation = 0;

struct WatchState {
  int fd = -1;
  int enabled = -1;  // -1 unknown yet
  std::vector<Watch> watches;
};
WatchState g_watch;
std::mutex g_watch_mutex;

bool EnabledLocked() {
  if (g_watch.enabled < 0) {
    const char* env = std::getenv("FLIPO_WATCH");
    g_watch.enabled = (env && std::strcmp(env, "0") == 0) ? 0 : 1;
  }
  return g_watch.enabled == 1;
}

// Reads every notice waiting and marks the watches they name. Never blocks.
// Only when the idle rule's poll has seen the descriptor readable since it was last read dry: the
// screens ask for their files' changes at every pass of their loops.
void DrainLocked() {
  if (g_watch.fd < 0 || !MayBeReadable(g_watch.fd)) return;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    ssize_t n = ::read(g_watch.fd, buffer, sizeof buffer);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) NoteReadDry(g_watch.fd);
      return;
    }
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      const bool overflow = (e->mask & IN_Q_OVERFLOW) != 0;
      for (Watch& w : g_watch.watches) {
        if (!w.active) continue;
        // Lost notices: every watch may have missed its file's.
        if (overflow || (e->wd == w.wd && e->len > 0 && strcasecmp(e->name, w.name.c_str()) == 0)) {
          w.changed = true;
        }
      }
    }
  }
}

// The idle rule's hook: notices read before each wait, so the descriptor is readable during the
// wait only for what came after.
void DrainHook() {
  std::lock_guard lock(g_watch_mutex);
  DrainLocked();
}

}  // namespace

int WatchFile(std::string_view dos_path) {
  std::string host;
  if (ResolveDosPath(dos_path, host, true) != 0) return -1;
  const size_t slash = host.find_last_of('/');
  if (slash == std::string::npos || slash + 1 >= host.size()) return -1;
  const std::string folder = slash == 0 ? "/" : host.substr(0, slash);
  std::lock_guard lock(g_watch_mutex);
  if (!EnabledLocked()) return -1;
  if (g_watch.fd < 0) {
    g_watch.fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (g_watch.fd < 0) return -1;
    AddIdleDescriptor(g_watch.fd);
    SetIdleHook(IdleHookSlot::Watch, DrainHook);
  }
  const int wd = ::inotify_add_watch(g_watch.fd, folder.c_str(), kFolderEvents);
  if (wd < 0) return -1;
  g_watch.watches.push_back(Watch{wd, host.substr(slash + 1), false, true});
  return static_cast<int>(g_watch.watches.size() - 1);
}

bool FileChanged(int watch) {
  std::lock_guard lock(g_watch_mutex);
  if (watch < 0 || watch >= static_cast<int>(g_watch.watches.size())) return false;
  DrainLocked();
  Watch& w = g_watch.watches[static_cast<size_t>(watch)];
  const bool changed = w.active && w.changed;
  w.changed = false;
  return changed;
}

void StopWatching(int watch) {
  std::lock_guard lock(g_watch_mutex);
  if (watch < 0 || watch >= static_cast<int>(g_watch.watches.size())) return;
  g_watch.watches[static_cast<size_t>(watch)].active = false;
  // The folder's watch descriptor stays: another watch may share it, and one spare is cheap.
}

void ResetFileWatches() {
  std::lock_guard lock(g_watch_mutex);
  if (g_watch.fd >= 0) {
    SetIdleHook(IdleHookSlot::Watch, nullptr);
    RemoveIdleDescriptor(g_watch.fd);
    ::close(g_watch.fd);
  }
  g_watch = WatchState{};
  ++g_generation;
}

unsigned FileWatchGeneration() {
  std::lock_guard lock(g_watch_mutex);
  return g_generation;
}

}  // namespace platform

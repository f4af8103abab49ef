// Notice of changes to files, for the screens that poll a shared file once a second: a write by
// another node on this machine ends the idle wait at once and the next poll looks at the file
// without waiting for its second. Notices cross no machines (a network or FUSE folder tells this
// machine only of its own writes), so the timed poll always stays; this only makes it early.
#pragma once

#include <string_view>

namespace platform {

// Watches the file at `dos_path` (its folder must exist; the file need not): its creation, a
// write, a rename onto it or its deletion by any process on this machine ends an idle wait and
// is kept for FileChanged. Answers a watch number, or -1 where no notice is to be had
// (FLIPO_WATCH=0, no notification service, the folder missing).
int WatchFile(std::string_view dos_path);
// Whether the watched file changed since the last call for it, or since WatchFile. False for -1.
bool FileChanged(int watch);
// Ends one watch; the number is not reused.
void StopWatching(int watch);
// Ends every watch and forgets FLIPO_WATCH (tests).
void ResetFileWatches();
// Changes at each ResetFileWatches: a holder of a watch number made before it watches again.
unsigned FileWatchGeneration();

}  // namespace platform

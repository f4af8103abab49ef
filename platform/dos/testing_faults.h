// Fault injection for tests of the code above the platform: a disk that fills, a file that cannot
// be opened or read. Off unless a test turns it on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::testing {

// From now on, file writes may store `bytes` more bytes in all; past that they store fewer than
// asked, as on a full disk. A negative value turns the limit off.
void SetWriteBudget(int64_t bytes);
// From the `n`-th file write from now (counting starts afresh; 0 turns it off), the disk is
// full: bytes that overwrite what a file holds still go in (they need no new room), but of what
// that write adds past the file's end only half is stored, and with `stays_full` no later write
// adds anything, else the writes after it store all again. WritesCounted tells a test sweeping
// n = 1, 2, 3, ... when an operation ran whole without reaching the n-th.
void FailWriteAt(int64_t n, bool stays_full = true);
int64_t WritesCounted();
// Opens of this host path fail with "access denied" (empty: none).
void SetOpenDeniedPath(const std::string& host_path);
// Reads of this host path fail with a device read fault (empty: none).
void SetReadFailPath(const std::string& host_path);
// The next call of the file services that looks up a handle faults (SIGSEGV) while it holds the
// lock of their table of open files, as a bad pointer there would.
void SetFaultInFileTable();
void ClearFileFaults();

// Used by the file services.
size_t TakeWriteBudget(size_t wanted);
bool WriteFaultArmed();
// `in_place`: how many of the `wanted` bytes overwrite bytes the file already holds.
size_t TakeWriteFault(size_t wanted, size_t in_place);
bool OpenDenied(const std::string& host_path);
bool ReadFails(const std::string& host_path);
bool PathFaultsSet();
bool TakeFaultInFileTable();

}  // namespace platform::testing

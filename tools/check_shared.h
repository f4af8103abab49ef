// flipo-setup check-shared: tests that a game directory shared between machines gives the door
// what it needs: byte-range locks taken on one machine seen on the other, what one machine wrote
// under a lock read by the other once it holds the lock, exclusive creation that only one machine
// wins, and a file deleted on one machine gone on the other.
//
// Run it on two machines at the same time, each on its own mount of the same folder; or, from
// one machine with two mounts of that folder, give the second with --other. The two sides meet
// through a work folder CHKSHARE in the folder, which the check removes when it ends.
#pragma once

#include <ostream>
#include <string>

namespace tools {

struct SharedCheckOptions {
  std::string folder;        // the shared folder, as this machine mounts it
  std::string other_folder;  // the same folder through a second mount; empty: one side only
  int wait_seconds = 120;    // how long to wait for the other machine to start its side
};

// Runs the check and reports each finding on `out`; answers 0 when every finding is sound, 1
// when one is not (or the other side never came), 2 for a folder that cannot be used.
int CheckShared(const SharedCheckOptions& options, std::ostream& out);

}  // namespace tools

// Failure paths swept, not sampled: an operation is run again and again with its first, second,
// third, ... allocation failing (or, separately, its disk filling at its first, second, third,
// ... write) until a run no longer reaches the fault, that is until it ran whole. Each run's
// result and files are checked by the test; a fault that only the middle of an operation meets
// (the third table, the second write) is met this way.
//
//   for (flipo_test::FaultSweep sweep(flipo_test::Fault::Allocation); sweep.Next();) {
//     ...lay out the files...
//     sweep.Arm();
//     ...the operation...
//     bool failed = sweep.Disarm();   // true when the fault was met
//     ...check the documented result for `failed`...
//   }
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/dos/testing_faults.h"
#include "support/heap.h"

namespace flipo_test {

enum class Fault {
  Allocation,   // the N-th allocation fails
  DiskFull,     // the N-th write stores half its bytes and the disk stays full
  OneBadWrite,  // the N-th write stores half its bytes; the writes after it succeed
};

inline const char* FaultName(Fault fault) {
  switch (fault) {
    case Fault::Allocation:
      return "allocation";
    case Fault::DiskFull:
      return "write (disk stays full)";
    case Fault::OneBadWrite:
      return "write (one short)";
  }
  return "?";
}

class FaultSweep {
 public:
  explicit FaultSweep(Fault fault, int limit = 20000) : fault_(fault), limit_(limit) {}
  FaultSweep(const FaultSweep&) = delete;
  FaultSweep& operator=(const FaultSweep&) = delete;
  ~FaultSweep() { Off(); }

  // The next N; false once the previous run ran whole (or the limit is passed, which fails).
  bool Next() {
    if (n_ > 0 && !met_) return false;
    if (n_ >= limit_) {
      ADD_FAILURE() << "still failing at " << FaultName(fault_) << " " << n_;
      return false;
    }
    ++n_;
    met_ = false;
    trace_.emplace(__FILE__, __LINE__,
                   std::string("failing ") + FaultName(fault_) + " " + std::to_string(n_));
    return true;
  }
  void Arm() {
    if (fault_ == Fault::Allocation) {
      support::FailAllocationAt(n_);
    } else {
      platform::testing::FailWriteAt(n_, fault_ == Fault::DiskFull);
    }
  }
  // Turns the fault off; true when the run met it.
  bool Disarm() {
    met_ = fault_ == Fault::Allocation ? support::AllocationsCounted() >= n_
                                       : platform::testing::WritesCounted() >= n_;
    Off();
    return met_;
  }
  int n() const { return n_; }
  // How many runs met the fault (after the loop: the operation's count of allocations or writes).
  int runs_failed() const { return met_ ? n_ : n_ - 1; }

 private:
  void Off() {
    support::FailAllocationAt(0);
    platform::testing::FailWriteAt(0);
  }
  Fault fault_;
  int limit_;
  int n_ = 0;
  bool met_ = false;
  std::optional<::testing::ScopedTrace> trace_;
};

}  // namespace flipo_test

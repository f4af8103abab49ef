#include "platform/dos/testing_faults.h"

#include <atomic>
#include <mutex>

namespace platform::testing {
namespace {
std::atomic<int64_t> g_write_budget{-1};
std::atomic<bool> g_paths_set{false};
std::atomic<bool> g_fault_in_table{false};
std::atomic<int64_t> g_fail_write_at{0};
std::atomic<bool> g_stays_full{true};
std::atomic<int64_t> g_writes{0};
std::mutex g_mutex;
std::string g_open_denied;
std::string g_read_fails;

void UpdatePathsSet() {
  g_paths_set = !g_open_denied.empty() || !g_read_fails.empty();
}
}  // namespace

void SetWriteBudget(int64_t bytes) {
  g_write_budget = bytes < 0 ? -1 : bytes;
}

void SetOpenDeniedPath(const std::string& host_path) {
  std::lock_guard lock(g_mutex);
  g_open_denied = host_path;
  UpdatePathsSet();
}

void SetReadFailPath(const std::string& host_path) {
  std::lock_guard lock(g_mutex);
  g_read_fails = host_path;
  UpdatePathsSet();
}

void FailWriteAt(int64_t n, bool stays_full) {
  g_writes = 0;
  g_stays_full = stays_full;
  g_fail_write_at = n < 0 ? 0 : n;
}

int64_t WritesCounted() {
  return g_writes.load();
}

bool WriteFaultArmed() {
  return g_fail_write_at.load(std::memory_order_relaxed) != 0;
}

size_t TakeWriteFault(size_t wanted, size_t in_place) {
  int64_t counted = g_writes.fetch_add(1, std::memory_order_relaxed) + 1;
  int64_t at = g_fail_write_at.load(std::memory_order_relaxed);
  in_place = in_place < wanted ? in_place : wanted;
  if (at == 0 || counted < at) return wanted;
  if (counted == at) return in_place + (wanted - in_place) / 2;
  return g_stays_full ? in_place : wanted;
}

void SetFaultInFileTable() {
  g_fault_in_table = true;
}
bool TakeFaultInFileTable() {
  return g_fault_in_table.load(std::memory_order_relaxed) && g_fault_in_table.exchange(false);
}

void ClearFileFaults() {
  g_fault_in_table = false;
  g_fail_write_at = 0;
  SetWriteBudget(-1);
  SetOpenDeniedPath("");
  SetReadFailPath("");
}

size_t TakeWriteBudget(size_t wanted) {
  int64_t budget = g_write_budget.load();
  while (budget >= 0) {
    int64_t give = static_cast<int64_t>(wanted) < budget ? static_cast<int64_t>(wanted) : budget;
    if (g_write_budget.compare_exchange_weak(budget, budget - give))
      return static_cast<size_t>(give);
  }
  return wanted;
}

bool OpenDenied(const std::string& host_path) {
  if (!g_paths_set) return false;
  std::lock_guard lock(g_mutex);
  return !g_open_denied.empty() && host_path == g_open_denied;
}

bool PathFaultsSet() {
  return g_paths_set;
}

bool ReadFails(const std::string& host_path) {
  if (!g_paths_set) return false;
  std::lock_guard lock(g_mutex);
  return !g_read_fails.empty() && host_path == g_read_fails;
}

}  // namespace platform::testing

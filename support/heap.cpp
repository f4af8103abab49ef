#include "support/heap.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace support {
namespace {
std::atomic<int> g_fail_next{0};
std::atomic<int> g_fail_at{0};
std::atomic<int> g_counted{0};
std::atomic<int> g_held{0};

bool ShouldFail() {
  if (AllocationFailsNow()) return true;
  int n = g_fail_next.load();
  while (n > 0) {
    if (g_fail_next.compare_exchange_weak(n, n - 1)) return true;
  }
  return false;
}
}  // namespace

void FailNextAllocations(int count) {
  g_fail_next = count;
}

void FailAllocationAt(int n) {
  g_counted = 0;
  g_fail_at = n;
}

int AllocationsCounted() {
  return g_counted.load();
}

bool AllocationFailsNow() {
  int at = g_fail_at.load(std::memory_order_relaxed);
  if (at == 0) return false;
  return g_counted.fetch_add(1, std::memory_order_relaxed) + 1 == at;
}
int BlocksHeld() {
  return g_held.load();
}

bool TryAllocate(void*& block, uint16_t size) {
  block = nullptr;
  if (ShouldFail()) return false;
  // A request of 0 bytes still gets a block of its own, as the runtime's allocator did.
  block = std::malloc(size == 0 ? 1 : size);
  if (block) g_held.fetch_add(1, std::memory_order_relaxed);
  return block != nullptr;
}

void ReleaseBlock(void*& block, uint16_t) {
  if (block) {
    std::free(block);
    g_held.fetch_sub(1, std::memory_order_relaxed);
  }
  block = nullptr;
}

bool HeapBlock::AllocateZeroed(uint16_t size) {
  Release();
  if (!TryAllocate(block_, size)) return false;
  size_ = size;
  std::memset(block_, 0, size);
  return true;
}

void HeapBlock::Release() {
  ReleaseBlock(block_, size_);
  size_ = 0;
}

uint8_t* HeapString(std::string_view s) {
  if (s.size() > 255) s = s.substr(0, 255);
  void* block;
  if (!TryAllocate(block, static_cast<uint16_t>(s.size() + 1))) return nullptr;
  auto* p = static_cast<uint8_t*>(block);
  p[0] = static_cast<uint8_t>(s.size());
  if (!s.empty()) std::memcpy(p + 1, s.data(), s.size());
  return p;
}

void FreeHeapString(uint8_t*& block) {
  void* raw = block;
  ReleaseBlock(raw, block ? static_cast<uint16_t>(block[0] + 1) : 0);
  block = nullptr;
}

std::string HeapStringText(const uint8_t* block) {
  if (!block) return {};
  return std::string(reinterpret_cast<const char*>(block + 1), block[0]);
}

}  // namespace support

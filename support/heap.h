// Heap allocation that reports failure instead of ending the program. Sizes are 16-bit, as the
// blocks of the door's own records and buffers are.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace support {

// Allocates `size` bytes; false (and `block` null) when no block could be had.
[[nodiscard]] bool TryAllocate(void*& block, uint16_t size);
// Frees a block from TryAllocate when `block` is not null, then sets it to null.
void ReleaseBlock(void*& block, uint16_t size);

template <typename T>
[[nodiscard]] bool TryAllocate(T*& block, uint16_t size) {
  void* raw = nullptr;
  bool ok = TryAllocate(raw, size);
  block = static_cast<T*>(raw);
  return ok;
}
template <typename T>
void ReleaseBlock(T*& block, uint16_t size) {
  void* raw = block;
  ReleaseBlock(raw, size);
  block = nullptr;
}

// Owns one block from TryAllocate, as DosFile owns a file: the block is released when the holder
// goes, however its scope is left (a return, a runtime error, the end of the program unwinding).
class HeapBlock {
 public:
  HeapBlock() = default;
  HeapBlock(const HeapBlock&) = delete;
  HeapBlock& operator=(const HeapBlock&) = delete;
  ~HeapBlock() { Release(); }

  // A zero-filled block of `size` bytes in place of any held; false (and none held) when memory
  // is short.
  [[nodiscard]] bool AllocateZeroed(uint16_t size);
  void Release();

  template <typename T>
  T* as() const {
    return static_cast<T*>(block_);
  }

 private:
  void* block_ = nullptr;
  uint16_t size_ = 0;
};

// A heap copy of a counted string: the length byte then the characters (length + 1 bytes), or
// null when memory is short. Text longer than 255 characters is cut.
uint8_t* HeapString(std::string_view s);
void FreeHeapString(uint8_t*& block);
// The text of a heap string (empty for null).
std::string HeapStringText(const uint8_t* block);

// For tests: the next `count` allocations fail (0 turns it off).
void FailNextAllocations(int count);
// For tests: the `n`-th allocation from now fails, and only that one (0 turns it off); counting
// starts afresh, so that a test sweeping n = 1, 2, 3, ... can tell from AllocationsCounted when
// an operation ran whole without reaching the n-th.
void FailAllocationAt(int n);
int AllocationsCounted();
// True when the allocation being made now is the one FailAllocationAt named; counts it. The
// checked heap asks this for its blocks; a test program may ask it for every allocation.
bool AllocationFailsNow();
// Blocks from TryAllocate not yet released, to show that a failed operation leaked none.
int BlocksHeld();

}  // namespace support

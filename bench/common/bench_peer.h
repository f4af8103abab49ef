// The far end of a benchmark's line: a thread that writes bytes for the door to read.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

namespace bench {

// Writes `total` bytes to `peer` from a thread of its own; join it when the reading is done.
// No zero bytes: ReadCallerKey's 0 means "nothing waiting".
inline std::thread FeedPeer(int peer, size_t total) {
  return std::thread([peer, total] {
    std::vector<uint8_t> buffer(1 << 16);
    for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<uint8_t>(1 + i % 255);
    size_t left = total;
    while (left > 0) {
      ssize_t n = write(peer, buffer.data(), std::min(left, buffer.size()));
      if (n <= 0) return;
      left -= static_cast<size_t>(n);
    }
  });
}

}  // namespace bench

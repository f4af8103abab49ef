// The caller's port under load, through the whole stack the door uses (door input and output,
// the port layer, the FOSSIL driver and the host line) with a socketpair peer on COM1:
//
//   idle     CPU of a node waiting for a key in ReadCallerKey (percent of one core)
//   latency  time from the peer's write of one byte to ReadCallerKey returning it (median, p99)
//   send     16 MB through SendRaw to the peer: MB/s and host write calls per KB
//   receive  16 MB from the peer through ReadCallerKey: MB/s and host read calls per KB
//
// The idle and latency figures are printed with the idle rule on and off (FLIPO_IDLE=0).
// Usage: port_bench [idle seconds, default 10] [latency bytes, default 1000] [MB, default 16]
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/bench_peer.h"
#include "bench/common/bench_time.h"
#include "door/caller_info.h"
#include "door/input.h"
#include "door/output.h"
#include "door/port.h"
#include "platform/dos/idle.h"
#include "platform/lines/fossil.h"

namespace {

using bench::Clock;
using bench::CpuSeconds;
using bench::Seconds;

// Host calls on the door's end of the line, counted by wrapping the calls the platform makes
// (the link wraps read, write, recv and send).
std::atomic<int> g_door_fd{-1};
std::atomic<long> g_host_reads{0};
std::atomic<long> g_host_writes{0};

void SystemCalls(long& reads, long& writes) {
  reads = g_host_reads;
  writes = g_host_writes;
}

double IdleCpuPercent(double seconds) {
  const double cpu0 = CpuSeconds();
  const auto start = Clock::now();
  while (Seconds(Clock::now() - start) < seconds) (void)door::ReadCallerKey();
  return 100.0 * (CpuSeconds() - cpu0) / Seconds(Clock::now() - start);
}

struct Latency {
  double median_ms = 0, p99_ms = 0;
};

// The peer sends one byte, waits until the door has it, pauses long enough for the door to
// settle into its idle wait, and sends the next.
Latency ByteLatency(int peer, int count) {
  std::atomic<int64_t> sent_at{0};
  std::atomic<int> received{0};
  std::thread sender([&] {
    for (int i = 0; i < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      uint8_t byte = static_cast<uint8_t>('A' + i % 26);
      sent_at = Clock::now().time_since_epoch().count();
      if (write(peer, &byte, 1) != 1) return;
      while (received.load() <= i) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::vector<double> ms;
  while (static_cast<int>(ms.size()) < count) {
    if (door::ReadCallerKey() == 0) continue;
    const int64_t now = Clock::now().time_since_epoch().count();
    ms.push_back(Seconds(Clock::duration(now - sent_at.load())) * 1000.0);
    received = static_cast<int>(ms.size());
  }
  sender.join();
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[ms.size() * 99 / 100]};
}

struct Throughput {
  double mb_per_s = 0;
  double calls_per_kb = 0;
};

Throughput Send(int peer, size_t total) {
  std::atomic<size_t> got{0};
  std::thread reader([&] {
    std::vector<uint8_t> buffer(1 << 16);
    while (got < total) {
      ssize_t n = read(peer, buffer.data(), buffer.size());
      if (n <= 0) return;
      got += static_cast<size_t>(n);
    }
  });
  const std::string chunk(4096, 'x');
  long reads0, writes0, reads1, writes1;
  SystemCalls(reads0, writes0);
  const auto start = Clock::now();
  for (size_t sent = 0; sent < total; sent += chunk.size()) door::SendRaw(chunk);
  // The tail leaves when the door next polls and finds nothing else to do.
  while (got < total) (void)door::ReadCallerKey();
  const double elapsed = Seconds(Clock::now() - start);
  SystemCalls(reads1, writes1);
  reader.join();
  return {static_cast<double>(total) / 1e6 / elapsed,
          static_cast<double>(writes1 - writes0) / (static_cast<double>(total) / 1024.0)};
}

Throughput Receive(int peer, size_t total) {
  std::thread writer = bench::FeedPeer(peer, total);
  long reads0, writes0, reads1, writes1;
  SystemCalls(reads0, writes0);
  const auto start = Clock::now();
  size_t got = 0;
  while (got < total)
    if (door::ReadCallerKey() != 0) ++got;
  const double elapsed = Seconds(Clock::now() - start);
  SystemCalls(reads1, writes1);
  writer.join();
  return {static_cast<double>(total) / 1e6 / elapsed,
          static_cast<double>(reads1 - reads0) / (static_cast<double>(total) / 1024.0)};
}

}  // namespace

extern "C" {
ssize_t __real_read(int fd, void* buffer, size_t length);
ssize_t __real_write(int fd, const void* buffer, size_t length);
ssize_t __real_recv(int fd, void* buffer, size_t length, int flags);
ssize_t __real_send(int fd, const void* buffer, size_t length, int flags);

ssize_t __wrap_read(int fd, void* buffer, size_t length) {
  if (fd == g_door_fd) ++g_host_reads;
  return __real_read(fd, buffer, length);
}
ssize_t __wrap_write(int fd, const void* buffer, size_t length) {
  if (fd == g_door_fd) ++g_host_writes;
  return __real_write(fd, buffer, length);
}
ssize_t __wrap_recv(int fd, void* buffer, size_t length, int flags) {
  if (fd == g_door_fd) ++g_host_reads;
  return __real_recv(fd, buffer, length, flags);
}
ssize_t __wrap_send(int fd, const void* buffer, size_t length, int flags) {
  if (fd == g_door_fd) ++g_host_writes;
  return __real_send(fd, buffer, length, flags);
}
}

int main(int argc, char** argv) {
  const double idle_seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  const int latency_bytes = argc > 2 ? std::atoi(argv[2]) : 1000;
  const size_t megabytes = argc > 3 ? static_cast<size_t>(std::atoi(argv[3])) : 16;

  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
    std::perror("socketpair");
    return 1;
  }
  const int door_fd = fds[0], peer = fds[1];
  g_door_fd = door_fd;
  setenv("FLIPO_COM1", ("fd:" + std::to_string(door_fd)).c_str(), 1);
  setenv("FLIPO_FOSSIL", "1", 1);
  platform::InstallFossilDriver();

  door::Caller.PortText = "COM1";
  door::Caller.PortNumber = 1;
  door::Caller.UserName = "Bench";
  std::string name;
  const int16_t result = door::OpenCallerPort(name);
  if (result != door::kPortOnline) {
    std::fprintf(stderr, "OpenCallerPort answered %d\n", result);
    return 1;
  }

  std::printf("%-34s %14s %14s\n", "caller's port (FOSSIL, socketpair)", "idle rule on",
              "idle rule off");
  double idle[2];
  Latency latency[2];
  for (int off = 0; off < 2; ++off) {
    platform::SetIdleRule(off == 0);
    idle[off] = IdleCpuPercent(idle_seconds);
    latency[off] = ByteLatency(peer, latency_bytes);
  }
  platform::SetIdleRule(true);
  std::printf("%-34s %13.2f%% %13.2f%%\n", "waiting for a key, CPU of one core", idle[0], idle[1]);
  std::printf("%-34s %11.3f ms %11.3f ms\n", "byte latency, median", latency[0].median_ms,
              latency[1].median_ms);
  std::printf("%-34s %11.3f ms %11.3f ms\n", "byte latency, 99th percentile", latency[0].p99_ms,
              latency[1].p99_ms);

  const size_t total = megabytes << 20;
  const Throughput send = Send(peer, total);
  const Throughput receive = Receive(peer, total);
  std::printf("%-34s %9.1f MB/s %8.3f host writes/KB\n", "SendRaw to the peer", send.mb_per_s,
              send.calls_per_kb);
  std::printf("%-34s %9.1f MB/s %8.3f host reads/KB\n", "ReadCallerKey from the peer",
              receive.mb_per_s, receive.calls_per_kb);

  door::CloseCallerPort();
  close(peer);
  return 0;
}

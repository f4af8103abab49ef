// How the lines and the FOSSIL driver behave under the door's polling: CPU of a node waiting for
// a key, how soon a byte from the peer is seen, and throughput both ways on a socketpair, each
// with the idle rule on and off, and how soon output the door leaves behind reaches the peer.
// Prints figures; checks nothing.
//
//   lines_bench [idle-seconds]      (default 10)
#include <poll.h>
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

#include "bench/common/bench_time.h"
#include "platform/dos/idle.h"
#include "platform/dos/intr.h"
#include "platform/lines/fossil.h"
#include "platform/lines/host_line.h"

namespace {

using Steady = std::chrono::steady_clock;
using platform::Registers;

constexpr size_t kTransferBytes = 16u << 20;
constexpr int kLatencyBytes = 1000;
constexpr int kLeftBehindTrials = 200;

Registers Call(uint8_t function, uint8_t al = 0) {
  Registers r;
  r.ax = static_cast<uint16_t>((function << 8) | al);
  r.dx = 0;  // COM1
  platform::Intr(0x14, r);
  return r;
}

using bench::CpuSeconds;

double Seconds(Steady::time_point start) {
  return std::chrono::duration<double>(Steady::now() - start).count();
}

int64_t NowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Steady::now().time_since_epoch())
      .count();
}

struct Line {
  int door = -1, peer = -1;
  Line() {
    int fds[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    door = fds[0];
    peer = fds[1];
    setenv("FLIPO_COM1", ("fd:" + std::to_string(door)).c_str(), 1);
    platform::ResetFossilForTesting();
    if (Call(0x04).ax != platform::kFossilSignature) {
      std::fprintf(stderr, "FOSSIL did not open COM1: %s\n", platform::FossilLastError().c_str());
      std::exit(1);
    }
  }
  ~Line() {
    platform::ResetFossilForTesting();
    close(door);
    close(peer);
  }
};

// The door's main loop while nobody types: "a byte from the caller?", "carrier?".
void IdleCpu(double seconds) {
  Line line;
  double cpu0 = CpuSeconds();
  auto start = Steady::now();
  uint64_t passes = 0;
  while (Seconds(start) < seconds) {
    Call(0x03);
    Call(0x03);
    ++passes;
  }
  double cpu = CpuSeconds() - cpu0;
  std::printf("  idle node: %.2f%% of one core over %.0f s (%llu loop passes)\n",
              100.0 * cpu / Seconds(start), seconds, static_cast<unsigned long long>(passes));
}

void Latency() {
  Line line;
  std::atomic<int64_t> sent_at{0};
  std::atomic<bool> seen{true};
  std::thread peer([&] {
    for (int i = 0; i < kLatencyBytes; ++i) {
      while (!seen.load()) std::this_thread::sleep_for(std::chrono::microseconds(100));
      // A pause long enough for the door to go idle between bytes.
      std::this_thread::sleep_for(std::chrono::microseconds(2000 + (i * 7919) % 3000));
      seen = false;
      sent_at = NowMicros();
      uint8_t b = static_cast<uint8_t>(i);
      if (write(line.peer, &b, 1) != 1) return;
    }
  });
  std::vector<int64_t> micros;
  while (static_cast<int>(micros.size()) < kLatencyBytes) {
    if (Call(0x03).ah() & platform::kFossilDataReady) {
      Call(0x02);
      micros.push_back(NowMicros() - sent_at.load());
      seen = true;
    }
  }
  peer.join();
  std::sort(micros.begin(), micros.end());
  std::printf("  byte latency: median %.3f ms, 99th %.3f ms, worst %.3f ms (%d bytes)\n",
              static_cast<double>(micros[micros.size() / 2]) / 1000.0,
              static_cast<double>(micros[micros.size() * 99 / 100]) / 1000.0,
              static_cast<double>(micros.back()) / 1000.0, kLatencyBytes);
}

void SendThroughput() {
  Line line;
  std::thread peer([&] {
    std::vector<uint8_t> buf(1 << 16);
    size_t got = 0;
    while (got < kTransferBytes) {
      ssize_t n = read(line.peer, buf.data(), buf.size());
      if (n <= 0) return;
      got += static_cast<size_t>(n);
    }
  });
  auto before = platform::GetHostLineStats();
  auto start = Steady::now();
  // The door's SendChar: busy-wait for room, then transmit without wait.
  for (size_t i = 0; i < kTransferBytes; ++i) {
    while (!(Call(0x03).ah() & platform::kFossilRoom)) {
    }
    Call(0x0B, static_cast<uint8_t>(i));
  }
  Call(0x08);
  peer.join();
  double s = Seconds(start);
  auto after = platform::GetHostLineStats();
  std::printf("  send 16 MB: %.1f MB/s, %.3f host writes per KB\n",
              static_cast<double>(kTransferBytes) / s / 1e6,
              static_cast<double>(after.writes - before.writes) / (kTransferBytes / 1024.0));
}

void ReceiveThroughput() {
  Line line;
  std::thread peer([&] {
    std::vector<uint8_t> buf(1 << 16, 0x5A);
    size_t sent = 0;
    while (sent < kTransferBytes) {
      ssize_t n = write(line.peer, buf.data(), std::min(buf.size(), kTransferBytes - sent));
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  });
  auto before = platform::GetHostLineStats();
  auto start = Steady::now();
  // The door's ReadRemoteChar: a byte available? then receive it.
  size_t got = 0;
  while (got < kTransferBytes) {
    if (Call(0x03).ah() & platform::kFossilDataReady) {
      Call(0x02);
      ++got;
    }
  }
  double s = Seconds(start);
  peer.join();
  auto after = platform::GetHostLineStats();
  std::printf("  receive 16 MB: %.1f MB/s, %.3f host reads per KB\n",
              static_cast<double>(kTransferBytes) / s / 1e6,
              static_cast<double>(after.reads - before.reads) / (kTransferBytes / 1024.0));
}

// A short screen written and then left without a single further call: how long until the peer
// has it (the driver's own thread writes it out). Before each screen the door either stays away
// for a varied time or sits in a receive-with-wait for a byte that comes 20 ms later.
void LeftBehindOutput(bool after_wait) {
  Line line;
  const std::string screen = "Packing your archive...";
  std::vector<int64_t> micros;
  std::vector<uint8_t> got(screen.size());
  for (int i = 0; i < kLeftBehindTrials; ++i) {
    if (after_wait) {
      std::thread peer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        uint8_t b = 'k';
        if (write(line.peer, &b, 1) != 1) return;
      });
      Call(0x02);
      peer.join();
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(1000 + (i * 7919) % 9000));
    }
    for (char c : screen) Call(0x0B, static_cast<uint8_t>(c));
    const int64_t start = NowMicros();
    size_t have = 0;
    while (have < screen.size()) {
      pollfd p{line.peer, POLLIN, 0};
      if (::poll(&p, 1, 2000) <= 0) {
        std::fprintf(stderr, "  output left behind never arrived\n");
        return;
      }
      ssize_t n = read(line.peer, got.data() + have, got.size() - have);
      if (n <= 0) return;
      have += static_cast<size_t>(n);
    }
    micros.push_back(NowMicros() - start);
  }
  std::sort(micros.begin(), micros.end());
  std::printf("  output left behind%s: median %.3f ms, 99th %.3f ms, worst %.3f ms (%d screens)\n",
              after_wait ? " after a wait in 02h" : "",
              static_cast<double>(micros[micros.size() / 2]) / 1000.0,
              static_cast<double>(micros[micros.size() * 99 / 100]) / 1000.0,
              static_cast<double>(micros.back()) / 1000.0, kLeftBehindTrials);
}

}  // namespace

int main(int argc, char** argv) {
  double idle_seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  for (bool rule : {true, false}) {
    platform::SetIdleRule(rule);
    std::printf("idle rule %s%s\n", rule ? "on" : "off", rule ? "" : " (FLIPO_IDLE=0)");
    IdleCpu(idle_seconds);
    Latency();
    SendThroughput();
    ReceiveThroughput();
  }
  platform::SetIdleRule(true);
  LeftBehindOutput(false);
  LeftBehindOutput(true);
  return 0;
}

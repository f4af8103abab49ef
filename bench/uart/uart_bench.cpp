// The door's output through the UART path (UART driver, virtual 16550A, hardware thread, host
// line) beside the FOSSIL path, with a socketpair peer on COM1:
//
//   send      MB through SendRaw to the peer, unpaced: MB/s on each path (median of 5 runs)
//   receive   MB from the peer through ReadCallerKey, unpaced: MB/s on the UART path
//   paced     the UART path with the line paced at 115,200 bit/s 8N1: bytes per second the
//             peer receives (11,520 is the line's rate)
//   idle      CPU of a node waiting for a key on the UART path (percent of one core, all threads)
//   echo      one byte from the peer read by the door and sent back, on an otherwise idle line:
//             round trip as the peer sees it (median and 99th percentile, ms)
//
// Usage: uart_bench [MB, default 16] [paced seconds, default 5] [idle seconds, default 5]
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
#include "platform/dos/intr.h"
#include "platform/hardware/pc_hardware.h"
#include "platform/lines/fossil.h"
#include "ports/port_ops.h"

namespace {

using bench::Clock;
using bench::CpuSeconds;
using bench::Seconds;

// Opens COM1 on a fresh socketpair through the FOSSIL driver or the UART; answers the peer.
int OpenCom1(bool fossil) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
    std::perror("socketpair");
    std::exit(1);
  }
  setenv("FLIPO_COM1", ("fd:" + std::to_string(fds[0])).c_str(), 1);
  ports::InitPorts();
  if (fossil) {
    platform::InstallFossilDriver();
  } else {
    platform::SetIntrService(0x14, nullptr);
    platform::ResetHardware();
  }
  door::PortIsOpen = false;
  door::UseFossil = false;
  door::CallerPort = nullptr;
  door::Caller.PortText = "COM1";
  door::Caller.PortNumber = 1;
  door::Caller.UserName = "Bench";
  std::string name;
  const int16_t result = door::OpenCallerPort(name);
  if (result != door::kPortOnline) {
    std::fprintf(stderr, "OpenCallerPort answered %d\n", result);
    std::exit(1);
  }
  return fds[1];
}

// Sends `total` bytes with SendRaw; answers bytes per second as the peer received them
// (first byte to last).
double Send(int peer, size_t total) {
  std::atomic<size_t> got{0};
  Clock::time_point first{}, last{};
  std::thread reader([&] {
    std::vector<uint8_t> buffer(1 << 16);
    while (got < total) {
      ssize_t n = read(peer, buffer.data(), buffer.size());
      if (n <= 0) return;
      if (got == 0) first = Clock::now();
      got += static_cast<size_t>(n);
      last = Clock::now();
    }
  });
  const std::string chunk(1024, 'x');
  for (size_t sent = 0; sent < total; sent += chunk.size()) door::SendRaw(chunk);
  while (got < total) (void)door::ReadCallerKey();
  reader.join();
  return static_cast<double>(total) / Seconds(last - first);
}

double Receive(int peer, size_t total) {
  std::thread writer = bench::FeedPeer(peer, total);
  const auto start = Clock::now();
  size_t got = 0;
  while (got < total)
    if (door::ReadCallerKey() != 0) ++got;
  const double elapsed = Seconds(Clock::now() - start);
  writer.join();
  return static_cast<double>(total) / elapsed;
}

double IdleCpuPercent(double seconds) {
  const double cpu0 = CpuSeconds();
  const auto start = Clock::now();
  while (Seconds(Clock::now() - start) < seconds) (void)door::ReadCallerKey();
  return 100.0 * (CpuSeconds() - cpu0) / Seconds(Clock::now() - start);
}

constexpr int kRuns = 5;

template <typename F>
double Median(F run) {
  std::vector<double> figures;
  for (int i = 0; i < kRuns; ++i) figures.push_back(run());
  std::sort(figures.begin(), figures.end());
  return figures[kRuns / 2];
}

struct RoundTrip {
  double median_ms = 0, p99_ms = 0;
};

// The peer sends a byte and waits for it to come back; the door polls for keys and echoes each.
RoundTrip Echo(int peer, int count) {
  std::atomic<bool> done{false};
  std::vector<double> ms;
  std::thread caller([&] {
    for (int i = 0; i < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      const uint8_t byte = static_cast<uint8_t>('A' + i % 26);
      const auto sent = Clock::now();
      if (write(peer, &byte, 1) != 1) break;
      uint8_t back = 0;
      if (read(peer, &back, 1) != 1) break;
      ms.push_back(Seconds(Clock::now() - sent) * 1000.0);
    }
    done = true;
  });
  while (!done) {
    const uint8_t key = door::ReadCallerKey();
    if (key != 0) door::SendChar(key);
  }
  caller.join();
  std::sort(ms.begin(), ms.end());
  if (ms.empty()) return {};
  return {ms[ms.size() / 2], ms[ms.size() * 99 / 100]};
}

void Close(int peer) {
  door::CloseCallerPort();
  close(peer);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t megabytes = argc > 1 ? static_cast<size_t>(std::atoi(argv[1])) : 16;
  const double paced_seconds = argc > 2 ? std::atof(argv[2]) : 5.0;
  const double idle_seconds = argc > 3 ? std::atof(argv[3]) : 5.0;
  const size_t total = megabytes << 20;

  // The host is shared with whatever else runs: each throughput is the median of five runs.
  int peer = OpenCom1(true);
  const double fossil_send = Median([&] { return Send(peer, total / kRuns); });
  Close(peer);

  peer = OpenCom1(false);
  const double uart_send = Median([&] { return Send(peer, total / kRuns); });
  const double uart_receive = Median([&] { return Receive(peer, total / kRuns); });
  const double idle = IdleCpuPercent(idle_seconds);
  const RoundTrip echo = Echo(peer, 300);
  Close(peer);

  platform::SetLinePacing(true);
  peer = OpenCom1(false);
  platform::SetLinePacing(true);
  const double paced = Send(peer, static_cast<size_t>(11520 * paced_seconds));
  Close(peer);

  std::printf("%-44s %12.2f MB/s\n", "SendRaw, FOSSIL path, unpaced", fossil_send / 1e6);
  std::printf("%-44s %12.2f MB/s\n", "SendRaw, UART path, unpaced", uart_send / 1e6);
  std::printf("%-44s %12.2f MB/s\n", "ReadCallerKey, UART path, unpaced", uart_receive / 1e6);
  std::printf("%-44s %12.0f B/s  (%+.2f%% of 11,520)\n", "SendRaw, UART path, paced 115,200 8N1",
              paced, 100.0 * (paced - 11520) / 11520);
  std::printf("%-44s %11.2f%%\n", "waiting for a key, UART path, CPU of one core", idle);
  std::printf("%-44s %9.3f ms median, %.3f ms p99\n", "echo round trip, UART path", echo.median_ms,
              echo.p99_ms);
  return 0;
}

// The real receiver for the sender's tests and benchmark: lrzsz's rz in a child process on the
// other end of a socketpair or a pty, the sender's COM1 opened through the door's FOSSIL path,
// and a relay that can damage, drop or pace the bytes between them.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ports/comm_status.h"
#include "ports/port_helpers.h"
#include "ports/port_ops.h"
#include "support/status.h"
#include "tests/common/wire.h"
#include "transfer/zmodem_sender.h"

namespace rzpeer {

// User and system time of a rusage, in seconds.
inline double CpuSeconds(const rusage& usage) {
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// rz as lrzsz installs it; some systems name it lrz.
inline std::string FindProgram(const std::vector<std::string>& names) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (const std::string& name : names) {
    size_t start = 0;
    while (start <= dirs.size()) {
      size_t end = dirs.find(':', start);
      if (end == std::string::npos) end = dirs.size();
      std::string candidate = dirs.substr(start, end - start) + "/" + name;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
      start = end + 1;
    }
  }
  return "";
}
inline std::string RzPath() {
  return FindProgram({"rz", "lrz"});
}
inline std::string SzPath() {
  return FindProgram({"sz", "lsz"});
}

// A child whose stdin and stdout are `fd`, started in `dir`; its stderr goes to `log`.
inline pid_t StartChild(const std::vector<std::string>& argv, int fd, const std::string& dir,
                        const std::string& log, int close_fd = -1) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  if (close_fd >= 0) close(close_fd);
  if (chdir(dir.c_str()) != 0) _exit(126);
  dup2(fd, 0);
  dup2(fd, 1);
  int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (err >= 0) dup2(err, 2);
  for (int i = 3; i < 1024; ++i) close(i);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(127);
}

struct ChildEnd {
  bool exited = false;
  int status = -1;  // exit status, or -1
  double cpu_seconds = 0;
};

// Waits up to `seconds`, then kills the child.
inline ChildEnd WaitChild(pid_t pid, double seconds) {
  ChildEnd end;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  int status = 0;
  struct rusage usage {};
  while (true) {
    pid_t got = wait4(pid, &status, WNOHANG, &usage);
    if (got == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      wait4(pid, &status, 0, &usage);
      return end;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  end.exited = WIFEXITED(status);
  end.status = end.exited ? WEXITSTATUS(status) : -1;
  end.cpu_seconds = CpuSeconds(usage);
  return end;
}

// Copies bytes both ways between `sender_fd` and `receiver_fd`. Towards the receiver it can
// flip bytes (`corrupt_every`: about one byte in so many), drop them, and pace them at a line's
// rate (10 bits a byte). What the sender wrote is decoded before any damage; `watch` sees each
// frame as it is decoded, before its bytes are passed on, and may cut the line there. A cut
// direction still reads what comes and throws it away, as a line that went dead would.
class Relay {
 public:
  struct Options {
    uint32_t corrupt_every = 0;
    uint32_t drop_every = 0;
    uint32_t bits_per_second = 0;
    uint32_t seed = 1;
    bool decode = true;
    size_t chunk = 65536;  // most bytes moved at once, as a modem's buffer would hold
    std::function<void(const wire::Event&)> watch;  // called on the relay's thread
    bool cut_to_sender = false;                     // dead towards the sender from the first byte
  };

  Relay(int sender_fd, int receiver_fd, Options options)
      : sender_fd_(sender_fd), receiver_fd_(receiver_fd), options_(options) {
    cut_to_sender_ = options_.cut_to_sender;
    thread_ = std::thread([this] { Run(); });
  }
  ~Relay() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Stops passing bytes on towards the receiver, towards the sender, or both.
  void Cut(bool to_receiver_side, bool to_sender_side) {
    if (to_receiver_side) cut_to_receiver_ = true;
    if (to_sender_side) cut_to_sender_ = true;
  }

  uint64_t to_receiver = 0;  // bytes the sender wrote
  uint64_t to_sender = 0;
  uint64_t damaged = 0;
  wire::Decoder decoder;                     // the sender's stream as written
  std::vector<wire::Event> receiver_events;  // headers the receiver sent
  std::mutex mutex;

 private:
  void Run() {
    std::mt19937 random(options_.seed);
    wire::Decoder back;
    std::vector<uint8_t> buffer(options_.chunk);
    auto start = std::chrono::steady_clock::now();
    uint64_t paced = 0;
    bool sender_open = true, receiver_open = true;
    while (!stop_ && (sender_open || receiver_open)) {
      pollfd fds[2] = {{sender_fd_, POLLIN, 0}, {receiver_fd_, POLLIN, 0}};
      if (poll(fds, 2, 20) <= 0) continue;
      if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        size_t want = buffer.size();
        if (options_.bits_per_second) {
          // Never run ahead of the line: take only what it could have carried by now.
          double elapsed =
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
          double allowed = elapsed * options_.bits_per_second / 10.0 - static_cast<double>(paced);
          if (allowed < 1) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            want = 0;
          } else {
            want = std::min<size_t>(want, static_cast<size_t>(allowed));
          }
        }
        if (want > 0) {
          ssize_t n = read(sender_fd_, buffer.data(), want);
          if (n <= 0) {
            sender_open = false;
            shutdown(receiver_fd_, SHUT_WR);
          } else {
            paced += static_cast<uint64_t>(n);
            to_receiver += static_cast<uint64_t>(n);
            if (options_.decode) {
              std::vector<wire::Event> fresh;
              {
                std::lock_guard lock(mutex);
                size_t before = decoder.events.size();
                decoder.Feed(
                    std::string(reinterpret_cast<char*>(buffer.data()), static_cast<size_t>(n)));
                if (options_.watch)
                  fresh.assign(decoder.events.begin() + static_cast<std::ptrdiff_t>(before),
                               decoder.events.end());
              }
              for (const wire::Event& e : fresh) options_.watch(e);
            }
            std::string out;
            for (ssize_t i = 0; i < n; ++i) {
              uint8_t b = buffer[static_cast<size_t>(i)];
              if (options_.drop_every && random() % options_.drop_every == 0) {
                ++damaged;
                continue;
              }
              if (options_.corrupt_every && random() % options_.corrupt_every == 0) {
                b = static_cast<uint8_t>(b ^ (1u << (random() % 8)));
                ++damaged;
              }
              out.push_back(static_cast<char>(b));
            }
            if (!cut_to_receiver_) WriteAll(receiver_fd_, out);
          }
        }
      }
      if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
        ssize_t n = read(receiver_fd_, buffer.data(), buffer.size());
        if (n <= 0) {
          receiver_open = false;
          shutdown(sender_fd_, SHUT_WR);
        } else {
          to_sender += static_cast<uint64_t>(n);
          std::string text(reinterpret_cast<char*>(buffer.data()), static_cast<size_t>(n));
          {
            std::lock_guard lock(mutex);
            size_t before = back.events.size();
            back.Feed(text);
            for (size_t k = before; k < back.events.size(); ++k) {
              receiver_events.push_back(back.events[k]);
              // After a position request the sender starts a new frame: read it as one.
              if (back.events[k].kind == wire::Event::Header && back.events[k].type == 9)
                decoder.Resync();
            }
          }
          if (!cut_to_sender_) WriteAll(sender_fd_, text);
        }
      }
    }
  }

  static void WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) {
          std::this_thread::sleep_for(std::chrono::microseconds(100));
          continue;
        }
        return;
      }
      done += static_cast<size_t>(n);
    }
  }

  int sender_fd_;
  int receiver_fd_;
  Options options_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> cut_to_receiver_{false};
  std::atomic<bool> cut_to_sender_{false};
  std::thread thread_;
};

// The door's way of opening COM1 through the FOSSIL driver, with FLIPO_COM1 set to `endpoint`.
// Keeps what a socket holds in flight small, as on a serial line.
inline void SmallSocketBuffers(int fd, int bytes = 4096) {
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

inline ports::PortRecord* OpenCom1(const std::string& endpoint) {
  setenv("FLIPO_COM1", endpoint.c_str(), 1);
  ports::SelectFossilDriver();
  ports::PortRecord* port = nullptr;
  ports::OpenPort(port, 0, 8192, 8192);
  if (port == nullptr) return nullptr;
  ports::ClearPortOptions(port, ports::kOptionDropLinesAtClose);
  ports::EnableHardwareFlow(port, 6400, 1600, 0x000A);
  ports::ClearPortOptions(port, ports::kOptionTransmitWait);
  ports::SetPortOptions(port, ports::kOptionExactRoom);
  ports::SetDtrLine(port, true);
  return port;
}

struct SendResult {
  uint16_t status = 0xFFFF;
  double seconds = 0;
  double cpu_seconds = 0;
  uint16_t errors = 0;
};

inline double ProcessCpuSeconds() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return CpuSeconds(usage);
}

// Sends `names` as the door does and closes the port. `abort_after` (bytes handed to the port)
// makes the local abort answer true from then on; 0 never.
inline SendResult SendFiles(ports::PortRecord* port, const std::vector<std::string>& names,
                            uint32_t abort_after = 0, double timeout_seconds = 120) {
  static uint32_t abort_limit = 0;
  static transfer::ZmodemSender* running = nullptr;
  SendResult result;
  transfer::ZmodemSender* z = nullptr;
  transfer::CreateZmodemSender(z, port);
  if (z == nullptr) {
    result.status = support::GetCommStatus();
    return result;
  }
  abort_limit = abort_after;
  running = z;
  ports::InstallAbortCheck(port, [](ports::PortRecord*) {
    return abort_limit != 0 && running->Protocol->BytesTransferred >= abort_limit;
  });
  transfer::SetReplyWait(*z, 182, 5);
  transfer::SetZmodemFinishWait(*z, 18, 0);
  transfer::SetZmodemFileOptions(*z, 1, false, 4);
  transfer::InstallNextFileHook(*z, transfer::NextListedFile);
  transfer::PrepareZmodemSend(*z);
  uint8_t* list = nullptr;
  constexpr uint16_t kListSize = 2048;
  transfer::NewFileList(*z, list, kListSize);
  for (const std::string& name : names) transfer::AppendToFileList(*z, list, name);
  transfer::AttachFileList(*z, list);

  auto start = std::chrono::steady_clock::now();
  double cpu_start = ProcessCpuSeconds();
  auto deadline = start + std::chrono::duration<double>(timeout_seconds);
  while (true) {
    int step = transfer::ZmodemSendStep(*z);
    if (step == transfer::kStepFinished) break;
    if (std::chrono::steady_clock::now() > deadline) {
      transfer::CancelTransfer(*z);
      break;
    }
  }
  result.status = support::GetCommStatus();
  result.errors = z->Protocol->ErrorCount;
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.cpu_seconds = ProcessCpuSeconds() - cpu_start;
  transfer::FreeFileList(*z, list, kListSize);
  transfer::ReleaseZmodemSender(z);
  running = nullptr;
  ports::InstallAbortCheck(port, ports::NeverAbort);
  return result;
}

}  // namespace rzpeer

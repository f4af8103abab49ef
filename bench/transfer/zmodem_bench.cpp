// The ZMODEM sender's figures beside lrzsz's sz, both sending to lrzsz's rz.
//
//   zmodem_bench [MEGABYTES] [PACED_KILOBYTES] [LINK] [RUNS]
//
// LINK (socketpair, pty or paced; all when not given) runs that part alone. Each fast-link
// figure is the median of RUNS runs (3 unless given), ours and sz's taken in turn, since the
// machine may be shared.
// First, a fast link: 16 MB (or MEGABYTES) of random bytes and of text over a socketpair and
// over a pty; wall-clock MB/s and CPU seconds per MB of the sending process for each sender.
// Then a line paced at 115,200 bit/s (10 bits a byte) by a relay: file bytes delivered per
// byte on the line, beside the best the framing and escaping allow for that file.
#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "platform/dos/idle.h"
#include "platform/hardware/pc_hardware.h"
#include "tests/common/rz_peer.h"
#include "tests/common/temp_dir.h"

namespace {

constexpr uint32_t kLineRate = 115200;

std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(random());
  return s;
}

std::string Text(size_t n, uint32_t seed) {
  static const char* words[] = {"black", "white", "disc",  "corner", "edge", "flip",  "move", "the",
                                "a",     "pass",  "board", "square", "wins", "lobby", "@home"};
  std::mt19937 random(seed);
  std::string s;
  s.reserve(n + 16);
  while (s.size() < n) {
    s += words[random() % 15];
    s += (random() % 9 == 0) ? "\r\n" : " ";
  }
  s.resize(n);
  return s;
}

bool Escaped(uint8_t b, uint8_t last) {
  if (b == 0x10 || b == 0x11 || b == 0x13 || b == 0x18 || b == 0x90 || b == 0x91 || b == 0x93)
    return true;
  return (b & 0x7F) == 0x0D && (last & 0x7F) == 0x40;
}

// Line bytes the framing needs at the least for this file: 1024-byte subpackets, each with
// its escapes, ZDLE and frame end and a CRC-32 of four (escaped) bytes; one ZDATA and one ZEOF
// header (binary, CRC-32) and the offer. The session's handshake is left out.
double FramingBound(const std::string& content) {
  uint64_t line = 0;
  uint8_t last = 0;
  for (size_t start = 0; start < content.size() || start == 0; start += 1024) {
    size_t end = std::min(content.size(), start + 1024);
    for (size_t i = start; i < end; ++i) {
      uint8_t b = static_cast<uint8_t>(content[i]);
      line += Escaped(b, last) ? 2 : 1;
      last = b;
    }
    line += 2 + 4;  // ZDLE and the frame end, the CRC (its escapes taken as rare)
    if (content.empty()) break;
  }
  line += 2 * 12 + 12 + 40;  // ZDATA, ZEOF, ZFILE headers and the file information
  return static_cast<double>(content.size()) / static_cast<double>(line);
}

struct Figures {
  double seconds = 0;
  double cpu = 0;
  bool ok = false;
};

// Ours over sz's, run by run (each pair taken one after the other), the median of each: the
// machine's load drifts less within a pair than across the runs.
struct Ratios {
  double speed = 0;
  double cpu = 0;
};
Ratios PairedRatios(const std::vector<Figures>& ours, const std::vector<Figures>& theirs) {
  std::vector<double> speed, cpu;
  for (size_t i = 0; i < ours.size() && i < theirs.size(); ++i) {
    if (ours[i].seconds <= 0 || theirs[i].cpu <= 0) continue;
    speed.push_back(theirs[i].seconds / ours[i].seconds);
    cpu.push_back(ours[i].cpu / theirs[i].cpu);
  }
  if (speed.empty()) return {};
  auto median = [](std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  return {median(speed), median(cpu)};
}

// The median seconds and the median CPU of several runs, each on its own; ok when all were.
Figures Median(std::vector<Figures> runs) {
  Figures m;
  m.ok = std::all_of(runs.begin(), runs.end(), [](const Figures& f) { return f.ok; });
  const size_t mid = runs.size() / 2;
  std::nth_element(runs.begin(), runs.begin() + mid, runs.end(),
                   [](const Figures& a, const Figures& b) { return a.seconds < b.seconds; });
  m.seconds = runs[mid].seconds;
  std::nth_element(runs.begin(), runs.begin() + mid, runs.end(),
                   [](const Figures& a, const Figures& b) { return a.cpu < b.cpu; });
  m.cpu = runs[mid].cpu;
  return m;
}

bool SameFile(const std::string& path, const std::string& content) {
  std::ifstream in(path, std::ios::binary);
  std::string got((std::istreambuf_iterator<char>(in)), {});
  return got == content;
}

std::string FreshInbox() {
  char pattern[] = "/tmp/flipo-bench-rz-XXXXXX";
  return mkdtemp(pattern);
}

// Our sender on COM1 (FOSSIL), rz on the other end of a socketpair or of a pty.
Figures RunOurs(bool pty, const std::string& dos_name, const std::string& host_name,
                const std::string& content) {
  Figures f;
  std::string inbox = FreshInbox();
  std::string rz = rzpeer::RzPath();
  pid_t child = -1;
  std::string endpoint;
  int keep = -1;
  if (pty) {
    int master = -1, slave = -1;
    char slave_name[256] = {};
    if (openpty(&master, &slave, slave_name, nullptr, nullptr) != 0) return f;
    child = rzpeer::StartChild({rz, "-q", "-y"}, master, inbox, inbox + ".log", slave);
    endpoint = slave_name;
    keep = master;
    ports::PortRecord* port = rzpeer::OpenCom1(endpoint);
    close(slave);
    if (port == nullptr) return f;
    rzpeer::SendResult r = rzpeer::SendFiles(port, {dos_name}, 0, 600);
    ports::ClosePort(port);
    rzpeer::WaitChild(child, 60);
    close(keep);
    f = {r.seconds, r.cpu_seconds, r.status == 0};
  } else {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return f;
    child = rzpeer::StartChild({rz, "-q", "-y"}, sv[1], inbox, inbox + ".log", sv[0]);
    close(sv[1]);
    ports::PortRecord* port = rzpeer::OpenCom1("fd:" + std::to_string(sv[0]));
    if (port == nullptr) return f;
    rzpeer::SendResult r = rzpeer::SendFiles(port, {dos_name}, 0, 600);
    ports::ClosePort(port);
    rzpeer::WaitChild(child, 60);
    f = {r.seconds, r.cpu_seconds, r.status == 0};
  }
  f.ok = f.ok && SameFile(inbox + "/" + host_name, content);
  std::error_code ec;
  std::filesystem::remove_all(inbox, ec);
  std::filesystem::remove(inbox + ".log", ec);
  return f;
}

// Our sender through the UART driver on the virtual hardware, its COM1 the slave of a pty with
// rz on the master: the door's other path to the caller.
Figures RunOursUart(const std::string& dos_name, const std::string& host_name,
                    const std::string& content) {
  Figures f;
  std::string inbox = FreshInbox();
  int master = -1, slave = -1;
  char slave_name[256] = {};
  if (openpty(&master, &slave, slave_name, nullptr, nullptr) != 0) return f;
  pid_t child =
      rzpeer::StartChild({rzpeer::RzPath(), "-q", "-y"}, master, inbox, inbox + ".log", slave);
  setenv("FLIPO_COM1", slave_name, 1);
  platform::ResetHardware();
  ports::InitPorts();
  ports::SelectUartDriver();
  ports::PortRecord* port = nullptr;
  ports::OpenPort(port, 0, 8192, 8192);
  close(slave);
  if (port != nullptr) {
    ports::ClearPortOptions(port, ports::kOptionDropLinesAtClose);
    ports::EnableHardwareFlow(port, 6400, 1600, 0x000A);
    ports::SetDtrLine(port, true);
    rzpeer::SendResult r = rzpeer::SendFiles(port, {dos_name}, 0, 600);
    ports::DrainOutput(port, 182);
    ports::ClosePort(port);
    f = {r.seconds, r.cpu_seconds, r.status == 0};
  }
  platform::StopHardware();
  ports::SelectFossilDriver();
  rzpeer::WaitChild(child, 60);
  close(master);
  f.ok = f.ok && SameFile(inbox + "/" + host_name, content);
  std::error_code ec;
  std::filesystem::remove_all(inbox, ec);
  std::filesystem::remove(inbox + ".log", ec);
  return f;
}

// lrzsz's sz to rz on the same kind of link; the CPU is sz's own.
Figures RunSz(bool pty, const std::string& host_path, const std::string& host_name,
              const std::string& content) {
  Figures f;
  std::string inbox = FreshInbox();
  std::string rz = rzpeer::RzPath(), sz = rzpeer::SzPath();
  int a = -1, b = -1;
  if (pty) {
    if (openpty(&a, &b, nullptr, nullptr, nullptr) != 0) return f;
  } else {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return f;
    a = sv[0];
    b = sv[1];
  }
  auto start = std::chrono::steady_clock::now();
  pid_t receiver = rzpeer::StartChild({rz, "-q", "-y"}, a, inbox, inbox + ".log", b);
  pid_t sender = rzpeer::StartChild({sz, "-q", host_path}, b, "/", inbox + ".sz.log", a);
  close(a);
  close(b);
  rzpeer::ChildEnd sent = rzpeer::WaitChild(sender, 600);
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rzpeer::WaitChild(receiver, 60);
  f.cpu = sent.cpu_seconds;
  // sz offers the host name as it is; rz keeps its case.
  std::string offered = std::filesystem::path(host_path).filename().string();
  f.ok = sent.exited && sent.status == 0 &&
         (SameFile(inbox + "/" + offered, content) || SameFile(inbox + "/" + host_name, content));
  std::error_code ec;
  std::filesystem::remove_all(inbox, ec);
  std::filesystem::remove(inbox + ".log", ec);
  std::filesystem::remove(inbox + ".sz.log", ec);
  return f;
}

// A port double straight on a descriptor, for the sender's own cost without the FOSSIL path:
// writes gather in a buffer that goes out when it is full or the writer stops writing.
struct DirectLine {
  int fd = -1;
  std::string out;
  std::string in;
  size_t in_at = 0;
  int quiet = 0;  // calls that wrote nothing since the last write
  void Quiet() {
    if (++quiet >= 2 && !out.empty()) Flush();
  }
  static constexpr size_t kSize = 8192;
  void Flush() {
    size_t done = 0;
    while (done < out.size()) {
      ssize_t n = write(fd, out.data() + done, out.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    out.clear();
  }
  bool Fill() {
    if (in_at < in.size()) return true;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return false;
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    in.assign(buffer, static_cast<size_t>(n));
    in_at = 0;
    return true;
  }
};
DirectLine g_direct;

Figures RunDirect(const std::string& dos_name, const std::string& host_name,
                  const std::string& content) {
  Figures f;
  std::string inbox = FreshInbox();
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return f;
  pid_t child =
      rzpeer::StartChild({rzpeer::RzPath(), "-q", "-y"}, sv[1], inbox, inbox + ".log", sv[0]);
  close(sv[1]);
  g_direct = DirectLine{};
  g_direct.fd = sv[0];
  ports::PortOperations saved = ports::PortOps;
  ports::PortOps.ByteAvailable = [](ports::PortRecord*) {
    g_direct.Quiet();
    return g_direct.Fill();
  };
  ports::PortOps.ReadByte = [](ports::PortRecord*, uint8_t& b) {
    support::SetCommStatus(0);
    if (!g_direct.Fill()) {
      b = 0xFF;
      support::SetCommStatus(ports::kCommNoData);
      return;
    }
    b = static_cast<uint8_t>(g_direct.in[g_direct.in_at++]);
  };
  ports::PortOps.WriteByte = [](ports::PortRecord*, uint8_t b) {
    support::SetCommStatus(0);
    g_direct.out.push_back(static_cast<char>(b));
    g_direct.quiet = 0;
    if (g_direct.out.size() >= DirectLine::kSize) g_direct.Flush();
  };
  ports::PortOps.GetBufferCounts = [](ports::PortRecord*, uint16_t& in_free, uint16_t& out_free,
                                      uint16_t& in_used, uint16_t& out_used) {
    g_direct.Quiet();
    in_free = 8192;
    in_used = 0;
    out_used = static_cast<uint16_t>(g_direct.out.size());
    out_free = static_cast<uint16_t>(DirectLine::kSize - g_direct.out.size());
  };
  ports::PortOps.FlushBuffers = [](ports::PortRecord*, bool in, bool out) {
    if (in) g_direct.in_at = g_direct.in.size();
    if (out) g_direct.out.clear();
  };
  ports::PortOps.ReportError = ports::CommonReportError;
  ports::PortRecord record;
  record.Options = ports::kFossilDefaultOptions | ports::kOptionExactRoom;
  record.OutSize = 65535;
  record.ErrorHook = ports::DoNothingErrorHook;
  record.AbortCheck = ports::NeverAbort;
  rzpeer::SendResult r = rzpeer::SendFiles(&record, {dos_name}, 0, 600);
  g_direct.Flush();
  ports::PortOps = saved;
  close(sv[0]);
  rzpeer::WaitChild(child, 60);
  f = {r.seconds, r.cpu_seconds, r.status == 0 && SameFile(inbox + "/" + host_name, content)};
  std::error_code ec;
  std::filesystem::remove_all(inbox, ec);
  std::filesystem::remove(inbox + ".log", ec);
  return f;
}

// A port double with a transmit ring and block writes, as the interrupt-driven driver offers:
// WriteBlock copies a whole subpacket into the ring, and the kick hands the ring's bytes to the
// descriptor at once. What is left is the sender's own cost and the kernel's.
struct RingLine {
  static constexpr uint16_t kSize = 8192;
  int fd = -1;
  uint8_t ring[kSize] = {};
  std::string in;
  size_t in_at = 0;
  ports::PortRecord* port = nullptr;
  void Drain() {
    ports::PortRecord* p = port;
    uint8_t* head = p->OutHead;
    uint8_t* tail = p->OutTail;
    while (tail != head) {
      uint8_t* stop = head > tail ? head : p->OutEnd;
      ssize_t n = write(fd, tail, static_cast<size_t>(stop - tail));
      if (n <= 0) break;
      tail += n;
      if (tail == p->OutEnd) tail = p->OutBuffer;
    }
    p->OutTail = head;
    p->OutCount = 0;
  }
};
RingLine g_ring;

Figures RunRing(const std::string& dos_name, const std::string& host_name,
                const std::string& content) {
  Figures f;
  std::string inbox = FreshInbox();
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return f;
  pid_t child =
      rzpeer::StartChild({rzpeer::RzPath(), "-q", "-y"}, sv[1], inbox, inbox + ".log", sv[0]);
  close(sv[1]);
  g_ring.fd = sv[0];
  g_ring.in.clear();
  g_ring.in_at = 0;
  ports::PortOperations saved = ports::PortOps;
  auto fill = [] {
    if (g_ring.in_at < g_ring.in.size()) return true;
    pollfd p{g_ring.fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return false;
    char buffer[4096];
    ssize_t n = read(g_ring.fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    g_ring.in.assign(buffer, static_cast<size_t>(n));
    g_ring.in_at = 0;
    return true;
  };
  static bool (*s_fill)() = nullptr;
  s_fill = fill;
  ports::PortOps.ByteAvailable = [](ports::PortRecord*) { return s_fill(); };
  ports::PortOps.ReadByte = [](ports::PortRecord*, uint8_t& b) {
    support::SetCommStatus(0);
    if (!s_fill()) {
      b = 0xFF;
      support::SetCommStatus(ports::kCommNoData);
      return;
    }
    b = static_cast<uint8_t>(g_ring.in[g_ring.in_at++]);
  };
  ports::PortOps.WriteByte = [](ports::PortRecord* p, uint8_t b) {
    support::SetCommStatus(0);
    uint8_t* head = p->OutHead;
    *head++ = b;
    if (head == p->OutEnd) head = p->OutBuffer;
    p->OutHead = head;
    p->OutCount.fetch_add(1);
    g_ring.Drain();
  };
  ports::PortOps.KickTransmitter = [](ports::PortRecord*) { g_ring.Drain(); };
  ports::PortOps.GetBufferCounts = [](ports::PortRecord* p, uint16_t& in_free, uint16_t& out_free,
                                      uint16_t& in_used, uint16_t& out_used) {
    in_free = 8192;
    in_used = 0;
    out_used = p->OutCount;
    out_free = static_cast<uint16_t>(p->OutSize - p->OutCount);
  };
  ports::PortOps.FlushBuffers = [](ports::PortRecord* p, bool in, bool out) {
    if (in) g_ring.in_at = g_ring.in.size();
    if (out) {
      p->OutTail = p->OutHead.load();
      p->OutCount = 0;
    }
  };
  ports::PortOps.ReportError = ports::CommonReportError;
  ports::PortRecord record;
  record.Options = ports::kFossilDefaultOptions | ports::kOptionExactRoom;
  record.OutSize = RingLine::kSize;
  record.OutBuffer = g_ring.ring;
  record.OutHead = g_ring.ring;
  record.OutTail = g_ring.ring;
  record.OutEnd = g_ring.ring + RingLine::kSize;
  record.BlockWrite = 1;
  record.ErrorHook = ports::DoNothingErrorHook;
  record.AbortCheck = ports::NeverAbort;
  g_ring.port = &record;
  rzpeer::SendResult r = rzpeer::SendFiles(&record, {dos_name}, 0, 600);
  ports::PortOps = saved;
  close(sv[0]);
  rzpeer::WaitChild(child, 60);
  f = {r.seconds, r.cpu_seconds, r.status == 0 && SameFile(inbox + "/" + host_name, content)};
  std::error_code ec;
  std::filesystem::remove_all(inbox, ec);
  std::filesystem::remove(inbox + ".log", ec);
  return f;
}

// Our sender through a relay that passes bytes at the line's rate.
void RunPaced(const std::string& label, const std::string& dos_name, const std::string& host_name,
              const std::string& content) {
  std::string inbox = FreshInbox();
  int to_sender[2], to_rz[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, to_sender) != 0 ||
      socketpair(AF_UNIX, SOCK_STREAM, 0, to_rz) != 0) {
    return;
  }
  rzpeer::SmallSocketBuffers(to_sender[0]);
  rzpeer::SmallSocketBuffers(to_sender[1]);
  pid_t child =
      rzpeer::StartChild({rzpeer::RzPath(), "-q", "-y"}, to_rz[1], inbox, inbox + ".log", to_rz[0]);
  close(to_rz[1]);
  rzpeer::Relay::Options options;
  options.bits_per_second = kLineRate;
  options.decode = false;
  options.chunk = 1024;
  auto relay = std::make_unique<rzpeer::Relay>(to_sender[1], to_rz[0], options);
  ports::PortRecord* port = rzpeer::OpenCom1("fd:" + std::to_string(to_sender[0]));
  if (port == nullptr) return;
  rzpeer::SendResult r = rzpeer::SendFiles(port, {dos_name}, 0, 600);
  ports::ClosePort(port);
  rzpeer::WaitChild(child, 60);
  relay->Stop();
  bool ok = r.status == 0 && SameFile(inbox + "/" + host_name, content);
  double per_line_byte =
      static_cast<double>(content.size()) / static_cast<double>(relay->to_receiver);
  double of_line = static_cast<double>(content.size()) / (r.seconds * kLineRate / 10.0);
  std::printf("%-8s %8zu %10llu %12.4f %12.4f %12.4f %9.1f %s\n", label.c_str(), content.size(),
              static_cast<unsigned long long>(relay->to_receiver), per_line_byte,
              FramingBound(content), of_line, r.seconds, ok ? "ok" : "FAILED");
  std::error_code ec;
  std::filesystem::remove_all(inbox, ec);
  std::filesystem::remove(inbox + ".log", ec);
}

}  // namespace

int main(int argc, char** argv) {
  size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 16;
  size_t paced_kb = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 96;
  const std::string only = argc > 3 ? argv[3] : "";
  const int runs = std::max(1, argc > 4 ? std::atoi(argv[4]) : 3);
  if (!only.empty() && only != "socketpair" && only != "pty" && only != "paced") {
    std::fprintf(stderr, "LINK is socketpair, pty or paced\n");
    return 2;
  }
  auto wanted = [&](const char* link) { return only.empty() || only == link; };
  if (rzpeer::RzPath().empty() || rzpeer::SzPath().empty()) {
    std::fprintf(stderr, "lrzsz's rz and sz are needed (apt-get install lrzsz)\n");
    return 1;
  }
  signal(SIGPIPE, SIG_IGN);
  flipo_test::TempGameDir dir;
  const size_t size = megabytes << 20;
  struct Sample {
    const char* label;
    const char* name;
    std::string content;
  };
  std::vector<Sample> samples = {{"random", "RANDOM.BIN", RandomBytes(size, 1)},
                                 {"text", "TEXT.TXT", Text(size, 2)}};
  for (Sample& s : samples) dir.Write(s.name, s.content);

  std::printf(
      "Fast link, %zu MB per file: wall-clock MB/s and CPU seconds per MB of the sender,\n"
      "each the median of %d runs (goal on every link: ours at least sz's MB/s and at\n"
      "most its s/MB; \"pairs\": the median of ours over sz's, run by run)\n",
      megabytes, runs);
  std::printf("%-10s %-7s | %9s %9s | %9s %9s | %s\n", "link", "data", "ours MB/s", "sz MB/s",
              "ours s/MB", "sz s/MB", "check");
  std::printf(
      "(ours: through the door's FOSSIL driver, each subpacket in one block call; \"direct\": the\n"
      " same sender on a port double that writes the descriptor itself; \"ring\": a double with a\n"
      " transmit ring that takes each subpacket in one block write; \"pty UART\": ours through the "
      "UART\n"
      " driver on the virtual hardware)\n");
  for (bool pty : {false, true}) {
    if (!wanted(pty ? "pty" : "socketpair")) continue;
    for (Sample& s : samples) {
      std::string lower = s.name;
      for (char& c : lower) c = static_cast<char>(std::tolower(c));
      std::vector<Figures> our_runs, their_runs;
      for (int run = 0; run < runs; ++run) {
        our_runs.push_back(RunOurs(pty, std::string("C:\\") + s.name, lower, s.content));
        their_runs.push_back(RunSz(pty, dir.Host(s.name), lower, s.content));
      }
      Figures ours = Median(our_runs);
      Figures theirs = Median(their_runs);
      double mb = static_cast<double>(megabytes);
      const Ratios paired = PairedRatios(our_runs, their_runs);
      std::printf(
          "%-10s %-7s | %9.1f %9.1f | %9.4f %9.4f | ours %s, sz %s; pairs: %.2fx its MB/s, "
          "%.2fx its s/MB\n",
          pty ? "pty" : "socketpair", s.label, mb / ours.seconds, mb / theirs.seconds,
          ours.cpu / mb, theirs.cpu / mb, ours.ok ? "ok" : "FAILED", theirs.ok ? "ok" : "FAILED",
          paired.speed, paired.cpu);
      if (pty) {
        std::vector<Figures> uart_runs;
        for (int run = 0; run < runs; ++run)
          uart_runs.push_back(RunOursUart(std::string("C:\\") + s.name, lower, s.content));
        Figures uart = Median(uart_runs);
        std::printf("%-10s %-7s | %9.1f %9.1f | %9.4f %9.4f | ours %s\n", "pty UART", s.label,
                    mb / uart.seconds, mb / theirs.seconds, uart.cpu / mb, theirs.cpu / mb,
                    uart.ok ? "ok" : "FAILED");
      }
      if (!pty) {
        Figures direct = RunDirect(std::string("C:\\") + s.name, lower, s.content);
        std::printf("%-10s %-7s | %9.1f %9s | %9.4f %9s | direct %s\n", "direct", s.label,
                    mb / direct.seconds, "", direct.cpu / mb, "", direct.ok ? "ok" : "FAILED");
        Figures ring = RunRing(std::string("C:\\") + s.name, lower, s.content);
        std::printf("%-10s %-7s | %9.1f %9s | %9.4f %9s | ring %s\n", "ring", s.label,
                    mb / ring.seconds, "", ring.cpu / mb, "", ring.ok ? "ok" : "FAILED");
      }
    }
  }

  if (!wanted("paced")) return 0;
  std::printf("\nLine paced at %u bit/s, %zu KB per file: file bytes per line byte\n", kLineRate,
              paced_kb);
  std::printf("%-8s %8s %10s %12s %12s %12s %9s\n", "data", "bytes", "line bytes", "per line B",
              "bound", "of line rate", "seconds");
  for (Sample& s : samples) {
    std::string name = std::string("P") + s.name;
    std::string content = s.content.substr(0, paced_kb << 10);
    dir.Write(name, content);
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(c));
    RunPaced(s.label, "C:\\" + name, lower, content);
  }
  return 0;
}

// The sender against lrzsz's rz, through the door's FOSSIL path on a socketpair and on a pty, and
// through the UART driver on the virtual hardware.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "platform/dos/clock.h"
#include "platform/dos/dos_files.h"
#include "platform/hardware/pc_hardware.h"
#include "platform/hardware/uart_line.h"
#include "platform/lines/fossil.h"
#include "ports/uart_driver.h"
#include "tests/common/rz_peer.h"
#include "tests/common/temp_dir.h"
#include "transfer/protocol.h"

namespace {

std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(random());
  return s;
}

std::string Text(size_t n, uint32_t seed) {
  static const char* words[] = {"black", "white", "disc", "corner", "edge",   "flip", "move",
                                "the",   "a",     "pass", "board",  "square", "wins", "lobby"};
  std::mt19937 random(seed);
  std::string s;
  while (s.size() < n) {
    s += words[random() % 14];
    s += (random() % 9 == 0) ? "\r\n" : " ";
  }
  s.resize(n);
  return s;
}

std::string ReadHost(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The Unix time the offer of a file carries.
uint32_t OfferedTime(const std::string& dos_name) {
  platform::FileHandle handle = platform::kNoHandle;
  if (platform::DosOpen(dos_name, platform::kOpenReadShared, handle) != 0) return 0;
  uint16_t time = 0, date = 0;
  (void)platform::DosGetFileTime(handle, time, date);
  (void)platform::DosClose(handle);
  return transfer::UnixFileTime((static_cast<uint32_t>(date) << 16) | time);
}

class ZmodemRz : public ::testing::Test {
 protected:
  void SetUp() override {
    rz_ = rzpeer::RzPath();
    if (rz_.empty()) GTEST_SKIP() << "rz (lrzsz) is not installed";
    char pattern[] = "/tmp/flipo-rz-XXXXXX";
    inbox_ = mkdtemp(pattern);
    signal(SIGPIPE, SIG_IGN);
  }
  void TearDown() override {
    if (port_ != nullptr) ports::ClosePort(port_);
    if (uart_) {
      platform::ResetHardware();
      ports::SelectFossilDriver();
    }
    for (int fd : fds_) close(fd);
    platform::ResetClock();
    unsetenv("FLIPO_COM1");
    std::error_code ec;
    if (!inbox_.empty()) std::filesystem::remove_all(inbox_, ec);
  }

  // The test's standard set: empty, one byte, 1000 bytes, 1 MB random, 1 MB text.
  std::vector<std::string> WriteStandardFiles() {
    files_ = {{"EMPTY.BIN", ""},
              {"ONE.BIN", "!"},
              {"SMALL.BIN", RandomBytes(1000, 1)},
              {"RANDOM.BIN", RandomBytes(1 << 20, 2)},
              {"TEXT.TXT", Text(1 << 20, 3)}};
    std::vector<std::string> names;
    for (const auto& [name, content] : files_) {
      dir_.Write(name, content);
      names.push_back("C:\\" + name);
    }
    return names;
  }

  void ExpectDelivered() {
    for (const auto& [name, content] : files_) {
      std::string lower = name;
      for (char& c : lower) c = static_cast<char>(std::tolower(c));
      std::string path = inbox_ + "/" + lower;
      ASSERT_TRUE(std::filesystem::exists(path)) << lower;
      std::string got = ReadHost(path);
      EXPECT_EQ(got.size(), content.size()) << lower;
      EXPECT_TRUE(got == content) << lower << " differs";
      struct stat st {};
      stat(path.c_str(), &st);
      EXPECT_EQ(static_cast<uint32_t>(st.st_mtime), OfferedTime("C:\\" + name)) << lower;
    }
  }

  pid_t StartRz(int fd, int close_in_child = -1, const std::string& option = "-y") {
    return rzpeer::StartChild(
        {rz_, "-y", option}, fd, inbox_,
        inbox_ + "/../" + std::filesystem::path(inbox_).filename().string() + ".log",
        close_in_child);
  }

  // COM1 through the UART driver on the virtual hardware, its line the descriptor `fd`.
  void OpenUartCom1(int fd) {
    platform::ResetHardware();
    ports::InitPorts();
    ports::SelectUartDriver();
    uart_ = true;
    platform::AttachUartLine(1, platform::DescriptorLine(fd, fd));
    support::SetCommStatus(0);
    ports::OpenPort(port_, 0, 8192, 8192);
    ASSERT_NE(port_, nullptr) << support::GetCommStatus();
    ASSERT_EQ(port_->BlockWrite, 1);
    ports::ClearPortOptions(port_, ports::kOptionDropLinesAtClose);
    ports::EnableHardwareFlow(port_, 6400, 1600, 0x000A);
    ports::SetDtrLine(port_, true);
  }
  // Lets the ring empty and closes the port; the hardware stops in TearDown, before the
  // descriptors in `fds_` close under it.
  void CloseUartCom1() {
    ports::DrainOutput(port_, 182);
    ports::ClosePort(port_);
  }

  flipo_test::TempGameDir dir_;
  std::string rz_;
  std::string inbox_;
  std::vector<std::pair<std::string, std::string>> files_;
  ports::PortRecord* port_ = nullptr;
  bool uart_ = false;
  std::vector<int> fds_;  // closed after the hardware has stopped
};

TEST_F(ZmodemRz, SocketpairDeliversEveryFileWithItsTime) {
  std::vector<std::string> names = WriteStandardFiles();
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  pid_t rz = StartRz(sv[1], sv[0]);
  close(sv[1]);
  port_ = rzpeer::OpenCom1("fd:" + std::to_string(sv[0]));
  ASSERT_NE(port_, nullptr) << platform::FossilLastError();
  rzpeer::SendResult result = rzpeer::SendFiles(port_, names);
  ports::ClosePort(port_);
  rzpeer::ChildEnd end = rzpeer::WaitChild(rz, 30);
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.status, 0);
  ExpectDelivered();
}

TEST_F(ZmodemRz, PtyDeliversEveryFileWithItsTime) {
  std::vector<std::string> names = WriteStandardFiles();
  int master = -1, slave = -1;
  char slave_name[256] = {};
  ASSERT_EQ(openpty(&master, &slave, slave_name, nullptr, nullptr), 0);
  pid_t rz = StartRz(master, slave);
  port_ = rzpeer::OpenCom1(slave_name);
  close(slave);
  ASSERT_NE(port_, nullptr) << platform::FossilLastError();
  rzpeer::SendResult result = rzpeer::SendFiles(port_, names);
  ports::ClosePort(port_);
  rzpeer::ChildEnd end = rzpeer::WaitChild(rz, 30);
  close(master);
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.status, 0);
  ExpectDelivered();
}

// rz asking for every control character escaped (ESCCTL in its ZRINIT).
TEST_F(ZmodemRz, EscapedControlsStillDeliver) {
  files_ = {{"CONTROLS.BIN", RandomBytes(300000, 8)}};
  dir_.Write("CONTROLS.BIN", files_[0].second);
  int to_sender[2], to_rz[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, to_sender), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, to_rz), 0);
  pid_t rz = StartRz(to_rz[1], to_rz[0], "-e");
  close(to_rz[1]);
  rzpeer::Relay::Options options;
  options.decode = false;
  auto relay = std::make_unique<rzpeer::Relay>(to_sender[1], to_rz[0], options);
  port_ = rzpeer::OpenCom1("fd:" + std::to_string(to_sender[0]));
  ASSERT_NE(port_, nullptr) << platform::FossilLastError();
  rzpeer::SendResult result = rzpeer::SendFiles(port_, {"C:\\CONTROLS.BIN"});
  ports::ClosePort(port_);
  rzpeer::ChildEnd end = rzpeer::WaitChild(rz, 30);
  relay->Stop();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(end.status, 0);
  ExpectDelivered();
  bool asked = false;
  for (const wire::Event& e : relay->receiver_events) {
    if (e.kind == wire::Event::Header && e.type == 1) asked |= ((e.value >> 24) & 0x40) != 0;
  }
  EXPECT_TRUE(asked) << "rz -e did not ask for escaped controls";
}

// The UART path: the sender's subpackets go into the driver's transmit ring in one block each and
// the interrupt handler feeds the chip, whose line is the socketpair.
TEST_F(ZmodemRz, UartPathDeliversEveryFile) {
  std::vector<std::string> names = WriteStandardFiles();
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  pid_t rz = StartRz(sv[1], sv[0]);
  close(sv[1]);
  fds_.push_back(sv[0]);
  ASSERT_NO_FATAL_FAILURE(OpenUartCom1(sv[0]));
  rzpeer::SendResult result = rzpeer::SendFiles(port_, names);
  CloseUartCom1();
  rzpeer::ChildEnd end = rzpeer::WaitChild(rz, 30);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(end.status, 0);
  ExpectDelivered();
}

// Bytes damaged and dropped on the way make rz ask for positions again; the files still arrive
// whole, and after each request the blocks go 512, then 256, and back to 1024 after four good.
TEST_F(ZmodemRz, DamagedLineRecoversThroughPositionRequests) {
  files_ = {{"NOISY.BIN", RandomBytes(300000, 4)}, {"NOISY.TXT", Text(200000, 5)}};
  std::vector<std::string> names;
  for (const auto& [name, content] : files_) {
    dir_.Write(name, content);
    names.push_back("C:\\" + name);
  }
  // rz on a pty, as on a modem line; between it and the sender a relay that damages bytes, with
  // little held in flight, so that what follows a position request is soon the new frame.
  int to_sender[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, to_sender), 0);
  rzpeer::SmallSocketBuffers(to_sender[0]);
  rzpeer::SmallSocketBuffers(to_sender[1]);
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  pid_t rz = StartRz(slave, master);
  close(slave);
  rzpeer::Relay::Options options;
  options.corrupt_every = 40000;
  options.drop_every = 90000;
  options.seed = 7;
  options.chunk = 1024;
  auto relay = std::make_unique<rzpeer::Relay>(to_sender[1], master, options);
  port_ = rzpeer::OpenCom1("fd:" + std::to_string(to_sender[0]));
  ASSERT_NE(port_, nullptr) << platform::FossilLastError();
  rzpeer::SendResult result = rzpeer::SendFiles(port_, names);
  ports::ClosePort(port_);
  rzpeer::ChildEnd end = rzpeer::WaitChild(rz, 30);
  relay->Stop();
  close(master);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(end.status, 0);
  ExpectDelivered();

  size_t requests = 0;
  for (const wire::Event& e : relay->receiver_events)
    requests += e.kind == wire::Event::Header && e.type == 9;
  EXPECT_GT(relay->damaged, 0u);
  EXPECT_GT(requests, 2u) << "the line was not damaged enough to test recovery";

  // Each ZDATA after the first of a file follows a position request: its subpackets run
  // 512 (or 256 after a request at 512) for four, then 1024, unless the file ends first. A run
  // ends with its file: the block length carries over from one file to the next, so only the
  // runs after a position request within a file are checked.
  // The relay resynchronises its decoder when it passes a position request on, which can be in
  // the middle of a subpacket still in flight: such a subpacket reads short, with a bad CRC, and
  // its run cannot be judged.
  struct Run {
    std::vector<size_t> sizes;
    bool readable = true;
    bool ends_file = false;
  };
  std::vector<Run> runs;
  bool first_of_file = true;
  bool in_run = false;
  for (const wire::Event& e : relay->decoder.events) {
    if (e.kind == wire::Event::Header && (e.type == 4 || e.type == 11)) {
      // ZFILE or ZEOF: what follows is no longer the run's.
      if (in_run && e.type == 11) runs.back().ends_file = true;
      in_run = false;
      if (e.type == 4) first_of_file = true;
    }
    if (e.kind == wire::Event::Header && e.type == 10) {
      in_run = !first_of_file;
      if (in_run) runs.emplace_back();
      first_of_file = false;
    }
    if (e.kind == wire::Event::Subpacket && e.type == 10 && in_run) {
      runs.back().sizes.push_back(e.data.size());
      if (!e.crc_ok) runs.back().readable = false;
    }
  }
  size_t checked = 0;
  for (size_t r = 0; r < runs.size(); ++r) {
    const std::vector<size_t>& run = runs[r].sizes;
    // The file's last subpacket is as long as what is left of it.
    const size_t judged = runs[r].ends_file ? run.size() - 1 : run.size();
    if (judged < 5 || !runs[r].readable) continue;
    std::string sizes;
    for (size_t n : run) sizes += std::to_string(n) + " ";
    const size_t reduced = run[0];
    EXPECT_TRUE(reduced == 512 || reduced == 256) << "run " << r << ": " << sizes;
    for (size_t i = 1; i < 4; ++i) EXPECT_EQ(run[i], reduced) << "run " << r << ": " << sizes;
    EXPECT_EQ(run[4], 1024u) << "run " << r << ": " << sizes;
    ++checked;
  }
  EXPECT_GT(checked, 0u);
}

// The local abort: the cancel sequence reaches rz, which gives up at once.
TEST_F(ZmodemRz, LocalAbortCancelsTheReceiver) {
  files_ = {{"LONG.BIN", RandomBytes(1 << 20, 6)}};
  dir_.Write("LONG.BIN", files_[0].second);
  int to_sender[2], to_rz[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, to_sender), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, to_rz), 0);
  pid_t rz = StartRz(to_rz[1], to_rz[0]);
  close(to_rz[1]);
  auto relay = std::make_unique<rzpeer::Relay>(to_sender[1], to_rz[0], rzpeer::Relay::Options{});
  port_ = rzpeer::OpenCom1("fd:" + std::to_string(to_sender[0]));
  ASSERT_NE(port_, nullptr) << platform::FossilLastError();
  rzpeer::SendResult result = rzpeer::SendFiles(port_, {"C:\\LONG.BIN"}, 200000);
  auto stopped = std::chrono::steady_clock::now();
  rzpeer::ChildEnd end = rzpeer::WaitChild(rz, 30);
  double rz_took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count();
  ports::ClosePort(port_);
  relay->Stop();
  EXPECT_EQ(result.status, transfer::kStatusCancelled);
  bool cancel_seen = false;
  for (const wire::Event& e : relay->decoder.events) cancel_seen |= e.kind == wire::Event::Cancel;
  EXPECT_TRUE(cancel_seen);
  EXPECT_TRUE(end.exited);
  EXPECT_NE(end.status, 0);
  EXPECT_LT(rz_took, 5.0) << "rz did not react to the cancel";
}

// A receiver on the far end of the line that plays along until the offer it is told to refuse,
// then cancels as receivers do (five CANs and five backspaces) and says nothing more.
class CancellingReceiver {
 public:
  CancellingReceiver(int fd, int cancel_at_offer) : fd_(fd), cancel_at_(cancel_at_offer) {
    thread_ = std::thread([this] { Run(); });
  }
  ~CancellingReceiver() {
    stop_ = true;
    thread_.join();
  }
  CancellingReceiver(const CancellingReceiver&) = delete;
  CancellingReceiver& operator=(const CancellingReceiver&) = delete;

  // What the sender wrote, and where in it the cancel went out (0 before it did).
  std::vector<wire::Event> Events() {
    std::lock_guard lock(mutex_);
    return decoder_.events;
  }
  size_t CancelledAfterEvent() {
    std::lock_guard lock(mutex_);
    return cancelled_after_;
  }
  int FilesCompleted() {
    std::lock_guard lock(mutex_);
    return completed_;
  }

 private:
  void Run() {
    char buffer[4096];
    while (!stop_) {
      pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) return;
      std::lock_guard lock(mutex_);
      size_t before = decoder_.events.size();
      decoder_.Feed(std::string(buffer, static_cast<size_t>(n)));
      for (size_t k = before; k < decoder_.events.size(); ++k) Handle(decoder_.events[k], k);
    }
  }

  void Handle(const wire::Event& e, size_t index) {
    if (cancelled_after_ != 0) return;
    if (e.kind == wire::Event::Header && e.crc_ok) {
      if (e.type == 0) Say(wire::HexHeader(1, 0x20u << 24));  // ZRQINIT: ZRINIT, CRC-32
      if (e.type == 11 && e.value == received_) {             // ZEOF
        ++completed_;
        Say(wire::HexHeader(1, 0x20u << 24));
      }
      if (e.type == 8) Say(wire::HexHeader(8, 0));  // ZFIN
    } else if (e.kind == wire::Event::Subpacket && e.type == 4) {
      if (++offers_ == cancel_at_) {
        Say(std::string(5, '\x18') + std::string(5, '\x08'));
        cancelled_after_ = index + 1;
        return;
      }
      received_ = 0;
      Say(wire::HexHeader(9, 0));  // ZRPOS 0
    } else if (e.kind == wire::Event::Subpacket && e.type == 10 && e.crc_ok) {
      received_ += static_cast<uint32_t>(e.data.size());
    }
  }

  void Say(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }

  int fd_;
  int cancel_at_;
  int offers_ = 0;
  int completed_ = 0;
  uint32_t received_ = 0;
  size_t cancelled_after_ = 0;
  wire::Decoder decoder_;
  std::mutex mutex_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

enum class Driver { Fossil, Uart };

// Sessions that fail, on either driver: whatever went wrong, the code the sender ends with says
// so. Both drivers set the status to 0 in the port calls the sender makes while it winds up.
class ZmodemFailure : public ZmodemRz, public ::testing::WithParamInterface<Driver> {
 protected:
  // COM1 on one end of a new socketpair; the other end is the peer's.
  int OpenSenderLine() {
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    fds_.push_back(sv[0]);
    fds_.push_back(sv[1]);
    if (GetParam() == Driver::Uart) {
      OpenUartCom1(sv[0]);
    } else {
      port_ = rzpeer::OpenCom1("fd:" + std::to_string(sv[0]));
      EXPECT_NE(port_, nullptr) << platform::FossilLastError();
    }
    return sv[1];
  }
  void CloseSenderLine() {
    if (GetParam() == Driver::Uart) {
      CloseUartCom1();
    } else {
      ports::ClosePort(port_);
    }
  }

  // Two files, the door's settings.
  std::vector<std::string> WriteTwoFiles() {
    files_ = {{"FIRST.BIN", RandomBytes(60000, 21)}, {"SECOND.BIN", RandomBytes(40000, 22)}};
    for (const auto& [name, content] : files_) dir_.Write(name, content);
    return {"C:\\FIRST.BIN", "C:\\SECOND.BIN"};
  }

  // rz behind a relay on the sender's line; `watch` sees the sender's frames.
  std::unique_ptr<rzpeer::Relay> StartRzBehindRelay(int peer_fd, pid_t& rz,
                                                    std::function<void(const wire::Event&)> watch,
                                                    bool deaf_sender = false) {
    int to_rz[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, to_rz), 0);
    fds_.push_back(to_rz[0]);
    rz = StartRz(to_rz[1], to_rz[0]);
    close(to_rz[1]);
    rzpeer::Relay::Options options;
    options.watch = std::move(watch);
    options.cut_to_sender = deaf_sender;
    return std::make_unique<rzpeer::Relay>(peer_fd, to_rz[0], options);
  }

  static size_t CountHeaders(const std::vector<wire::Event>& events, int type) {
    size_t n = 0;
    for (const wire::Event& e : events) n += e.kind == wire::Event::Header && e.type == type;
    return n;
  }
};

// rz stopped while the second file is offered cancels the session: 9902, the first file whole.
TEST_P(ZmodemFailure, RzKilledAtTheSecondFileEndsWith9902) {
  std::vector<std::string> names = WriteTwoFiles();
  int peer = OpenSenderLine();
  ASSERT_NE(port_, nullptr);
  pid_t rz = -1;
  int offers = 0;
  auto relay = StartRzBehindRelay(peer, rz, [&](const wire::Event& e) {
    if (e.kind == wire::Event::Header && e.type == 4 && ++offers == 2) kill(rz, SIGTERM);
  });
  rzpeer::SendResult result = rzpeer::SendFiles(port_, names);
  CloseSenderLine();
  rzpeer::ChildEnd end = rzpeer::WaitChild(rz, 30);
  relay->Stop();
  EXPECT_EQ(result.status, transfer::kStatusCancelled);
  EXPECT_EQ(offers, 2);
  EXPECT_EQ(ReadHost(inbox_ + "/first.bin"), files_[0].second);
  EXPECT_FALSE(end.exited && end.status == 0);
}

// The line goes dead once the first file's data is out: after the data's last header, 21 ZEOFs
// go unanswered, no ZFIN follows, and the session ends with the time-out of the last wait.
TEST_P(ZmodemFailure, LineThatStopsAfterTheDataEndsWithTheLastTimeout) {
  std::vector<std::string> names = WriteTwoFiles();
  // The data goes at the clock's own pace: a slow line (the UART's, under a sanitizer, beside
  // other tests) must not meet the sender's waits for it ten times sooner. Then twenty-one waits
  // of a second each, on a clock ten times faster.
  ASSERT_TRUE(platform::SetClock("2026-12-22 10:00:00", 1.0));
  int peer = OpenSenderLine();
  ASSERT_NE(port_, nullptr);
  pid_t rz = -1;
  rzpeer::Relay* relay_seen = nullptr;
  std::atomic<bool> cut{false};
  auto relay = StartRzBehindRelay(peer, rz, [&](const wire::Event& e) {
    if (e.kind == wire::Event::Header && e.type == 11 && !cut.exchange(true)) {
      relay_seen->Cut(true, true);
      platform::SetClockRate(10.0);
    }
  });
  relay_seen = relay.get();
  rzpeer::SendResult result = rzpeer::SendFiles(port_, names);
  CloseSenderLine();
  rzpeer::WaitChild(rz, 0);
  relay->Stop();
  EXPECT_EQ(result.status, 2923);
  EXPECT_TRUE(cut);
  std::lock_guard lock(relay->mutex);
  // An answer of rz's already on its way when the line went may send the sender back to the
  // data once: the count starts after the data's last header.
  const std::vector<wire::Event>& events = relay->decoder.events;
  size_t after_data = 0;
  for (size_t k = 0; k < events.size(); ++k) {
    if (events[k].kind == wire::Event::Header && events[k].type == 10) after_data = k + 1;
  }
  const std::vector<wire::Event> tail(events.begin() + static_cast<std::ptrdiff_t>(after_data),
                                      events.end());
  EXPECT_EQ(CountHeaders(tail, 11), 21u);
  EXPECT_LE(CountHeaders(events, 11), 22u);
  EXPECT_EQ(CountHeaders(events, 8), 0u);
}

// rz is there, but nothing it says reaches the sender: six ZRQINITs, then 9934.
TEST_P(ZmodemFailure, ReceiverThatNeverAnswersEndsWith9934) {
  std::vector<std::string> names = WriteTwoFiles();
  // Six waits of ten seconds, on a clock 100 times faster: no answer is waited for.
  ASSERT_TRUE(platform::SetClock("2026-12-22 10:00:00", 100.0));
  int peer = OpenSenderLine();
  ASSERT_NE(port_, nullptr);
  pid_t rz = -1;
  // Cut from the start: rz speaks first, and a ZRINIT let through would start the session.
  auto relay = StartRzBehindRelay(peer, rz, nullptr, true);
  rzpeer::SendResult result = rzpeer::SendFiles(port_, names);
  CloseSenderLine();
  rzpeer::WaitChild(rz, 0);
  relay->Stop();
  EXPECT_EQ(result.status, transfer::kStatusNoReceiver);
  std::lock_guard lock(relay->mutex);
  EXPECT_EQ(CountHeaders(relay->decoder.events, 0), 6u);
}

// A receiver that cancels at the first or the second offer: 9902, the files before it complete,
// and nothing more from the sender, not even a cancel of its own.
TEST_P(ZmodemFailure, ReceiverCancelAtAnOfferEndsWith9902) {
  for (int offer : {1, 2}) {
    SCOPED_TRACE("cancel at offer " + std::to_string(offer));
    std::vector<std::string> names = WriteTwoFiles();
    int peer = OpenSenderLine();
    ASSERT_NE(port_, nullptr);
    CancellingReceiver receiver(peer, offer);
    rzpeer::SendResult result = rzpeer::SendFiles(port_, names);
    CloseSenderLine();
    EXPECT_EQ(result.status, transfer::kStatusCancelled);
    EXPECT_EQ(receiver.FilesCompleted(), offer - 1);
    std::vector<wire::Event> events = receiver.Events();
    size_t after = receiver.CancelledAfterEvent();
    ASSERT_GT(after, 0u);
    EXPECT_EQ(events.size(), after) << "the sender went on after the cancel";
  }
}

INSTANTIATE_TEST_SUITE_P(Drivers, ZmodemFailure, ::testing::Values(Driver::Fossil, Driver::Uart),
                         [](const ::testing::TestParamInfo<Driver>& test) {
                           return test.param == Driver::Uart ? "Uart" : "Fossil";
                         });

}  // namespace

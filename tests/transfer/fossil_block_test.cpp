// The FOSSIL port hands a data subpacket to the driver in one block call: the line must carry
// exactly the bytes it carried when the same block went byte by byte. A receiver that answers
// only what the sender's frames ask for makes the sender's stream deterministic, so the two
// streams can be compared whole, on a socketpair and on a pty.
#include <gtest/gtest.h>
#include <pty.h>

#include <random>

#include "platform/lines/fossil.h"
#include "tests/common/rz_peer.h"
#include "tests/common/temp_dir.h"

namespace {

constexpr int kZrqinit = 0, kZrinit = 1, kZfile = 4, kZfin = 8, kZrpos = 9, kZdata = 10, kZeof = 11;

// Receives the sender's files over `fd`, recording every byte the sender wrote.
class ScriptedReceiver {
 public:
  explicit ScriptedReceiver(int fd) : fd_(fd) {
    thread_ = std::thread([this] { Run(); });
  }
  ~ScriptedReceiver() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

  std::string stream;                                      // everything the sender wrote
  std::vector<std::pair<std::string, std::string>> files;  // name, content
  bool finished = false;

 private:
  void Send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }

  void Run() {
    wire::Decoder decoder;
    size_t seen = 0;
    bool in_offer = false;
    uint8_t buffer[8192];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!stop_ && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) return;
      const std::string chunk(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
      stream += chunk;
      decoder.Feed(chunk);
      for (; seen < decoder.events.size(); ++seen) {
        const wire::Event& e = decoder.events[seen];
        if (e.kind == wire::Event::OverAndOut) {
          finished = true;
          return;
        }
        if (e.kind == wire::Event::Subpacket) {
          if (in_offer) {
            files.emplace_back(std::string(e.data.c_str()), "");
            in_offer = false;
            Send(wire::HexHeader(kZrpos, 0));
          } else if (!files.empty()) {
            files.back().second += e.data;
          }
          continue;
        }
        if (e.kind != wire::Event::Header) continue;
        switch (e.type) {
          case kZrqinit:
          case kZeof:
            // Full duplex, overlapped I/O, 32-bit CRCs, no buffer limit.
            Send(wire::HexHeader(kZrinit, 0x23u << 24));
            break;
          case kZfile:
            in_offer = true;
            break;
          case kZfin:
            Send(wire::HexHeader(kZfin, 0));
            break;
          case kZdata:
          default:
            break;
        }
      }
    }
  }

  int fd_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(random());
  return s;
}

class FossilBlockWrite : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { signal(SIGPIPE, SIG_IGN); }
  void TearDown() override { unsetenv("FLIPO_COM1"); }

  // One session over a fresh line; `block_call` off sends every subpacket byte by byte.
  std::string Session(bool block_call, const std::vector<std::string>& names,
                      std::vector<std::pair<std::string, std::string>>& received) {
    int door_end = -1, peer_end = -1;
    std::string endpoint;
    if (GetParam()) {
      char slave_name[256] = {};
      EXPECT_EQ(openpty(&peer_end, &door_end, slave_name, nullptr, nullptr), 0);
      endpoint = slave_name;
    } else {
      int sv[2];
      EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
      door_end = sv[0];
      peer_end = sv[1];
      endpoint = "fd:" + std::to_string(door_end);
    }
    ScriptedReceiver receiver(peer_end);
    ports::PortRecord* port = rzpeer::OpenCom1(endpoint);
    EXPECT_NE(port, nullptr) << platform::FossilLastError();
    if (port == nullptr) return "";
    if (!block_call) ports::PortOps.QueueBlock = nullptr;
    rzpeer::SendResult result = rzpeer::SendFiles(port, names, 0, 60);
    ports::ClosePort(port);
    ports::SelectFossilDriver();
    receiver.Join();
    if (GetParam()) close(door_end);
    close(peer_end);
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(receiver.finished);
    received = receiver.files;
    return receiver.stream;
  }

  flipo_test::TempGameDir dir_;
};

TEST_P(FossilBlockWrite, LineCarriesTheSameBytesAsByteByByte) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"EMPTY.BIN", ""},
      {"SMALL.BIN", RandomBytes(1000, 4)},
      {"LARGE.BIN", RandomBytes(300000, 5)}};
  std::vector<std::string> names;
  for (const auto& [name, content] : files) {
    dir_.Write(name, content);
    names.push_back("C:\\" + name);
  }
  std::vector<std::pair<std::string, std::string>> with_block, byte_by_byte;
  const std::string a = Session(true, names, with_block);
  const std::string b = Session(false, names, byte_by_byte);
  EXPECT_GT(a.size(), 300000u);
  EXPECT_EQ(a.size(), b.size());
  EXPECT_TRUE(a == b) << "the block call changed what went on the line";
  ASSERT_EQ(with_block.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(with_block[i].second.size(), files[i].second.size()) << files[i].first;
    EXPECT_TRUE(with_block[i].second == files[i].second) << files[i].first;
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, FossilBlockWrite, ::testing::Values(false, true),
                         [](const auto& test) { return test.param ? "Pty" : "Socketpair"; });

}  // namespace

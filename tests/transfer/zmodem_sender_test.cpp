// The sender against a receiver scripted in the test: what real receivers do not do on demand
// (challenges, CRC requests, small buffers, skips, cancels, silence) and what broken ones do.
#include "transfer/zmodem_sender.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cctype>
#include <functional>
#include <map>

#include "platform/dos/clock.h"
#include "platform/dos/idle.h"
#include "platform/dos/testing_faults.h"
#include "support/status.h"
#include "tests/common/fake_port.h"
#include "tests/common/temp_dir.h"
#include "tests/common/wire.h"
#include "transfer/zmodem_framing.h"

namespace {

using wire::Event;

// Compares file contents without printing megabytes: sizes and the first difference.
::testing::AssertionResult SameBytes(const std::string& got, const std::string& want) {
  if (got == want) return ::testing::AssertionSuccess();
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  return ::testing::AssertionFailure()
         << "got " << got.size() << " bytes, want " << want.size() << ", first difference at " << i;
}

constexpr int kZcrce = 0x68, kZcrcg = 0x69, kZcrcw = 0x6B;

std::vector<int> g_log;

struct ReceivedFile {
  std::string info;
  std::string data;
  bool ended = false;
};

// A receiver in the test: answers as a plain receiver does unless `react` takes the event
// first (answering true when it handled it).
class Receiver {
 public:
  Receiver(flipo_test::FakeLine& line, wire::Decoder& decoder) : line_(line), decoder_(decoder) {}

  uint8_t flags = 0x20;  // CANFC32
  uint16_t buffer = 0;
  std::function<bool(const Event&)> react;
  std::vector<ReceivedFile> files;
  std::vector<Event> events;
  std::vector<size_t> subpacket_lengths;
  uint32_t position = 0;
  bool got_fin = false;
  bool over_and_out = false;

  void Say(const std::string& bytes) { line_.Say(bytes); }
  // Drops the rest of the frame and asks for `at`.
  void AskFor(uint32_t at) {
    decoder_.Resync();
    position = at;
    Say(wire::Bin32Header(9, at));
  }
  void Zrinit() { Say(wire::HexHeader(1, (static_cast<uint32_t>(flags) << 24) | buffer)); }

  void Handle(const Event& e) {
    events.push_back(e);
    if (react && react(e)) return;
    if (e.kind == Event::OverAndOut) {
      over_and_out = true;
      return;
    }
    if (e.kind == Event::Header) {
      if (!e.crc_ok) return;
      switch (e.type) {
        case 0:
          Zrinit();
          break;  // ZRQINIT
        case 4:
          files.emplace_back();
          break;  // ZFILE: the information follows
        case 10:  // ZDATA
          if (e.value != position) AskFor(position);
          break;
        case 11:  // ZEOF
          if (e.value == position) {
            files.back().ended = true;
            Zrinit();
          }
          break;
        case 8:  // ZFIN
          got_fin = true;
          Say(wire::HexHeader(8, 0));
          break;
        default:
          break;
      }
      return;
    }
    if (e.kind != Event::Subpacket) return;
    if (e.type == 4) {
      files.back().info = e.data;
      position = 0;
      Say(wire::HexHeader(9, 0));
      return;
    }
    EXPECT_TRUE(e.crc_ok);
    subpacket_lengths.push_back(e.data.size());
    files.back().data += e.data;
    position += static_cast<uint32_t>(e.data.size());
    if (e.end == kZcrcw) Say(wire::HexHeader(3, position));
  }

 private:
  flipo_test::FakeLine& line_;
  wire::Decoder& decoder_;
};

class ZmodemSession : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log.clear();
    // The double's line is never idle: the idle rule would only slow the test down.
    platform::SetIdleRule(false);
  }
  void TearDown() override {
    platform::SetIdleRule(true);
    if (list_ != nullptr) transfer::FreeFileList(*z, list_, kListSize);
    transfer::ReleaseZmodemSender(z);
    platform::testing::ClearFileFaults();
    platform::ResetClock();
  }

  // The sender set up as the door sets it up, with these files listed.
  void Start(const std::vector<std::string>& names) {
    transfer::CreateZmodemSender(z, &port.record);
    ASSERT_NE(z, nullptr);
    transfer::SetReplyWait(*z, 182, 5);
    transfer::SetZmodemFinishWait(*z, 18, 0);
    transfer::SetZmodemFileOptions(*z, 1, false, 4);
    transfer::InstallNextFileHook(*z, transfer::NextListedFile);
    transfer::InstallLogHook(*z,
                             [](transfer::ZmodemSender&, uint16_t code) { g_log.push_back(code); });
    transfer::PrepareZmodemSend(*z);
    transfer::NewFileList(*z, list_, kListSize);
    for (const std::string& name : names) transfer::AppendToFileList(*z, list_, name);
    transfer::AttachFileList(*z, list_);
  }

  // Steps the sender until it finishes, handing the receiver every event it writes.
  uint16_t Run(int max_steps = 2'000'000) {
    size_t fed = 0;
    for (int i = 0; i < max_steps; ++i) {
      int result = transfer::ZmodemSendStep(*z);
      uint16_t status = support::GetCommStatus();
      // The internal "header received" and "nothing yet" never outlive a step.
      EXPECT_NE(status, transfer::kStatusHeaderReceived);
      EXPECT_NE(status, transfer::kStatusNothingYet);
      if (port.line.sent.size() > fed) {
        size_t before = decoder.events.size();
        decoder.Feed(port.line.sent.substr(fed));
        fed = port.line.sent.size();
        for (size_t k = before; k < decoder.events.size(); ++k) receiver.Handle(decoder.events[k]);
      }
      if (result == transfer::kStepFinished) return status;
    }
    ADD_FAILURE() << "the sender did not finish; state " << int(z->State);
    return 0xFFFF;
  }

  std::string Content(size_t n, int seed = 1) {
    std::string s(n, '\0');
    uint32_t x = static_cast<uint32_t>(seed) * 2654435761u;
    for (char& c : s) {
      x = x * 1664525u + 1013904223u;
      c = static_cast<char>(x >> 24);
    }
    return s;
  }

  size_t Count(int type) const {
    size_t n = 0;
    for (const Event& e : receiver.events) n += e.kind == Event::Header && e.type == type;
    return n;
  }

  static constexpr uint16_t kListSize = 1024;
  flipo_test::TempGameDir dir;
  flipo_test::FakePort port;
  wire::Decoder decoder;
  Receiver receiver{port.line, decoder};
  transfer::ZmodemSender* z = nullptr;
  uint8_t* list_ = nullptr;
};

TEST_F(ZmodemSession, SendsEveryFileWithItsInformation) {
  const std::map<std::string, std::string> files = {{"EMPTY.ZIP", ""},
                                                    {"ONE.ZIP", "x"},
                                                    {"MID.ZIP", Content(1000)},
                                                    {"BIG.ZIP", Content(70000, 2)}};
  std::vector<std::string> names;
  for (const auto& [name, content] : files) {
    dir.Write(name, content);
    names.push_back("C:\\" + name);
  }
  Start(names);
  EXPECT_EQ(Run(), 0);
  ASSERT_EQ(receiver.files.size(), files.size());
  size_t i = 0;
  for (const auto& [name, content] : files) {
    const ReceivedFile& got = receiver.files[i++];
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(c));
    EXPECT_EQ(got.info.substr(0, got.info.find('\0')), lower);
    EXPECT_EQ(got.info.substr(lower.size() + 1, got.info.find(' ') - lower.size() - 1),
              std::to_string(content.size()));
    EXPECT_EQ(got.data, content) << name;
    EXPECT_TRUE(got.ended);
  }
  EXPECT_TRUE(receiver.got_fin);
  EXPECT_TRUE(receiver.over_and_out);
  EXPECT_EQ(g_log, (std::vector<int>{4, 5, 4, 5, 4, 5, 4, 5}));
  // The door's management option goes out in ZF1 of the offer.
  for (const Event& e : receiver.events) {
    if (e.kind == Event::Header && e.type == 4) {
      EXPECT_EQ((e.value >> 16) & 0xFF, 4u);
    }
  }
  EXPECT_EQ(port.record.StripErrorClass, 0);
}

TEST_F(ZmodemSession, EmptyFileIsOneEmptyZcrceAndZeofAtZero) {
  dir.Write("NULL.ZIP", "");
  Start({"NULL.ZIP"});
  EXPECT_EQ(Run(), 0);
  std::vector<const Event*> after_zdata;
  bool in_data = false;
  for (const Event& e : receiver.events) {
    if (e.kind == Event::Header && e.type == 10) in_data = true;
    if (in_data) after_zdata.push_back(&e);
  }
  ASSERT_GE(after_zdata.size(), 3u);
  EXPECT_EQ(after_zdata[1]->kind, Event::Subpacket);
  EXPECT_EQ(after_zdata[1]->data, "");
  EXPECT_EQ(after_zdata[1]->end, kZcrce);
  EXPECT_EQ(after_zdata[2]->type, 11);
  EXPECT_EQ(after_zdata[2]->value, 0u);
}

TEST_F(ZmodemSession, EmptyListSendsZfinAndEndsWith9906) {
  Start({});
  EXPECT_EQ(Run(), transfer::kStatusNothingOffered);
  EXPECT_EQ(Count(8), 1u);
  EXPECT_EQ(Count(4), 0u);
}

// A receiver that answers the ZFIN with ZRINIT did not hear it: the sender says it again, up to
// its reply retries, and still ends well when the receiver never does.
struct LostFin {
  int lost;
  size_t fins;
  bool over_and_out;
};
class ZmodemLostFin : public ZmodemSession, public ::testing::WithParamInterface<LostFin> {};

TEST_P(ZmodemLostFin, ZfinIsSentAgain) {
  dir.Write("LAST.ZIP", Content(3000, 7));
  Start({"LAST.ZIP"});
  int lost = GetParam().lost;
  receiver.react = [&](const Event& e) {
    if (e.kind != Event::Header || e.type != 8 || lost == 0) return false;
    --lost;
    receiver.Zrinit();
    return true;
  };
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Count(8), GetParam().fins);
  EXPECT_EQ(receiver.over_and_out, GetParam().over_and_out);
  ASSERT_EQ(receiver.files.size(), 1u);
  EXPECT_TRUE(receiver.files[0].ended);
}

INSTANTIATE_TEST_SUITE_P(Answers, ZmodemLostFin,
                         ::testing::Values(LostFin{1, 2, true}, LostFin{5, 6, true},
                                           LostFin{100, 6, false}));

// A position request mid-stream: queued output is thrown away, a new ZDATA starts at the asked
// offset, four subpackets of 512 follow and the fifth is 1024 again; a second request goes to 256.
TEST_F(ZmodemSession, PositionRequestsShortenTheBlocks) {
  std::string content = Content(40000, 3);
  dir.Write("RPOS.ZIP", content);
  int data_subpackets = 0;
  int requests = 0;
  receiver.react = [&](const Event& e) {
    if (e.kind != Event::Subpacket || e.type != 10) return false;
    ++data_subpackets;
    if ((data_subpackets == 5 || data_subpackets == 8) && requests < 2) {
      ++requests;  // the receiver drops this subpacket and asks again
      receiver.AskFor(receiver.position);
      return true;
    }
    return false;
  };
  Start({"RPOS.ZIP"});
  EXPECT_EQ(Run(), 0);
  ASSERT_EQ(receiver.files.size(), 1u);
  EXPECT_TRUE(SameBytes(receiver.files[0].data, content));
  EXPECT_GE(port.line.output_flushes, 2);
  // The lengths after the first request: 512 x4, 1024; after the second, within that run: 256.
  const std::vector<size_t>& lengths = receiver.subpacket_lengths;
  ASSERT_GT(lengths.size(), 12u);
  // Sent and taken: 4 x 1024, then (dropped #5), 512, 512, (dropped #8 at 512) 256 x4, 1024...
  std::vector<size_t> expected = {1024, 1024, 1024, 1024, 512, 512, 256, 256, 256, 256, 1024};
  EXPECT_EQ(std::vector<size_t>(lengths.begin(), lengths.begin() + 11), expected);
}

TEST_F(ZmodemSession, ReceiverBufferGetsZcrcwAndAWaitForZack) {
  std::string content = Content(12000, 4);
  dir.Write("WIN.ZIP", content);
  receiver.buffer = 4096;
  bool held_ack = false;
  size_t sent_when_held = 0;
  receiver.react = [&](const Event& e) {
    if (e.kind == Event::Subpacket && e.type == 10 && e.end == kZcrcw && !held_ack) {
      held_ack = true;
      receiver.files.back().data += e.data;
      receiver.position += static_cast<uint32_t>(e.data.size());
      receiver.subpacket_lengths.push_back(e.data.size());
      sent_when_held = port.line.sent.size();
      return true;  // no ZACK yet
    }
    return false;
  };
  Start({"WIN.ZIP"});
  // Without the ZACK the sender keeps waiting and writes nothing more.
  for (int i = 0; i < 2000 && !held_ack; ++i) {
    transfer::ZmodemSendStep(*z);
    decoder.Feed(port.line.sent.substr(decoder.consumed()));
    while (receiver.events.size() < decoder.events.size())
      receiver.Handle(decoder.events[receiver.events.size()]);
  }
  ASSERT_TRUE(held_ack);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(transfer::ZmodemSendStep(*z), transfer::kStepWaiting);
  EXPECT_EQ(port.line.sent.size(), sent_when_held);
  receiver.Say(wire::HexHeader(3, receiver.position));
  receiver.react = nullptr;
  size_t done_events = decoder.events.size();
  int result = 0;
  for (int i = 0; i < 100000 && result != transfer::kStepFinished; ++i) {
    result = transfer::ZmodemSendStep(*z);
    decoder.Feed(port.line.sent.substr(decoder.consumed()));
    while (receiver.events.size() < decoder.events.size())
      receiver.Handle(decoder.events[receiver.events.size()]);
  }
  EXPECT_EQ(support::GetCommStatus(), 0);
  EXPECT_TRUE(SameBytes(receiver.files[0].data, content));
  // ZCRCW closes each window of 4096 bytes, and a fresh ZDATA opens the next.
  std::vector<int> ends;
  for (const Event& e : receiver.events) {
    if (e.kind == Event::Subpacket && e.type == 10) ends.push_back(e.end);
  }
  std::vector<int> expected = {kZcrcg, kZcrcg, kZcrcg, kZcrcw, kZcrcg, kZcrcg,
                               kZcrcg, kZcrcw, kZcrcg, kZcrcg, kZcrcg, kZcrce};
  EXPECT_EQ(ends, expected);
  EXPECT_EQ(decoder.events[done_events].type, 10);
}

TEST_F(ZmodemSession, ChallengeAndCrcRequestsAreAnswered) {
  std::string content = Content(30000, 5);
  dir.Write("ASK.ZIP", content);
  bool challenged = false, crc_asked = false;
  uint32_t crc_answer = 0, challenge_answer = 0;
  receiver.react = [&](const Event& e) {
    if (e.kind == Event::Header && e.type == 0 && !challenged) {
      challenged = true;
      receiver.Say(wire::HexHeader(14, 0x5EED1234));  // ZCHALLENGE
      return true;
    }
    if (e.kind == Event::Header && e.type == 3) {  // ZACK to the challenge
      challenge_answer = e.value;
      receiver.Zrinit();
      return true;
    }
    if (e.kind == Event::Subpacket && e.type == 4 && !crc_asked) {
      crc_asked = true;
      receiver.files.back().info = e.data;
      receiver.Say(wire::HexHeader(13, 0));  // ZCRC
      return true;
    }
    if (e.kind == Event::Header && e.type == 13) {
      EXPECT_EQ(e.form, 'B');
      crc_answer = e.value;
      receiver.position = 0;
      receiver.Say(wire::HexHeader(9, 0));
      return true;
    }
    return false;
  };
  Start({"ASK.ZIP"});
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(challenge_answer, 0x5EED1234u);
  EXPECT_EQ(crc_answer,
            ~static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(content.data()),
                                         static_cast<uInt>(content.size()))));
  EXPECT_TRUE(SameBytes(receiver.files[0].data, content));
}

TEST_F(ZmodemSession, SkippedFileIsClosedAndTheNextOneSent) {
  dir.Write("SKIP.ZIP", Content(5000, 6));
  dir.Write("KEEP.ZIP", Content(3000, 7));
  bool skipped = false;
  receiver.react = [&](const Event& e) {
    if (e.kind == Event::Subpacket && e.type == 4 && !skipped) {
      skipped = true;
      receiver.files.pop_back();
      receiver.Say(wire::HexHeader(5, 0));  // ZSKIP
      return true;
    }
    return false;
  };
  Start({"SKIP.ZIP", "KEEP.ZIP"});
  EXPECT_EQ(Run(), 0);
  ASSERT_EQ(receiver.files.size(), 1u);
  EXPECT_TRUE(SameBytes(receiver.files[0].data, Content(3000, 7)));
  EXPECT_EQ(g_log, (std::vector<int>{4, 7, 4, 5}));
  EXPECT_FALSE(z->Protocol->FileOpen);
}

TEST_F(ZmodemSession, FiveCansEndWith9902AndNoCancelOfOurOwn) {
  dir.Write("CAN.ZIP", Content(50000, 8));
  size_t sent_at_cancel = 0;
  receiver.react = [&](const Event& e) {
    if (e.kind == Event::Subpacket && e.type == 10 && sent_at_cancel == 0) {
      receiver.Say("\x18\x18\x18\x18\x18\x18\x18\x18\x08\x08");
      sent_at_cancel = port.line.sent.size();
      return true;
    }
    return false;
  };
  Start({"CAN.ZIP"});
  EXPECT_EQ(Run(), transfer::kStatusCancelled);
  for (const Event& e : decoder.events) EXPECT_NE(e.kind, Event::Cancel);
  EXPECT_EQ(g_log, (std::vector<int>{4, 6}));
  EXPECT_FALSE(z->Protocol->FileOpen);
}

TEST_F(ZmodemSession, LocalAbortSendsTheCancelSequence) {
  dir.Write("ESC.ZIP", Content(50000, 9));
  receiver.react = [&](const Event& e) {
    if (e.kind == Event::Subpacket && e.type == 10) port.line.abort = true;
    return false;
  };
  Start({"ESC.ZIP"});
  EXPECT_EQ(Run(), transfer::kStatusCancelled);
  EXPECT_NE(port.line.sent.find(std::string(8, '\x18') + std::string(10, '\x08')),
            std::string::npos);
  EXPECT_FALSE(z->Protocol->FileOpen);
  EXPECT_EQ(g_log, (std::vector<int>{4, 6}));
}

// A receiver buffer near 64 KB still gets its ZCRCW before the count passes it.
TEST_F(ZmodemSession, LargeReceiverBufferStillClosesItsWindows) {
  std::string content = Content(200000, 16);
  dir.Write("WIDE.ZIP", content);
  receiver.buffer = 65000;
  Start({"WIDE.ZIP"});
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(SameBytes(receiver.files[0].data, content));
  size_t since_header = 0, windows = 0;
  for (const Event& e : receiver.events) {
    if (e.kind == Event::Header && e.type == 10) since_header = 0;
    if (e.kind != Event::Subpacket || e.type != 10) continue;
    since_header += e.data.size();
    EXPECT_LT(since_header, 65000u + 1024u);
    windows += e.end == kZcrcw;
  }
  EXPECT_EQ(windows, 3u);
}

// A list broken after its first name: that file goes, the session ends properly, and the
// status says the list was broken instead of success.
TEST_F(ZmodemSession, BrokenListIsReportedAfterTheFilesBeforeIt) {
  dir.Write("A.ZIP", Content(100, 17));
  Start({});
  std::string text = "A.ZIP;" + std::string(90, 'X');
  std::copy(text.begin(), text.end(), list_);
  EXPECT_EQ(Run(), transfer::kStatusListBroken);
  ASSERT_EQ(receiver.files.size(), 1u);
  EXPECT_TRUE(SameBytes(receiver.files[0].data, Content(100, 17)));
  EXPECT_TRUE(receiver.got_fin);
}

// Timer cases run on a clock 200 times faster than real time.
class ZmodemSessionTimed : public ZmodemSession {
 protected:
  void SetUp() override {
    ZmodemSession::SetUp();
    ASSERT_TRUE(platform::SetClock("2026-12-22 10:00:00", 200.0));
  }
};

TEST_F(ZmodemSessionTimed, SilentReceiverGivesUpAfterSixZrqinits) {
  dir.Write("NONE.ZIP", "x");
  receiver.react = [](const Event&) { return true; };
  Start({"NONE.ZIP"});
  uint32_t start = platform::BiosTicks();
  EXPECT_EQ(Run(50'000'000), transfer::kStatusNoReceiver);
  uint32_t took = platform::BiosTicks() - start;
  EXPECT_EQ(Count(0), 6u);
  EXPECT_GE(took, 6u * 182u);
  // Six ten-second waits, not a seventh; the slack is for a loaded machine, where a pause of
  // the host is 200 times longer on this clock.
  EXPECT_LT(took, 10u * 182u);
}

// A receiver that announced a buffer and loses the subpacket that closes a window: the sender
// waits out its timer, starts the window again and the file still arrives.
TEST_F(ZmodemSessionTimed, LostWindowEndIsSentAgain) {
  std::string content = Content(20000, 18);
  dir.Write("LOSSY.ZIP", content);
  receiver.buffer = 4096;
  bool lost = false;
  receiver.react = [&](const Event& e) {
    if (e.kind == Event::Subpacket && e.type == 10 && e.end == kZcrcw && !lost) return lost = true;
    return false;
  };
  Start({"LOSSY.ZIP"});
  EXPECT_EQ(Run(50'000'000), 0);
  EXPECT_TRUE(SameBytes(receiver.files[0].data, content));
}

// One that never acknowledges at all: the sender gives up after its retries instead of
// refilling the window for ever.
TEST_F(ZmodemSessionTimed, MissingAcknowledgementsEndTheTransfer) {
  dir.Write("DEAF.ZIP", Content(300000, 19));
  receiver.buffer = 4096;
  bool deaf = false;
  receiver.react = [&](const Event& e) {
    deaf = deaf || (e.kind == Event::Subpacket && e.type == 10 && e.end == kZcrcw);
    return deaf;
  };
  // Twenty-one waits of a minute each: on a clock 4000 times faster.
  ASSERT_TRUE(platform::SetClock("2026-12-22 10:00:00", 4000.0));
  Start({"DEAF.ZIP"});
  EXPECT_EQ(Run(50'000'000), 2923);
  EXPECT_EQ(g_log, (std::vector<int>{4, 6}));
  EXPECT_FALSE(z->Protocol->FileOpen);
  EXPECT_EQ(Count(10), 21u);  // the first ZDATA and one after each of the first 20 waits
}

// A receiver that goes quiet once a file's data is in: ZEOF is said 21 times, no ZFIN follows,
// and the session ends with the last wait's time-out, the file closed and reported failed.
TEST_F(ZmodemSessionTimed, QuietAfterTheDataEndsWithTheLastTimeout) {
  dir.Write("QUIET.ZIP", Content(5000, 23));
  dir.Write("NEXT.ZIP", Content(100, 24));
  receiver.react = [](const Event& e) { return e.kind == Event::Header && e.type == 11; };
  Start({"QUIET.ZIP", "NEXT.ZIP"});
  EXPECT_EQ(Run(50'000'000), 2923);
  EXPECT_EQ(Count(11), 21u);
  EXPECT_EQ(Count(8), 0u);
  EXPECT_EQ(g_log, (std::vector<int>{4, 6}));
  EXPECT_FALSE(z->Protocol->FileOpen);
}

TEST_F(ZmodemSessionTimed, FloodOfGarbageEndsWithinTheTimers) {
  dir.Write("FLOOD.ZIP", "x");
  receiver.react = [](const Event&) { return true; };
  Start({"FLOOD.ZIP"});
  std::string garbage = Content(4096, 10);
  for (char& c : garbage)
    if (c == 0x18) c = 'x';
  for (int i = 0; i < 50'000'000; ++i) {
    if (port.line.incoming.size() < 8192) port.line.Say(garbage);
    if (transfer::ZmodemSendStep(*z) == transfer::kStepFinished) break;
  }
  EXPECT_EQ(support::GetCommStatus(), transfer::kStatusNoReceiver);
}

TEST_F(ZmodemSession, PositionsPastTheEndAndBackwardsStillDeliverTheFile) {
  std::string content = Content(20000, 11);
  dir.Write("MOVE.ZIP", content);
  int requests = 0;
  receiver.react = [&](const Event& e) {
    if (e.kind == Event::Subpacket && e.type == 4) {
      receiver.files.back().info = e.data;
      receiver.Say(wire::HexHeader(9, 1u << 30));  // far past the end
      return true;
    }
    if (e.kind == Event::Header && e.type == 10) {
      EXPECT_LE(e.value, content.size());
      if (requests == 0) return true;  // take the empty tail as it comes
    }
    if (e.kind == Event::Subpacket && e.type == 10 && requests == 0) {
      EXPECT_EQ(e.data, "");
      EXPECT_EQ(e.end, kZcrce);
      return true;
    }
    if (e.kind == Event::Header && e.type == 11 && requests == 0) {
      // ZEOF at the end, before any data: ask for the start.
      ++requests;
      receiver.position = 0;
      receiver.Say(wire::HexHeader(9, 0));
      return true;
    }
    if (e.kind == Event::Subpacket && e.type == 10 && receiver.position == 8192 && requests == 1) {
      // Backwards: throw away what came and ask for 2048 again.
      ++requests;
      receiver.files.back().data.resize(2048);
      receiver.AskFor(2048);
      return true;
    }
    return false;
  };
  Start({"MOVE.ZIP"});
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(requests, 2);
  EXPECT_TRUE(SameBytes(receiver.files[0].data, content));
}

TEST_F(ZmodemSession, GarbledHeadersAreAnsweredAndSurvived) {
  std::string content = Content(9000, 12);
  dir.Write("NOISE.ZIP", content);
  bool noisy = false;
  receiver.react = [&](const Event& e) {
    if (e.kind == Event::Header && e.type == 0 && !noisy) {
      noisy = true;
      receiver.Say(wire::HexHeader(1, 0x20000000, /*upper=*/true));  // dropped
      receiver.Say(
          "**\x18"
          "Bxx\r\n*\x18"
          "C\x01\x02");  // cut short
      receiver.Zrinit();
      return true;
    }
    return false;
  };
  Start({"NOISE.ZIP"});
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(SameBytes(receiver.files[0].data, content));
  EXPECT_GE(z->Protocol->ErrorCount, 1);
}

TEST_F(ZmodemSession, UnreadableFileCancelsAndKeepsTheReadError) {
  dir.Write("SICK.ZIP", Content(30000, 13));
  receiver.react = [&](const Event& e) {
    if (e.kind == Event::Subpacket && e.type == 10 && receiver.position >= 8192) {
      platform::testing::SetReadFailPath(dir.Host("SICK.ZIP"));
    }
    return false;
  };
  Start({"SICK.ZIP"});
  EXPECT_EQ(Run(), platform::kDeviceReadFault);
  EXPECT_NE(port.line.sent.find(std::string(8, '\x18')), std::string::npos);
  EXPECT_FALSE(z->Protocol->FileOpen);
  EXPECT_EQ(g_log, (std::vector<int>{4, 6}));
}

TEST_F(ZmodemSession, FileThatShrinksEndsAtItsNewEnd) {
  std::string content = Content(40000, 14);
  dir.Write("SHRINK.ZIP", content);
  bool cut = false;
  receiver.react = [&](const Event& e) {
    if (e.kind == Event::Subpacket && e.type == 10 && !cut) {
      cut = true;
      dir.Write("SHRINK.ZIP", content.substr(0, 10000));
    }
    return false;
  };
  Start({"SHRINK.ZIP"});
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(SameBytes(receiver.files[0].data, content.substr(0, 10000)));
  EXPECT_FALSE(z->Protocol->FileOpen);
}

// A file that grows while it goes out: what was read past the old size can still be asked for
// again.
TEST_F(ZmodemSession, FileThatGrowsCanBeRepositionedPastItsOldSize) {
  std::string content = Content(20000, 20);
  dir.Write("GROW.ZIP", content.substr(0, 10000));
  bool grown = false, asked = false;
  receiver.react = [&](const Event& e) {
    if (e.kind == Event::Subpacket && e.type == 10 && !grown) {
      grown = true;
      dir.Write("GROW.ZIP", content);
    }
    if (e.kind == Event::Subpacket && e.type == 10 && receiver.position == 14336 && !asked) {
      asked = true;
      receiver.AskFor(13312);
      receiver.files.back().data.resize(13312);
      return true;
    }
    return false;
  };
  Start({"GROW.ZIP"});
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(asked);
  EXPECT_TRUE(SameBytes(receiver.files[0].data, content));
}

TEST_F(ZmodemSession, MissingFileCancelsWith9902) {
  Start({"GONE.ZIP"});
  EXPECT_EQ(Run(), transfer::kStatusCancelled);
  EXPECT_NE(port.line.sent.find(std::string(8, '\x18')), std::string::npos);
  EXPECT_EQ(g_log, (std::vector<int>{4, 6}));
}

TEST_F(ZmodemSession, Crc16ReceiverGetsCrc16Frames) {
  std::string content = Content(5000, 15);
  dir.Write("OLD.ZIP", content);
  receiver.flags = 0;
  decoder.crc32 = false;
  Start({"OLD.ZIP"});
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(SameBytes(receiver.files[0].data, content));
  for (const Event& e : receiver.events) {
    if (e.kind == Event::Header && e.type == 10) {
      EXPECT_EQ(e.form, 'A');
    }
  }
  EXPECT_EQ(z->Protocol->CheckKind, 3);
}

}  // namespace

// Whole sessions pinned to the byte: every byte value, escapes at the ends of runs, '@' before
// CR in both halves of the byte range, a window closed by ZCRCW and a position request in the
// middle of the stream. Any change to what goes on the line shows as a different fingerprint.
class ZmodemTranscript : public ZmodemSession {
 protected:
  static std::string TrickyContent() {
    std::string s;
    for (int round = 0; round < 12; ++round) {
      for (int b = 0; b < 256; ++b) s.push_back(static_cast<char>((b * 7 + round * 13) & 0xFF));
      s += "@\r@\x8d\xc0\r\xc0\x8d@@\r\x18\x18\x18\x11\x13\x10\x90\x91\x93\x7f\xff\r";
      s += std::string(static_cast<size_t>(300 + round * 41), static_cast<char>('a' + round));
      s += std::string(static_cast<size_t>(5 + round), '\x18');
    }
    return s;
  }
};

TEST_F(ZmodemTranscript, SessionsAreByteForByteWhatTheyWere) {
  struct Case {
    const char* label;
    uint8_t flags;
    uint16_t buffer;
    bool ask_back;
    size_t length;
    uint32_t crc;
  };
  const Case cases[] = {
      {"crc32", 0x20, 0, false, 10319, 0x6540F27Du},
      {"crc32, 4096-byte receiver", 0x20, 4096, false, 10347, 0x77D2D5CDu},
      {"crc32, every control escaped", 0x60, 0, false, 11043, 0xBE9449F6u},
      {"crc16", 0x00, 0, false, 10289, 0x3A43F889u},
      {"crc32, asked back mid-stream", 0x20, 0, true, 13571, 0x6CFD31C8u},
  };
  const std::string content = TrickyContent();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (z != nullptr) {
      transfer::FreeFileList(*z, list_, kListSize);
      transfer::ReleaseZmodemSender(z);
    }
    port.line = flipo_test::FakeLine{};
    decoder = wire::Decoder{};
    decoder.crc32 = (c.flags & 0x20) != 0;
    receiver.files.clear();
    receiver.events.clear();
    receiver.position = 0;
    receiver.flags = c.flags;
    receiver.buffer = c.buffer;
    bool asked = false;
    receiver.react = [&](const Event& e) {
      if (!c.ask_back || asked || e.kind != Event::Subpacket || e.type == 4) return false;
      if (receiver.position < 3000) return false;
      asked = true;
      receiver.files.back().data.resize(1000);
      receiver.AskFor(1000);
      return true;
    };
    dir.Write("T.BIN", content);
    Start({"T.BIN"});
    // The offer would otherwise carry the file's time stamp, which changes with every run.
    z->Protocol->OpenSendFileHook = [](transfer::ZmodemSender& s) {
      transfer::OpenSendFile(s);
      s.Protocol->FileTime = 0;
    };
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(asked, c.ask_back);
    ASSERT_EQ(receiver.files.size(), 1u);
    EXPECT_TRUE(SameBytes(receiver.files[0].data, content));
    const std::string& sent = port.line.sent;
    uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(sent.data()), static_cast<uInt>(sent.size())));
    EXPECT_EQ(sent.size(), c.length);
    EXPECT_EQ(crc, c.crc) << std::hex << crc;
  }
}

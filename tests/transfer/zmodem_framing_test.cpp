#include "transfer/zmodem_framing.h"

#include <gtest/gtest.h>

#include <random>

#include "support/crc.h"
#include "support/status.h"
#include "tests/common/fake_port.h"
#include "tests/common/wire.h"

namespace {

using transfer::ParseOutcome;

class ZmodemFraming : public ::testing::Test {
 protected:
  void SetUp() override {
    transfer::CreateZmodemSender(sender, &port.record);
    ASSERT_NE(sender, nullptr);
  }
  void TearDown() override { transfer::ReleaseZmodemSender(sender); }

  // Feeds bytes to a fresh parser state and answers the last outcome.
  ParseOutcome Parse(const std::string& bytes) {
    ParseOutcome last = ParseOutcome::NeedMore;
    for (char c : bytes) {
      last = transfer::ParseHeaderByte(*sender, static_cast<uint8_t>(c));
      if (last != ParseOutcome::NeedMore) break;
    }
    return last;
  }

  flipo_test::FakePort port;
  transfer::ZmodemSender* sender = nullptr;
};

TEST_F(ZmodemFraming, HexZrqinitIsByteForByte) {
  transfer::SendHexHeader(*sender, transfer::kZrqinit);
  EXPECT_EQ(port.line.sent, std::string("**\x18"
                                        "B00000000000000\r\x8a\x11"));
}

TEST_F(ZmodemFraming, HexZfinAndZackEndWithoutXon) {
  for (uint8_t type : {transfer::kZfin, transfer::kZack}) {
    port.line.sent.clear();
    transfer::SendHexHeader(*sender, type);
    EXPECT_EQ(port.line.sent, wire::HexHeader(type, 0).substr(0, 20)) << int(type);
  }
}

TEST_F(ZmodemFraming, EscapesFollowTheRules) {
  struct Case {
    uint8_t escape_controls;
    uint8_t last_sent;
    uint8_t byte;
    std::string expected;
  };
  const Case cases[] = {
      {0, 0x41, 0x0D, "\x0D"},     {0, 0x40, 0x0D, "\x18\x4D"}, {0, 0xC0, 0x0D, "\x18\x4D"},
      {0, 0x40, 0x8D, "\x18\xCD"}, {0, 0x00, 0x18, "\x18\x58"}, {0, 0x00, 0x91, "\x18\xD1"},
      {0, 0x00, 0x10, "\x18\x50"}, {0, 0x00, 0x11, "\x18\x51"}, {0, 0x00, 0x13, "\x18\x53"},
      {0, 0x00, 0x90, "\x18\xD0"}, {0, 0x00, 0x93, "\x18\xD3"}, {0, 0x00, 0x01, "\x01"},
      {0, 0x00, 0x12, "\x12"},     {0, 0x00, 0x7F, "\x7F"},     {0, 0x00, 0xFF, "\xFF"},
      {1, 0x00, 0x01, "\x18\x41"}, {1, 0x00, 0x81, "\x18\xC1"}, {1, 0x00, 0x20, "\x20"},
      {1, 0x00, 0xA0, "\xA0"},     {1, 0x00, 0x0D, "\x18\x4D"},
  };
  for (const Case& c : cases) {
    sender->EscapeControls = c.escape_controls;
    sender->LastSent = c.last_sent;
    uint8_t text[2];
    uint8_t length = transfer::EscapeByte(*sender, c.byte, text);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text), length), c.expected)
        << "byte " << int(c.byte) << " after " << int(c.last_sent);
    EXPECT_EQ(sender->LastSent, text[length - 1]);
  }
}

TEST_F(ZmodemFraming, BinaryCrc32HeaderNeedsNineBytes) {
  std::string frame = wire::Bin32Header(transfer::kZrpos, 0x01020304);
  ASSERT_EQ(frame.size(), 3u + 9u);
  EXPECT_EQ(Parse(frame.substr(0, 11)), ParseOutcome::NeedMore);
  EXPECT_EQ(transfer::ParseHeaderByte(*sender, static_cast<uint8_t>(frame[11])),
            ParseOutcome::Header);
  EXPECT_EQ(sender->RxHeaderType, transfer::kZrpos);
  EXPECT_EQ(transfer::HeaderValue(sender->RxHeaderData), 0x01020304u);
}

// What the sender writes in each form reads back through the parser, also for values whose
// bytes need escaping.
TEST_F(ZmodemFraming, HeadersRoundTripInEveryForm) {
  const uint32_t values[] = {0, 1, 0x18181818, 0x11139193, 0xFF7F0D40, 0xDEADBEEF};
  for (int form = 0; form < 3; ++form) {
    for (uint32_t value : values) {
      port.line.sent.clear();
      transfer::SetHeaderValue(sender->TxHeaderData, value);
      if (form == 0) {
        transfer::SendHexHeader(*sender, transfer::kZdata);
      } else {
        sender->UseCrc32 = form == 2;
        transfer::SendBinaryHeader(*sender, transfer::kZdata);
      }
      wire::Decoder decoder;
      decoder.Feed(port.line.sent);
      ASSERT_FALSE(decoder.events.empty());
      EXPECT_TRUE(decoder.events[0].crc_ok) << form << " " << value;
      EXPECT_EQ(decoder.events[0].form, "BAC"[form]);
      sender->HeaderState = 0;
      ASSERT_EQ(Parse(port.line.sent), ParseOutcome::Header) << form << " " << value;
      EXPECT_EQ(sender->RxHeaderType, transfer::kZdata);
      EXPECT_EQ(transfer::HeaderValue(sender->RxHeaderData), value);
      EXPECT_EQ(sender->LastWasHex, form == 0);
    }
  }
}

// Damage one byte of each kind of header at a time: the parser never takes it for a header it
// is not; it drops it or waits for more.
TEST_F(ZmodemFraming, DamagedHeadersAreNeverAccepted) {
  const std::string frames[] = {wire::HexHeader(transfer::kZrpos, 0x12345),
                                wire::Bin16Header(transfer::kZrpos, 0x12345),
                                wire::Bin32Header(transfer::kZrpos, 0x12345)};
  for (const std::string& frame : frames) {
    bool hex = frame[3] == 'B';
    for (size_t i = hex ? 4 : 3; i < frame.size() - (hex ? 3 : 0); ++i) {
      std::string damaged = frame;
      damaged[i] = static_cast<char>(damaged[i] ^ 0x04);
      sender->HeaderState = 0;
      sender->CanCount = 0;
      EXPECT_NE(Parse(damaged), ParseOutcome::Header) << "byte " << i << " of " << frame;
    }
  }
}

TEST_F(ZmodemFraming, UpperCaseHexDigitsFailTheirCrc) {
  EXPECT_EQ(Parse(wire::HexHeader(transfer::kZrinit, 0xAB000000, /*upper=*/true)),
            ParseOutcome::Garbled);
  EXPECT_EQ(sender->HeaderState, 0);
  EXPECT_EQ(Parse(wire::HexHeader(transfer::kZrinit, 0xAB000000)), ParseOutcome::Header);
}

TEST_F(ZmodemFraming, FiveCansInARowCancelWhereverTheyFall) {
  EXPECT_EQ(Parse("\x18\x18\x18\x18"
                  "A"),
            ParseOutcome::NeedMore);
  sender->HeaderState = 0;
  EXPECT_EQ(Parse("\x18\x18\x18\x18"
                  "A\x18"),
            ParseOutcome::NeedMore);
  sender->CanCount = 0;
  EXPECT_EQ(Parse("xx\x18\x18\x18\x18\x18"), ParseOutcome::Cancelled);
  // Inside a hex header and inside a binary one.
  sender->CanCount = 0;
  sender->HeaderState = 0;
  EXPECT_EQ(Parse("**\x18"
                  "B01\x18\x18\x18\x18\x18"),
            ParseOutcome::Cancelled);
  sender->CanCount = 0;
  sender->HeaderState = 0;
  EXPECT_EQ(Parse("*\x18"
                  "C\x01\x18\x18\x18\x18\x18"),
            ParseOutcome::Cancelled);
}

TEST_F(ZmodemFraming, FrameEndInsideAHeaderDropsIt) {
  EXPECT_EQ(Parse(std::string("*\x18"
                              "C\x09\x18\x69",
                              6)),
            ParseOutcome::Garbled);
  EXPECT_EQ(sender->HeaderState, 0);
}

TEST_F(ZmodemFraming, HeaderSplitAcrossStepsCompletes) {
  // The parser keeps a half hex byte and a pending ZDLE between calls.
  std::string frame = wire::Bin32Header(transfer::kZrpos, 0x18181818);
  port.record.StripErrorClass = 1;
  size_t half = frame.find('\x18', 3) + 1;  // right after a ZDLE inside the body
  port.line.Say(frame.substr(0, half));
  transfer::ReceiveHeaderStep(*sender);
  EXPECT_EQ(support::GetCommStatus(), transfer::kStatusNothingYet);
  EXPECT_EQ(sender->ZdlePending, 1);
  port.line.Say(frame.substr(half));
  transfer::ReceiveHeaderStep(*sender);
  EXPECT_EQ(support::GetCommStatus(), transfer::kStatusHeaderReceived);
  EXPECT_EQ(transfer::HeaderValue(sender->RxHeaderData), 0x18181818u);

  std::string hex = wire::HexHeader(transfer::kZack, 0x55);
  sender->HeaderState = 0;
  port.line.Say(hex.substr(0, 5));
  transfer::ReceiveHeaderStep(*sender);
  EXPECT_EQ(sender->HexHalfPending, 1);
  port.line.Say(hex.substr(5));
  transfer::ReceiveHeaderStep(*sender);
  EXPECT_EQ(support::GetCommStatus(), transfer::kStatusHeaderReceived);
  EXPECT_EQ(sender->RxHeaderType, transfer::kZack);
}

TEST_F(ZmodemFraming, GarbledHeaderReportsThroughThePort) {
  port.record.StripErrorClass = 1;
  port.line.Say(wire::HexHeader(transfer::kZrinit, 0, true));
  transfer::ReceiveHeaderStep(*sender);
  EXPECT_EQ(support::GetCommStatus(), transfer::kStatusGarbledHeader);
  EXPECT_EQ(sender->Protocol->ErrorCount, 1);
  port.record.StripErrorClass = 0;
  port.line.Say(wire::HexHeader(transfer::kZrinit, 0, true));
  transfer::ReceiveHeaderStep(*sender);
  EXPECT_EQ(support::GetCommStatus(), 19915);
}

TEST_F(ZmodemFraming, ReceiveStepReadsAtMostItsBudget) {
  port.line.Say(std::string(10000, 'x'));
  transfer::ReceiveHeaderStep(*sender, 4096);
  EXPECT_EQ(support::GetCommStatus(), transfer::kStatusNothingYet);
  EXPECT_EQ(port.line.incoming.size(), 10000u - 4096u);
}

// A subpacket as the decoder reads it: the data back, the frame end, a good CRC in both sizes.
TEST_F(ZmodemFraming, SubpacketsCarryTheirDataAndCrc) {
  std::string data;
  for (int i = 0; i < 1024; ++i) data.push_back(static_cast<char>((i * 7) & 0xFF));
  data += "@\r@\x8d";
  for (int crc32 = 0; crc32 < 2; ++crc32) {
    for (uint8_t controls = 0; controls < 2; ++controls) {
      port.line.sent.clear();
      sender->UseCrc32 = static_cast<uint8_t>(crc32);
      sender->EscapeControls = controls;
      sender->TxHeaderData[0] = sender->TxHeaderData[1] = sender->TxHeaderData[2] =
          sender->TxHeaderData[3] = 0;
      transfer::SendBinaryHeader(*sender, transfer::kZdata);
      sender->EndType = transfer::kZcrcw;
      sender->DataLength = static_cast<uint16_t>(data.size() > 1024 ? 1024 : data.size());
      std::string chunk = data.substr(data.size() - 1024);
      transfer::BuildSubpacket(*sender, reinterpret_cast<const uint8_t*>(chunk.data()), 1024);
      transfer::FinishSubpacket(*sender);
      wire::Decoder decoder;
      decoder.crc32 = crc32 == 1;
      decoder.Feed(port.line.sent);
      ASSERT_EQ(decoder.events.size(), 2u);
      const wire::Event& sub = decoder.events[1];
      EXPECT_EQ(sub.kind, wire::Event::Subpacket);
      EXPECT_TRUE(sub.crc_ok);
      EXPECT_EQ(sub.end, transfer::kZcrcw);
      EXPECT_EQ(sub.data, chunk);
      EXPECT_EQ(port.line.sent.back(), '\x11');  // XON after ZCRCW
      if (controls) {
        for (unsigned char c : port.line.sent) {
          if (c == 0x18 || c == 0x11) continue;  // ZDLE itself, and the XON after ZCRCW
          EXPECT_NE(c & 0x60, 0) << "control byte " << int(c) << " left plain";
        }
      }
    }
  }
}

// The escaped data against the rules taken a byte at a time, in both modes, for data of every
// kind: random bytes, runs of plain bytes longer than the builder looks at once, and text full of
// at signs and carriage returns, with the subpacket starting after an at sign or not.
TEST_F(ZmodemFraming, SubpacketDataIsEscapedByteForByteAsTheRulesSay) {
  auto escaped = [](uint8_t b, uint8_t last, bool controls) {
    if (controls && (b & 0x60) == 0) return true;
    if (b == 0x10 || b == 0x11 || b == 0x13 || b == 0x18 || b == 0x90 || b == 0x91 || b == 0x93)
      return true;
    return (b & 0x7F) == 0x0D && (last & 0x7F) == 0x40;
  };
  std::mt19937 random(7);
  std::vector<std::string> samples;
  for (int i = 0; i < 40; ++i) {
    std::string data(1 + random() % 1024, '\0');
    const int kind = i % 4;
    for (char& c : data) {
      const uint32_t r = static_cast<uint32_t>(random());
      if (kind == 0) c = static_cast<char>(r);
      if (kind == 1) c = static_cast<char>(r % 200 == 0 ? 0x18 : 'a' + r % 26);
      if (kind == 2) c = "@\r\x8d\xc0 a\x0d\x98\x11"[r % 10];
      if (kind == 3) c = static_cast<char>(0x20 + r % 0x60);
    }
    samples.push_back(data);
  }
  for (uint8_t controls = 0; controls < 2; ++controls) {
    for (uint8_t before : {uint8_t{'x'}, uint8_t{'@'}, uint8_t{0xC0}}) {
      for (const std::string& data : samples) {
        std::string want;
        uint8_t last = before;
        for (char c : data) {
          uint8_t b = static_cast<uint8_t>(c);
          if (escaped(b, last, controls)) {
            want.push_back('\x18');
            b = static_cast<uint8_t>(b ^ 0x40);
          }
          want.push_back(static_cast<char>(b));
          last = b;
        }
        sender->EscapeControls = controls;
        sender->LastSent = before;
        transfer::BuildSubpacket(*sender, reinterpret_cast<const uint8_t*>(data.data()),
                                 static_cast<uint16_t>(data.size()));
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(sender->WorkBuffer), sender->WorkCount),
                  want)
            << "controls " << int(controls) << ", before " << int(before) << ", " << data.size()
            << " bytes";
        EXPECT_EQ(sender->LastSent, last);
      }
    }
  }
}

// Runs (folded 64 and 16 bytes a round where the processor can, eight bytes a round elsewhere)
// against the byte-at-a-time table, at every alignment and every tail.
TEST(ZmodemCrc32, RunsMatchTheByteTableForEveryLengthAndOffset) {
  uint8_t data[300];
  for (size_t i = 0; i < sizeof data; ++i) data[i] = static_cast<uint8_t>(i * 37 + 11);
  for (size_t offset = 0; offset < 8; ++offset) {
    for (size_t length = 0; length + offset <= sizeof data; ++length) {
      for (uint32_t start : {0xFFFFFFFFu, 0u, 0x12345678u}) {
        EXPECT_EQ(transfer::UpdateCrc32Run(data + offset, length, start),
                  support::UpdateCrc32Block(data + offset, length, start))
            << "offset " << offset << ", length " << length << ", start " << start;
      }
    }
  }
  const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(~transfer::UpdateCrc32Run(check, sizeof check, 0xFFFFFFFFu), 0xCBF43926u);
}

// The CRC after the frame end is escaped like data, and the carriage-return rule still looks at
// the last data byte (the frame end between them does not count): after '@' a CRC byte 0x0D
// goes out as ZDLE 0x4D, after 'A' it goes out plain.
TEST_F(ZmodemFraming, CrcAfterTheFrameEndFollowsTheLastDataByte) {
  for (uint8_t tail : {uint8_t{'@'}, uint8_t{'A'}}) {
    uint8_t data[3] = {0, 0, tail};
    uint32_t crc = 0;
    for (int n = 0; n < 65536; ++n) {
      data[0] = static_cast<uint8_t>(n);
      data[1] = static_cast<uint8_t>(n >> 8);
      crc =
          ~support::UpdateCrc32(transfer::kZcrce, support::UpdateCrc32Block(data, 3, 0xFFFFFFFFu));
      if ((crc & 0xFF) == 0x0D && data[0] != 0x0D && data[1] != 0x0D && data[0] != 0x18 &&
          data[1] != 0x18 && (data[0] & 0x60) != 0 && (data[1] & 0x60) != 0) {
        break;
      }
    }
    ASSERT_EQ(crc & 0xFF, 0x0Du);
    port.line.sent.clear();
    sender->UseCrc32 = 1;
    sender->EndType = transfer::kZcrce;
    sender->DataLength = 3;
    transfer::BuildSubpacket(*sender, data, 3);
    transfer::FinishSubpacket(*sender);
    const std::string& sent = port.line.sent;
    ASSERT_GE(sent.size(), 9u);
    EXPECT_EQ(sent.substr(0, 5), std::string(reinterpret_cast<const char*>(data), 3) + "\x18\x68");
    if (tail == '@') {
      EXPECT_EQ(sent.substr(5, 2), "\x18\x4d");
    } else {
      EXPECT_EQ(sent[5], '\r');
    }
  }
}

}  // namespace

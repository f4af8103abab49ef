#include "platform/lines/telnet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }
// A literal with its NUL bytes kept.
template <size_t N>
std::string S(const char (&text)[N]) {
  return std::string(text, N - 1);
}

// Feeds `chunks` through one codec as separate reads; answers the data and the replies.
struct Decoded {
  Bytes data;
  Bytes replies;
};
Decoded DecodeChunks(TelnetCodec& codec, const std::vector<std::string>& chunks) {
  Decoded d;
  for (const std::string& chunk : chunks) {
    Bytes buf = B(chunk);
    size_t n = codec.Decode(buf.data(), buf.size(), d.replies);
    d.data.insert(d.data.end(), buf.begin(), buf.begin() + static_cast<long>(n));
  }
  return d;
}

TEST(Telnet, OpeningOffersBinaryAndSuppressGoAheadBothWays) {
  TelnetCodec codec;
  Bytes out;
  codec.Start(out);
  EXPECT_EQ(out, B(S("\xff\xfb\x00\xff\xfd\x00\xff\xfb\x03\xff\xfd\x03")));
  // The peer agreeing to what we asked is taken silently and puts the options in force.
  Decoded d = DecodeChunks(codec, {std::string("\xff\xfd\x00\xff\xfb\x00\xff\xfd\x03\xff\xfb\x03", 12)});
  EXPECT_TRUE(d.data.empty());
  EXPECT_TRUE(d.replies.empty());
  EXPECT_TRUE(codec.LocalEnabled(kTelnetBinary));
  EXPECT_TRUE(codec.RemoteEnabled(kTelnetBinary));
}

TEST(Telnet, InputCommandsAreTakenOutWhereverTheReadsSplitThem) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::string data;
  };
  const std::vector<Case> cases = {
      {"doubled IAC", {"ab\xff\xff" "cd"}, "ab\xff" "cd"},
      {"IAC IAC split", {"a\xff", "\xff" "b"}, "a\xff" "b"},
      {"reply ending in 255", {"\xd4\x05\xff", "\xff"}, "\xd4\x05\xff"},
      {"negotiation split three ways", {"x\xff", "\xfd", std::string(1, '\0'), "y"}, "xy"},
      {"NOP and GA dropped", {"a\xff\xf1" "b\xff\xf9" "c"}, "abc"},
      {"subnegotiation skipped, IAC IAC inside", {"x\xff\xfa\x18\x01\xff\xff" "q\xff", "\xf0" "y"}, "xy"},
      {"subnegotiation split at its IAC SE", {"\xff\xfa\x1f" "ab\xff", "\xf0" "z"}, "z"},
  };
  for (const Case& c : cases) {
    TelnetCodec codec;
    Decoded d = DecodeChunks(codec, c.chunks);
    EXPECT_EQ(d.data, B(c.data)) << c.name;
  }
}

TEST(Telnet, AnswersOnlyChangesSoNegotiationCannotLoop) {
  TelnetCodec codec;
  // Unasked: BINARY and SGA accepted, terminal type and window size refused.
  Decoded d = DecodeChunks(codec, {S("\xff\xfb\x00"), "\xff\xfd\x03", "\xff\xfd\x18", "\xff\xfb\x1f"});
  EXPECT_EQ(d.replies, B(std::string("\xff\xfd\x00\xff\xfb\x03\xff\xfc\x18\xff\xfe\x1f", 12)));
  // The same requests again change nothing and get no answer.
  d = DecodeChunks(codec, {std::string("\xff\xfb\x00\xff\xfd\x03", 6)});
  EXPECT_TRUE(d.replies.empty());
  // Switching off is acknowledged once.
  d = DecodeChunks(codec, {std::string("\xff\xfc\x00\xff\xfc\x00", 6)});
  EXPECT_EQ(d.replies, B(std::string("\xff\xfe\x00", 3)));
  EXPECT_FALSE(codec.RemoteEnabled(kTelnetBinary));
  // A refusal of our own offer is taken silently.
  TelnetCodec offered;
  Bytes start;
  offered.Start(start);
  d = DecodeChunks(offered, {std::string("\xff\xfe\x00\xff\xfc\x00", 6)});
  EXPECT_TRUE(d.replies.empty());
  EXPECT_FALSE(offered.LocalEnabled(kTelnetBinary));
}

TEST(Telnet, TextModeCrNulIsOneCrBinaryModeKeepsEveryByte) {
  TelnetCodec text;
  EXPECT_EQ(DecodeChunks(text, {std::string("a\r", 2), std::string("\0b\r\n", 4)}).data, B("a\rb\r\n"));
  Bytes wire;
  text.Encode(reinterpret_cast<const uint8_t*>("a\rb\r\n"), 5, wire);
  EXPECT_EQ(wire, B(std::string("a\r\0b\r\n", 6)));

  TelnetCodec binary;
  DecodeChunks(binary, {S("\xff\xfb\x00\xff\xfd\x00")});
  EXPECT_EQ(DecodeChunks(binary, {std::string("a\r\0", 3)}).data, B(std::string("a\r\0", 3)));
  wire.clear();
  binary.Encode(reinterpret_cast<const uint8_t*>("a\r\xff"), 3, wire);
  EXPECT_EQ(wire, B("a\r\xff\xff"));
}

TEST(Telnet, EveryByteValueSurvivesEncodeAndDecodeAtAnySplit) {
  TelnetCodec sender, receiver;
  Bytes agree = B(std::string("\xff\xfd\x00\xff\xfb\x00", 6));
  Bytes ignored;
  sender.Decode(agree.data(), agree.size(), ignored);
  receiver.Decode(agree.data(), agree.size(), ignored);
  Bytes original;
  for (int round = 0; round < 2; ++round)
    for (int b = 0; b < 256; ++b) original.push_back(static_cast<uint8_t>(b));
  original.push_back(0xFF);
  original.push_back(0xFF);
  Bytes wire;
  sender.Encode(original.data(), original.size(), wire);
  for (size_t split = 1; split <= 7; ++split) {
    TelnetCodec r = receiver;
    Bytes got, replies;
    for (size_t at = 0; at < wire.size(); at += split) {
      Bytes chunk(wire.begin() + static_cast<long>(at),
                  wire.begin() + static_cast<long>(std::min(wire.size(), at + split)));
      size_t n = r.Decode(chunk.data(), chunk.size(), replies);
      got.insert(got.end(), chunk.begin(), chunk.begin() + static_cast<long>(n));
    }
    EXPECT_EQ(got, original) << "split " << split;
    EXPECT_TRUE(replies.empty());
  }
}

}  // namespace
}  // namespace platform

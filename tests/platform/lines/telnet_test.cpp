#include "platform/lines/telnet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes B(std::string_view s) {
  return Bytes(s.begin(), s.end());
}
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
  Decoded d =
      DecodeChunks(codec, {std::string("\xff\xfd\x00\xff\xfb\x00\xff\xfd\x03\xff\xfb\x03", 12)});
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
      {"doubled IAC",
       {"ab\xff\xff"
        "cd"},
       "ab\xff"
       "cd"},
      {"IAC IAC split",
       {"a\xff",
        "\xff"
        "b"},
       "a\xff"
       "b"},
      {"reply ending in 255", {"\xd4\x05\xff", "\xff"}, "\xd4\x05\xff"},
      {"negotiation split three ways", {"x\xff", "\xfd", std::string(1, '\0'), "y"}, "xy"},
      {"NOP and GA dropped",
       {"a\xff\xf1"
        "b\xff\xf9"
        "c"},
       "abc"},
      {"subnegotiation skipped, IAC IAC inside",
       {"x\xff\xfa\x18\x01\xff\xff"
        "q\xff",
        "\xf0"
        "y"},
       "xy"},
      {"subnegotiation split at its IAC SE",
       {"\xff\xfa\x1f"
        "ab\xff",
        "\xf0"
        "z"},
       "z"},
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
  Decoded d =
      DecodeChunks(codec, {S("\xff\xfb\x00"), "\xff\xfd\x03", "\xff\xfd\x18", "\xff\xfb\x1f"});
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

TEST(Telnet, APeerThatAsksAgainAndAgainIsRefusedOnce) {
  // The flood a hostile caller sends: every refusal used to be answered, one reply per request.
  TelnetCodec codec;
  std::string flood;
  for (int i = 0; i < 1000; ++i) flood += "\xff\xfd\x63\xff\xfb\x63";
  Decoded d = DecodeChunks(codec, {flood.substr(0, 2999), flood.substr(2999)});
  EXPECT_EQ(d.replies, B("\xff\xfc\x63\xff\xfe\x63"));
  EXPECT_FALSE(codec.LocalEnabled(0x63));
  EXPECT_FALSE(codec.RemoteEnabled(0x63));
}

TEST(Telnet, TwoEndsThatAnswerEachOtherSettleAtOnce) {
  TelnetCodec door, peer;
  Bytes to_peer, to_door;
  door.Start(to_peer);
  peer.Start(to_door);
  // Each side also asks for something the other refuses.
  peer.Request(TelnetCodec::Side::Local, 0x18, true, to_door);
  door.Request(TelnetCodec::Side::Local, kTelnetEcho, true, to_peer);
  int rounds = 0;
  while (!to_peer.empty() || !to_door.empty()) {
    ASSERT_LT(++rounds, 4) << "negotiation does not settle";
    Bytes a, b;
    door.Decode(to_door.data(), to_door.size(), a);
    peer.Decode(to_peer.data(), to_peer.size(), b);
    to_peer = a;
    to_door = b;
  }
  for (uint8_t option : {kTelnetBinary, kTelnetSuppressGoAhead}) {
    EXPECT_TRUE(door.LocalEnabled(option) && door.RemoteEnabled(option)) << int(option);
    EXPECT_TRUE(peer.LocalEnabled(option) && peer.RemoteEnabled(option)) << int(option);
  }
  EXPECT_FALSE(door.RemoteEnabled(0x18));
  EXPECT_FALSE(peer.LocalEnabled(0x18));
  // The peer wants no echo from the door: the offer is withdrawn, and nothing is said again.
  EXPECT_FALSE(door.LocalEnabled(kTelnetEcho));
}

TEST(Telnet, AChangeOfMindWhileAskingIsQueuedUntilTheAnswer) {
  using Side = TelnetCodec::Side;
  struct Step {
    const char* what;
    std::string input;    // what the peer sends, or empty for a request of ours
    int request = -1;     // 1: ask ECHO on, 0: ask it off
    std::string replies;  // what we send
    bool enabled;         // ECHO on our side afterwards
  };
  const std::vector<Step> steps = {
      {"ask on", "", 1, "\xff\xfb\x01", false},
      {"change of mind: queued, nothing sent", "", 0, "", false},
      {"the yes arrives: now ask off", "\xff\xfd\x01", -1, "\xff\xfc\x01", false},
      {"change of mind again: queued", "", 1, "", false},
      {"the no arrives: ask on once more", "\xff\xfe\x01", -1, "\xff\xfb\x01", false},
      {"asking again while asked: nothing", "", 1, "", false},
      {"the yes arrives", "\xff\xfd\x01", -1, "", true},
      {"a repeated yes is not answered", "\xff\xfd\x01", -1, "", true},
      {"ask off", "", 0, "\xff\xfc\x01", false},
      {"a wrong yes to our no ends it off", "\xff\xfd\x01", -1, "", false},
      {"the peer asks again: agreed", "\xff\xfd\x01", -1, "\xff\xfb\x01", true},
      {"the peer switches it off: acknowledged", "\xff\xfe\x01", -1, "\xff\xfc\x01", false},
  };
  TelnetCodec codec;
  for (const Step& s : steps) {
    Bytes replies;
    if (s.request >= 0) {
      codec.Request(Side::Local, kTelnetEcho, s.request == 1, replies);
    } else {
      Bytes in = B(s.input);
      EXPECT_EQ(codec.Decode(in.data(), in.size(), replies), 0u) << s.what;
    }
    EXPECT_EQ(replies, B(s.replies)) << s.what;
    EXPECT_EQ(codec.LocalEnabled(kTelnetEcho), s.enabled) << s.what;
  }
}

TEST(Telnet, TextModeCrNulIsOneCrBinaryModeKeepsEveryByte) {
  TelnetCodec text;
  EXPECT_EQ(DecodeChunks(text, {std::string("a\r", 2), std::string("\0b\r\n", 4)}).data,
            B("a\rb\r\n"));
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

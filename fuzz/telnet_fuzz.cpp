// The telnet codec on a hostile peer's bytes: decoding never writes past the data, a read cut
// anywhere decodes as the whole would, the replies stay in proportion to what was asked, and
// after any negotiation data still crosses unchanged both ways in the mode in force.
#include <algorithm>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "platform/lines/telnet.h"

namespace {

using flipo_fuzz::Check;
using platform::TelnetCodec;

struct Decoded {
  std::vector<uint8_t> data;
  std::vector<uint8_t> replies;
};

// Decodes `bytes` in reads of the lengths `cuts` gives (cycled; a zero is a read of one byte).
Decoded DecodeInReads(TelnetCodec& codec, const std::string& bytes, const std::string& cuts) {
  Decoded out;
  size_t at = 0;
  size_t k = 0;
  while (at < bytes.size()) {
    size_t n = cuts.empty() ? bytes.size() : static_cast<uint8_t>(cuts[k++ % cuts.size()]);
    if (n == 0) n = 1;
    if (n > bytes.size() - at) n = bytes.size() - at;
    std::vector<uint8_t> read(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                              bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
    size_t kept = codec.Decode(read.data(), read.size(), out.replies);
    Check(kept <= n, "more data out than came in");
    // An answer is three bytes per option a peer named, and naming one takes three bytes.
    Check(out.replies.size() <= at + n, "replies out of proportion to what was asked");
    out.data.insert(out.data.end(), read.begin(), read.begin() + static_cast<std::ptrdiff_t>(kept));
    at += n;
  }
  Check(out.replies.size() % 3 == 0, "a reply is not a whole IAC command");
  for (size_t r = 0; r < out.replies.size(); r += 3) {
    Check(out.replies[r] == platform::kTelnetIac && out.replies[r + 1] >= platform::kTelnetWill,
          "a reply is not a negotiation");
  }
  return out;
}

// The wire form of data as the other end sends it, written the long way: IAC doubled, and
// outside binary mode a NUL after every CR that no LF follows.
std::vector<uint8_t> PeerWire(const std::vector<uint8_t>& data, bool binary) {
  std::vector<uint8_t> wire;
  for (size_t k = 0; k < data.size(); ++k) {
    wire.push_back(data[k]);
    if (data[k] == platform::kTelnetIac) wire.push_back(platform::kTelnetIac);
    bool bare_cr = data[k] == '\r' && (k + 1 == data.size() || data[k + 1] != '\n');
    if (!binary && bare_cr) wire.push_back(0);
  }
  return wire;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  flipo_fuzz::Input in(data, size);
  const std::string cuts = in.Bytes(in.U8() % 8);
  const std::string hostile = in.Piece();
  const std::string text = in.Rest();

  // Whole and in pieces, the same data and the same replies.
  TelnetCodec whole;
  Decoded one = DecodeInReads(whole, hostile, "");
  TelnetCodec pieces;
  Decoded many = DecodeInReads(pieces, hostile, cuts);
  Check(one.data == many.data && one.replies == many.replies, "a cut read decodes differently");

  // After any negotiation, data in both directions in the mode the codec says is in force.
  // First a few bytes that end whatever command the hostile bytes left open (their data is
  // thrown away).
  std::vector<uint8_t> close = {platform::kTelnetIac, platform::kTelnetSe, platform::kTelnetIac,
                                platform::kTelnetSe, 'A'};
  std::vector<uint8_t> replies;
  whole.Decode(close.data(), close.size(), replies);
  const std::vector<uint8_t> sent(text.begin(), text.end());

  std::vector<uint8_t> wire;
  whole.Encode(sent.data(), sent.size(), wire);
  Check(wire == PeerWire(sent, whole.LocalEnabled(platform::kTelnetBinary)),
        "data goes out in a form the mode in force does not give");

  wire = PeerWire(sent, whole.RemoteEnabled(platform::kTelnetBinary));
  replies.clear();
  size_t kept = whole.Decode(wire.data(), wire.size(), replies);
  Check(kept == sent.size() && std::equal(sent.begin(), sent.end(), wire.begin()),
        "data changed on its way in");
  Check(replies.empty(), "plain data drew replies");
  return 0;
}

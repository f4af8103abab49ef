// The ZMODEM header parser on a hostile receiver's bytes: raw noise, cancel bursts, and whole
// headers of the three forms built independently (tests/common/wire.h). Whatever came
// before, a whole header that arrives while the parser is hunting is recognised with its type
// and value (hex digits are lower case), and no byte sequence makes the parser read or write
// outside its state.
#include <string>

#include "fuzz/fuzz_input.h"
#include "support/status.h"
#include "tests/common/fake_port.h"
#include "tests/common/wire.h"
#include "transfer/zmodem_framing.h"

namespace {

using flipo_fuzz::Check;
using transfer::ParseOutcome;

// Noise that cannot start a header or count as a cancel.
std::string Quiet(std::string bytes) {
  std::string out;
  for (char c : bytes) {
    uint8_t low = static_cast<uint8_t>(c) & 0x7F;
    if (low != transfer::kZpad && low != transfer::kCan) out.push_back(c);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  flipo_fuzz::Input in(data, size);
  flipo_test::FakePort port;
  transfer::ZmodemSender* z = nullptr;
  transfer::CreateZmodemSender(z, &port.record);
  Check(z != nullptr, "no sender");

  // Hunting: at the start, and after a header or a garbled one. A cancel ends the session, so
  // the parser may be anywhere after it.
  bool hunting = true;
  int headers = 0;  // complete headers in the last feed
  auto feed = [&](const std::string& bytes, bool raw) {
    headers = 0;
    for (char c : bytes) {
      if (raw) hunting = false;
      ParseOutcome out = transfer::ParseHeaderByte(*z, static_cast<uint8_t>(c));
      Check(z->HeaderState <= transfer::kHeaderComplete, "parser state out of range");
      if (out == ParseOutcome::Header || out == ParseOutcome::Garbled) hunting = true;
      if (out == ParseOutcome::Cancelled) hunting = false;
      if (out == ParseOutcome::Header) ++headers;
    }
  };

  while (!in.empty()) {
    uint8_t op = in.U8();
    switch (op % 6) {
      case 0:  // anything
        feed(in.Bytes(in.U8()), true);
        break;
      case 1:  // noise between frames
        feed(Quiet(in.Bytes(in.U8())), false);
        break;
      case 2:  // a cancel burst
        feed(std::string(in.U8() % 8, static_cast<char>(transfer::kCan)), true);
        break;
      default: {  // a whole header
        uint8_t type = in.U8();
        uint32_t value = in.U32();
        std::string frame = op % 6 == 3   ? wire::HexHeader(type, value)
                            : op % 6 == 4 ? wire::Bin16Header(type, value)
                                          : wire::Bin32Header(type, value);
        bool expect = hunting;
        feed(frame, !expect);  // not hunting: the frame is just more bytes
        if (expect) {
          Check(headers == 1, "a whole header was not recognised once");
          Check(z->RxHeaderType == type && transfer::HeaderValue(z->RxHeaderData) == value,
                "a header read with the wrong type or value");
        }
        break;
      }
    }
  }
  // A ReceiveHeaderStep over the same port leaves one of its four codes (the error class taken
  // off, as the sender has it).
  port.record.StripErrorClass = 1;
  port.line.Say(std::string(reinterpret_cast<const char*>(data), size));
  while (!port.line.incoming.empty()) {
    transfer::ReceiveHeaderStep(*z, 64);
    uint16_t s = support::GetCommStatus();
    Check(s == transfer::kStatusHeaderReceived || s == transfer::kStatusNothingYet ||
              s == transfer::kStatusGarbledHeader || s == transfer::kStatusCancelled,
          "the header step left another status");
  }
  transfer::ReleaseZmodemSender(z);
  return 0;
}

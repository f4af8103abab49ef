// The ZMODEM sender against a hostile receiver: between the sender's steps the receiver says
// what the input makes it say (raw bytes, headers of any type and value in the three forms,
// cancel bursts, the plain receiver's proper answer, silence while time passes). The sender
// never reads or writes outside its buffers, never leaves its internal status codes behind,
// and once the receiver has nothing more to say it finishes within its retries and waits.
#include <cstdio>
#include <string>

#include "fuzz/fuzz_dir.h"
#include "fuzz/fuzz_input.h"
#include "platform/dos/clock.h"
#include "platform/dos/idle.h"
#include "support/status.h"
#include "tests/common/fake_port.h"
#include "tests/common/wire.h"
#include "transfer/protocol.h"
#include "transfer/zmodem_framing.h"
#include "transfer/zmodem_sender.h"

namespace {

using flipo_fuzz::Check;

constexpr uint16_t kListSize = 256;
constexpr uint32_t kFileSize = 5000;

flipo_fuzz::FuzzDir& Dir() {
  static flipo_fuzz::FuzzDir dir;
  return dir;
}

// The virtual clock, moved only by the harness (and by the little real time a run takes).
class Clock {
 public:
  Clock() { Set(); }
  void Pass(uint32_t seconds) {
    seconds_ += seconds;
    Set();
  }
  uint32_t seconds() const { return seconds_; }

 private:
  void Set() {
    // From 01:00 on, so that no run reaches midnight.
    uint32_t s = 3600 + seconds_;
    char text[40];
    std::snprintf(text, sizeof text, "2026-06-01 %02u:%02u:%02u", s / 3600, s / 60 % 60, s % 60);
    platform::SetClock(text, 1.0);
  }
  uint32_t seconds_ = 0;
};

// What the plain receiver answers to what the sender wrote since the last answer.
std::string ProperAnswer(wire::Decoder& decoder, size_t& seen, uint32_t& position, uint8_t flags,
                         uint16_t buffer) {
  std::string say;
  for (; seen < decoder.events.size(); ++seen) {
    const wire::Event& e = decoder.events[seen];
    if (e.kind == wire::Event::Header && e.crc_ok) {
      switch (e.type) {
        case transfer::kZrqinit:
        case transfer::kZeof:
          say += wire::HexHeader(transfer::kZrinit, (uint32_t{flags} << 24) | buffer);
          break;
        case transfer::kZfin:
          say += wire::HexHeader(transfer::kZfin, 0) + "OO";
          break;
        case transfer::kZdata:
          if (e.value != position) say += wire::Bin32Header(transfer::kZrpos, position);
          break;
        default:
          break;
      }
    } else if (e.kind == wire::Event::Subpacket) {
      if (e.type == transfer::kZfile) {
        position = 0;
        say += wire::HexHeader(transfer::kZrpos, 0);
      } else {
        position += static_cast<uint32_t>(e.data.size());
        if (e.end == transfer::kZcrcw) say += wire::HexHeader(transfer::kZack, position);
      }
    }
  }
  return say;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  flipo_fuzz::Input in(data, size);
  Dir().Clear();
  std::string content(kFileSize, '\0');
  for (uint32_t k = 0; k < kFileSize; ++k) content[k] = static_cast<char>(k * 7 + k / 251);
  Dir().Write("A.ZIP", content);
  Dir().Write("B.ZIP", "");
  platform::SetIdleRule(false);
  Clock clock;

  flipo_test::FakePort port;
  transfer::ZmodemSender* z = nullptr;
  transfer::CreateZmodemSender(z, &port.record);
  Check(z != nullptr, "no sender");
  transfer::SetReplyWait(*z, 182, 5);
  transfer::SetZmodemFinishWait(*z, 18, 0);
  transfer::SetZmodemFileOptions(*z, 1, false, 4);
  transfer::InstallNextFileHook(*z, transfer::NextListedFile);
  transfer::PrepareZmodemSend(*z);
  const uint8_t flags = in.U8();
  uint8_t* list = nullptr;
  transfer::NewFileList(*z, list, kListSize);
  transfer::AppendToFileList(*z, list, "A.ZIP");
  transfer::AppendToFileList(*z, list, "B.ZIP");
  // ZF0 bit 0 has no meaning to the sender: it lists a file that is not there.
  if (flags & 1) transfer::AppendToFileList(*z, list, "MISSING.ZIP");
  transfer::AttachFileList(*z, list);

  wire::Decoder decoder;
  size_t fed = 0;
  size_t seen = 0;
  uint32_t position = 0;
  const uint16_t buffer = in.U16();
  decoder.crc32 = (flags & transfer::kCanFc32) != 0;

  // Steps until the sender finishes: the receiver speaks whenever the sender waits for it.
  // Silence after the input ends must bring the end within the retries and waits.
  constexpr uint32_t kGiveUpSeconds = 4 * 3600;
  bool finished = false;
  for (long step = 0; step < 2'000'000 && clock.seconds() < kGiveUpSeconds + 3600; ++step) {
    int result = transfer::ZmodemSendStep(*z);
    uint16_t status = support::GetCommStatus();
    Check(status != transfer::kStatusHeaderReceived && status != transfer::kStatusNothingYet,
          "an internal status code left the step");
    if (port.line.sent.size() > fed) {
      decoder.Feed(port.line.sent.substr(fed));
      fed = port.line.sent.size();
      // What the sender wrote is gone down the line; the double keeps no more of it.
      if (fed > (1u << 20)) {
        port.line.sent.clear();
        fed = 0;
      }
    }
    if (result == transfer::kStepFinished) {
      finished = true;
      break;
    }
    if (result != transfer::kStepWaiting) continue;
    if (in.empty()) {
      clock.Pass(5);
      continue;
    }
    uint8_t op = in.U8();
    switch (op % 8) {
      case 0:
        port.line.Say(in.Bytes(in.U8()));
        break;
      case 1:
        port.line.Say(wire::HexHeader(in.U8() % 20, in.U32()));
        break;
      case 2:
        port.line.Say(wire::Bin16Header(in.U8() % 20, in.U32()));
        break;
      case 3:
        port.line.Say(wire::Bin32Header(in.U8() % 20, in.U32()));
        break;
      case 4:
        port.line.Say(std::string(in.U8() % 8, static_cast<char>(transfer::kCan)));
        break;
      case 5:
        clock.Pass(in.U8() % 64);
        break;
      case 6: {  // a position request or acknowledgement inside the file
        uint8_t type = (op & 0x80) ? transfer::kZack : transfer::kZrpos;
        port.line.Say(wire::HexHeader(type, in.U16() % (kFileSize + 64)));
        break;
      }
      default:
        port.line.Say(ProperAnswer(decoder, seen, position, flags, buffer));
        break;
    }
  }
  if (!finished) flipo_fuzz::Fail("the sender does not finish after its receiver went quiet");
  transfer::FreeFileList(*z, list, kListSize);
  transfer::ReleaseZmodemSender(z);
  return 0;
}

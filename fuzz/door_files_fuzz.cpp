// The BBS's drop file (DOOR.SYS or DOOR32.SYS) and the sysop's SETUP.DAT as they may be found:
// any length, any bytes, records cut short, counts past their fields, a node number that is no
// number. Loading either gives the caller's fields within their capacities or a runtime error,
// and always leaves the current directory where it was.
#include <stdlib.h>

#include <string>

#include "door/caller_info.h"
#include "door/node_setup.h"
#include "door/port.h"
#include "door/program.h"
#include "door/text.h"
#include "fuzz/fuzz_dir.h"
#include "fuzz/fuzz_input.h"
#include "platform/dos/idle.h"
#include "platform/dos/runtime.h"

namespace {

using flipo_fuzz::Check;

flipo_fuzz::FuzzDir& Dir() {
  static flipo_fuzz::FuzzDir dir;
  return dir;
}

void CheckSetupFields(const door::NodeSetup& s) {
  Check(s.drop_location.size() <= 79 && s.bulletin_dir.size() <= 79, "a path past its field");
  Check(s.uart_base.size() <= 8 && s.irq.size() <= 8 && s.vector.size() <= 8,
        "a short field past its capacity");
  // What opening a custom UART makes of the texts.
  (void)door::HexValue(s.uart_base);
  (void)door::HexValue(s.vector);
  (void)door::VectorTextForIrq(door::DecimalValue(s.irq));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  flipo_fuzz::Input in(data, size);
  Dir().Clear();
  // Reading the clock counts as a poll of the idle rule, which would make the runs sleep.
  platform::SetIdleRule(false);
  const std::string node_text = in.Bytes(in.U8() % 8);
  // The sysop's time settings, as the host environment gives them (the first byte: which).
  const uint8_t settings = in.U8();
  const std::string default_minutes = in.Bytes(settings & 7);
  const std::string max_minutes = in.Bytes((settings >> 3) & 7);
  if (settings & 0x40) {
    setenv("FLIPO_TIME_DEFAULT", default_minutes.c_str(), 1);
  } else {
    unsetenv("FLIPO_TIME_DEFAULT");
  }
  if (settings & 0x80) {
    setenv("FLIPO_TIME_MAX", max_minutes.c_str(), 1);
  } else {
    unsetenv("FLIPO_TIME_MAX");
  }
  const std::string setup = in.Piece();
  const std::string drop = in.Rest();
  if (!setup.empty()) Dir().Write("SETUP.DAT", setup);
  Dir().Write("DOOR.SYS", drop);
  // The same bytes as a DOOR32.SYS, read where a record's location names that file.
  Dir().Write("DOOR32.SYS", drop);

  // Every record the file holds decodes, and its encoding decodes to the same fields.
  for (size_t at = 0; at + door::kNodeSetupSize <= setup.size(); at += door::kNodeSetupSize) {
    door::NodeSetup s = door::DecodeNodeSetup(reinterpret_cast<const uint8_t*>(setup.data() + at));
    CheckSetupFields(s);
    auto bytes = door::EncodeNodeSetup(s);
    door::NodeSetup again = door::DecodeNodeSetup(bytes.data());
    Check(again.drop_location == s.drop_location && again.bulletin_dir == s.bulletin_dir &&
              again.uart_base == s.uart_base && again.irq == s.irq && again.vector == s.vector &&
              again.force_fossil == s.force_fossil && again.custom_uart == s.custom_uart,
          "a record does not survive its encoding");
  }

  std::string before;
  platform::CheckIo(platform::DosGetCurrentDir(before));
  try {
    door::LoadCallerInfo(node_text);
    const door::CallerInfo& c = door::Caller;
    Check(c.PortText.size() <= 4 && c.UserName.size() <= 255 && c.SecondsLeftText.size() <= 20,
          "a caller field past its capacity");
    Check(c.PortNumber <= 33, "a COM port past COM33");
    // No COM port on line 1 is a local visit (line 2 saying "KB" is one as well).
    Check(c.PortNumber != 0 || c.PortText == "KB", "a caller on no port taken for a remote one");
    // The visit's clock starts from it: for a caller on a port (a drop file was read), a
    // positive number of seconds, at most the cap. Without one the door refuses the visit.
    const int32_t seconds = door::DecimalValue(c.SecondsLeftText);
    if (c.PortNumber != 0) Check(seconds > 0, "a caller granted no time");
    if (door::MaxTimeMinutes() > 0)
      Check(seconds <= door::MaxTimeMinutes() * 60, "time past the cap");
    door::SetTimeLimit(seconds);
    CheckSetupFields(door::CurrentSetup);
  } catch (const platform::RuntimeFault&) {
    // A record SETUP.DAT does not have, a drop file that cannot be read: the door ends here.
  }
  std::string after;
  platform::CheckIo(platform::DosGetCurrentDir(after));
  Check(after == before, "loading moved the current directory");

  door::NodeSetup spare;
  if (door::ReadNodeSetup(door::DecimalValue16(node_text), spare)) CheckSetupFields(spare);
  platform::ResetRuntimeForTesting();
  return 0;
}

#include "door/multitasker.h"

#include "door/port.h"
#include "platform/dos/intr.h"

namespace door {
namespace {

MultitaskerKind g_kind = kPlainDos;

// An OS/2 DOS box reports its own version times ten: 20 and above.
bool IsOs2() {
  platform::Registers r;
  r.set_ah(0x30);
  platform::Intr(0x21, r);
  return r.al() >= 20;
}

// The set-date call with "DESQ" in CX:DX: DOS refuses it with AL = FFh, DESQview answers.
bool IsDesqview() {
  platform::Registers r;
  r.ax = 0x2B01;
  r.cx = 0x4445;
  r.dx = 0x5351;
  platform::Intr(0x21, r);
  return r.al() != 0xFF;
}

// The enhanced-mode check of the multiplex interrupt: Windows clears AX.
bool IsWindows() {
  platform::Registers r;
  r.ax = 0x160A;
  platform::Intr(0x2F, r);
  return r.ax == 0;
}

}  // namespace

void DetectMultitasker() {
  if (IsOs2()) {
    g_kind = kOs2;
  } else if (IsDesqview()) {
    g_kind = kDesqview;
  } else if (IsWindows()) {
    g_kind = kWindows;
  } else {
    g_kind = kPlainDos;
  }
}

MultitaskerKind CurrentMultitasker() {
  return PortIsOpen ? g_kind : kPlainDos;
}

}  // namespace door

#include "tests/common/scripted_fossil.h"

#include <algorithm>
#include <cstring>

namespace flipo_test {
namespace {

ScriptedFossil* g_driver = nullptr;

uint16_t StatusWord(const ScriptedFossil& d) {
  uint8_t ah = 0;
  if (!d.input.empty()) ah |= 0x01;
  if (d.transmit_room > 0) ah |= 0x20;
  uint8_t al = 0x08;
  if (d.carrier) al |= 0x80;
  return static_cast<uint16_t>(ah << 8 | al);
}

void PutWord(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void Service(platform::Registers& r) {
  ScriptedFossil& d = *g_driver;
  d.calls.push_back(r);
  switch (r.ah()) {
    case 0x00:
      if (!d.refuse_line) r.ax = StatusWord(d);
      break;
    case 0x01:
      d.sent.push_back(static_cast<char>(r.al()));
      r.ax = StatusWord(d);
      break;
    case 0x02:
      if (d.receive_times_out || d.input.empty()) {
        r.ax = 0x8000;
      } else {
        r.ax = d.input.front();
        d.input.pop_front();
      }
      break;
    case 0x03:
      r.ax = StatusWord(d);
      break;
    case 0x04:
      if (d.present) {
        r.ax = 0x1954;
        r.bx = 0x051B;
      }
      break;
    case 0x05:
    case 0x06:
    case 0x09:
    case 0x0A:
    case 0x0F:
      break;
    case 0x0B:
      if (d.transmit_room > 0) {
        d.sent.push_back(static_cast<char>(r.al()));
        --d.transmit_room;
        r.ax = 1;
      } else {
        r.ax = 0;
      }
      break;
    case 0x0C:
      r.ax = d.input.empty() ? 0xFFFF : d.input.front();
      break;
    case 0x19: {
      // As a real driver: what fits of the block, the count in AX.
      const int take = r.es_di == nullptr ? 0 : std::min<int>(r.cx, d.transmit_room);
      d.sent.append(reinterpret_cast<const char*>(r.es_di), static_cast<size_t>(take));
      d.transmit_room -= take;
      r.ax = static_cast<uint16_t>(take);
      break;
    }
    case 0x1B:
      if (r.es_di != nullptr && r.cx >= 19) {
        uint8_t* info = r.es_di;
        PutWord(info, 19);
        PutWord(info + 8, d.in_size);
        PutWord(info + 10, d.in_free);
        PutWord(info + 12, d.out_size);
        PutWord(info + 14, d.out_free);
        info[18] = d.rate_byte;
        r.ax = 19;
      }
      break;
    default:
      break;
  }
}

}  // namespace

ScriptedFossil::ScriptedFossil() {
  g_driver = this;
  previous_ = platform::SetIntrService(0x14, Service);
}

ScriptedFossil::~ScriptedFossil() {
  platform::SetIntrService(0x14, previous_);
  g_driver = nullptr;
}

std::vector<uint8_t> ScriptedFossil::Functions() const {
  std::vector<uint8_t> out;
  for (const auto& r : calls) out.push_back(r.ah());
  return out;
}

std::vector<platform::Registers> ScriptedFossil::CallsOf(uint8_t function) const {
  std::vector<platform::Registers> out;
  for (const auto& r : calls)
    if (r.ah() == function) out.push_back(r);
  return out;
}

}  // namespace flipo_test

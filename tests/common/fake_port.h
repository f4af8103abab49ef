// A port whose operation table is a test double: what the sender writes collects in `sent`,
// what the scripted receiver says waits in `incoming`. The real table is put back afterwards.
// Like the real drivers, every operation that succeeds leaves the status word at 0 (the UART
// driver's buffer counts and both drivers' flushes included), so a failure code that a caller
// sets and then loses to a later port call shows here as it would on a line.
#pragma once

#include <deque>
#include <string>

#include "ports/comm_status.h"
#include "ports/port_ops.h"
#include "support/status.h"

namespace flipo_test {

struct FakeLine {
  std::string sent;
  std::deque<uint8_t> incoming;
  uint16_t out_room = 8192;
  uint16_t out_pending = 0;
  int output_flushes = 0;
  int input_flushes = 0;
  bool abort = false;
  size_t sent_at_last_flush = 0;

  void Say(const std::string& bytes) {
    for (char c : bytes) incoming.push_back(static_cast<uint8_t>(c));
  }
};

inline FakeLine* g_line = nullptr;

class FakePort {
 public:
  FakePort() {
    saved_ = ports::PortOps;
    g_line = &line;
    ports::PortOps.ByteAvailable = [](ports::PortRecord*) { return !g_line->incoming.empty(); };
    ports::PortOps.ReadByte = [](ports::PortRecord*, uint8_t& b) {
      support::SetCommStatus(0);
      if (g_line->incoming.empty()) {
        b = 0xFF;
        support::SetCommStatus(ports::kCommNoData);
        return;
      }
      b = g_line->incoming.front();
      g_line->incoming.pop_front();
    };
    ports::PortOps.WriteByte = [](ports::PortRecord*, uint8_t b) {
      support::SetCommStatus(0);
      g_line->sent.push_back(static_cast<char>(b));
    };
    ports::PortOps.GetBufferCounts = [](ports::PortRecord*, uint16_t& in_free, uint16_t& out_free,
                                        uint16_t& in_used, uint16_t& out_used) {
      support::SetCommStatus(0);
      in_used = static_cast<uint16_t>(g_line->incoming.size());
      in_free = 8192;
      out_free = g_line->out_room;
      out_used = g_line->out_pending;
    };
    ports::PortOps.FlushBuffers = [](ports::PortRecord*, bool in, bool out) {
      support::SetCommStatus(0);
      if (in) ++g_line->input_flushes;
      if (out) {
        ++g_line->output_flushes;
        g_line->sent_at_last_flush = g_line->sent.size();
      }
    };
    ports::PortOps.SendLineBreak = [](ports::PortRecord*) { support::SetCommStatus(0); };
    // Blocks go out byte by byte through WriteByte above, whatever driver was bound before.
    ports::PortOps.QueueBlock = nullptr;
    ports::PortOps.ReportError = ports::CommonReportError;
    record.Options = ports::kFossilDefaultOptions | ports::kOptionExactRoom;
    record.OutSize = 65535;
    record.InSize = 65535;
    record.ErrorHook = ports::DoNothingErrorHook;
    record.AbortCheck = [](ports::PortRecord*) { return g_line->abort; };
  }
  ~FakePort() {
    ports::PortOps = saved_;
    g_line = nullptr;
  }
  FakePort(const FakePort&) = delete;
  FakePort& operator=(const FakePort&) = delete;

  FakeLine line;
  ports::PortRecord record;

 private:
  ports::PortOperations saved_;
};

}  // namespace flipo_test

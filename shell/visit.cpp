#include "shell/visit.h"

#include <cstring>

#include "door/caller_info.h"
#include "door/port.h"
#include "door/program.h"
#include "door/text.h"
#include "platform/dos/runtime.h"
#include "shell/door_main.h"
#include "shell/error_log.h"
#include "support/heap.h"
#include "terminal/bring_up.h"

namespace shell {
namespace {
BringUp g_bring_up = terminal::BringUpTerminal;

uint8_t* AllocateRecord() {
  uint8_t* block = nullptr;
  // Two 66-byte records at start-up: when even that fails the machine is out of memory, and the
  // run ends as any runtime error does, logged.
  if (!support::TryAllocate(block, door::kPlayerRecordSize)) platform::RunError(platform::kErrHeapOverflow);
  std::memset(block, 0, door::kPlayerRecordSize);
  return block;
}
}  // namespace

void SetBringUp(BringUp bring_up) { g_bring_up = bring_up; }

void RunVisit(const std::vector<std::string>& args) {
  door::LoadCallerInfo(args[0]);
  if (door::OpenCallerPort(door::PlayerName) != door::kPortOnline) RefuseNoCarrier();
  if (args.size() >= 2) door::DailyLimit = door::DecimalValue16(args[1]);
  door::SetTimeLimit(door::DecimalValue(door::Caller.SecondsLeftText));
  door::DoorStarted = true;
  door::CurrentPlayer = AllocateRecord();
  door::SpareRecord = AllocateRecord();
  terminal::SetErrorLogWriter(AppendErrorLog);
  if (g_bring_up) g_bring_up();
}

}  // namespace shell

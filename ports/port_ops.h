// The operation table every user of a serial port goes through, the registry of open ports, and
// the start-up and exit steps of the port layer.
//
// Exactly one driver is bound at a time and all open ports use it. The door binds one with
// SelectFossilDriver or SelectUartDriver before it opens its port; nothing calls a driver's
// entries directly. The free functions below are the table's entries under their own names, so a
// call reads `ReadByte(port, b)` whatever driver answers it.
#pragma once

#include <cstdint>

#include "ports/port_record.h"

namespace ports {

struct PortOperations {
  void (*OpenPortWithLine)(PortRecord*& port, uint8_t com_number, uint32_t baud, uint8_t parity,
                           uint8_t data_bits, uint8_t stop_bits, uint16_t in_size,
                           uint16_t out_size, uint16_t options);
  void (*OpenPort)(PortRecord*& port, uint8_t com_number, uint16_t in_size, uint16_t out_size);
  void (*ClosePort)(PortRecord*& port);
  void (*SetLineParams)(PortRecord* port, uint32_t baud, uint8_t parity, uint8_t data_bits,
                        uint8_t stop_bits);
  void (*GetLineParams)(PortRecord* port, uint32_t& baud, uint8_t& parity, uint8_t& data_bits,
                        uint8_t& stop_bits, bool from_hardware);
  void (*SetModemLines)(PortRecord* port, bool dtr, bool rts);
  void (*GetModemLines)(PortRecord* port, bool& dtr, bool& rts);
  void (*ReadByte)(PortRecord* port, uint8_t& byte);
  void (*PeekByte)(PortRecord* port, uint8_t& byte, uint16_t index);
  void (*WriteByte)(PortRecord* port, uint8_t byte);
  void (*KickTransmitter)(PortRecord* port);
  bool (*ByteAvailable)(PortRecord* port);
  bool (*TransmitReady)(PortRecord* port);
  void (*SendLineBreak)(PortRecord* port);
  void (*HookInterrupts)(PortRecord* port, bool install_vector);
  void (*UnhookInterrupts)(PortRecord* port, bool restore_vector);
  void (*SaveUartState)(PortRecord* port, UartSaveArea& save);
  void (*RestoreUartState)(PortRecord* port, UartSaveArea& save);
  void (*ReportError)(PortRecord* port, uint16_t code);
  uint8_t (*ReadLineStatus)(PortRecord* port);
  uint8_t (*ReadModemStatus)(PortRecord* port);
  void (*SetHardwareFlow)(PortRecord* port, bool enable, uint16_t high_water, uint16_t low_water,
                          uint16_t flow_options);
  uint8_t (*HardwareFlowState)(PortRecord* port);
  void (*GetBufferCounts)(PortRecord* port, uint16_t& in_free, uint16_t& out_free,
                          uint16_t& in_used, uint16_t& out_used);
  void (*FlushBuffers)(PortRecord* port, bool flush_input, bool flush_output);
  void (*SetPortResources)(uint8_t com_number, uint16_t base_address, uint8_t irq, uint8_t vector);
  // Queues a whole block in one driver call and says how many bytes were taken; for a driver
  // whose own interface can take a block (the FOSSIL block write). Null for one that cannot,
  // and for the UART driver, whose WriteBlock copies straight into its ring. Only WriteBlock
  // calls it, after the room check, so the line carries the same bytes as byte by byte.
  void (*QueueBlock)(PortRecord* port, const uint8_t* buffer, uint16_t length, uint16_t& taken);
};

extern PortOperations PortOps;

// Every entry but ReportError answers 8905 (and false) and does nothing else; QueueBlock is null.
void InstallDefaultPortOps();
// The UART driver's entries for all 26 operations.
void SelectUartDriver();
// The FOSSIL driver's entries for all operations but KickTransmitter, which keeps what it held:
// it is only called for ports with BlockWrite set, which FOSSIL ports never have.
void SelectFossilDriver();

// The start-up of the port layer: the registry cleared, the defaults and the exit step
// installed, then the UART and the FOSSIL drivers bind their entries, so the FOSSIL operations
// are bound afterwards. Runs by itself when the layer is linked in; tests call it to start over
// (ports still in the registry are forgotten, not closed).
void InitPorts();

// Closes every port still open, lowest registry index first, each through its own CloseProc.
void ClosePortsAtExit();

// Table of open ports, indexed 1..36 (0 is unused). UART ports take 1..8, the same number as
// their interrupt entry; FOSSIL ports take 9..36.
inline constexpr uint8_t kRegistrySize = 36;
inline constexpr uint8_t kLastUartIndex = 8;
inline constexpr uint8_t kFirstFossilIndex = 9;
extern PortRecord* PortRegistry[kRegistrySize + 1];
// The lowest free index in first..last, entered for `port`; 0 when none is free.
uint8_t TakeRegistryIndex(PortRecord* port, uint8_t first, uint8_t last);
void ClearRegistryEntry(uint8_t index);

// The pieces every driver shares: ReportError's logic, and the hook and abort check a new record
// starts with.
void CommonReportError(PortRecord* port, uint16_t code);
void DoNothingErrorHook(void* data, uint16_t& code);
[[nodiscard]] bool NeverAbort(PortRecord* port);
// Allocates a zeroed record (false when memory is short) and releases one.
[[nodiscard]] bool AllocatePortRecord(PortRecord*& port);
void ReleasePortRecord(PortRecord*& port);

inline void OpenPortWithLine(PortRecord*& p, uint8_t com, uint32_t baud, uint8_t parity,
                             uint8_t data_bits, uint8_t stop_bits, uint16_t in_size,
                             uint16_t out_size, uint16_t options) {
  PortOps.OpenPortWithLine(p, com, baud, parity, data_bits, stop_bits, in_size, out_size, options);
}
inline void OpenPort(PortRecord*& p, uint8_t com, uint16_t in_size, uint16_t out_size) {
  PortOps.OpenPort(p, com, in_size, out_size);
}
inline void ClosePort(PortRecord*& p) {
  PortOps.ClosePort(p);
}
inline void SetLineParams(PortRecord* p, uint32_t baud, uint8_t parity, uint8_t data_bits,
                          uint8_t stop_bits) {
  PortOps.SetLineParams(p, baud, parity, data_bits, stop_bits);
}
inline void GetLineParams(PortRecord* p, uint32_t& baud, uint8_t& parity, uint8_t& data_bits,
                          uint8_t& stop_bits, bool from_hardware) {
  PortOps.GetLineParams(p, baud, parity, data_bits, stop_bits, from_hardware);
}
inline void SetModemLines(PortRecord* p, bool dtr, bool rts) {
  PortOps.SetModemLines(p, dtr, rts);
}
inline void GetModemLines(PortRecord* p, bool& dtr, bool& rts) {
  PortOps.GetModemLines(p, dtr, rts);
}
inline void ReadByte(PortRecord* p, uint8_t& b) {
  PortOps.ReadByte(p, b);
}
inline void PeekByte(PortRecord* p, uint8_t& b, uint16_t index) {
  PortOps.PeekByte(p, b, index);
}
inline void WriteByte(PortRecord* p, uint8_t b) {
  PortOps.WriteByte(p, b);
}
inline void KickTransmitter(PortRecord* p) {
  PortOps.KickTransmitter(p);
}
inline bool ByteAvailable(PortRecord* p) {
  return PortOps.ByteAvailable(p);
}
inline bool TransmitReady(PortRecord* p) {
  return PortOps.TransmitReady(p);
}
inline void SendLineBreak(PortRecord* p) {
  PortOps.SendLineBreak(p);
}
inline void HookInterrupts(PortRecord* p, bool install_vector) {
  PortOps.HookInterrupts(p, install_vector);
}
inline void UnhookInterrupts(PortRecord* p, bool restore_vector) {
  PortOps.UnhookInterrupts(p, restore_vector);
}
inline void SaveUartState(PortRecord* p, UartSaveArea& s) {
  PortOps.SaveUartState(p, s);
}
inline void RestoreUartState(PortRecord* p, UartSaveArea& s) {
  PortOps.RestoreUartState(p, s);
}
inline void ReportError(PortRecord* p, uint16_t code) {
  PortOps.ReportError(p, code);
}
inline uint8_t ReadLineStatus(PortRecord* p) {
  return PortOps.ReadLineStatus(p);
}
inline uint8_t ReadModemStatus(PortRecord* p) {
  return PortOps.ReadModemStatus(p);
}
inline void SetHardwareFlow(PortRecord* p, bool enable, uint16_t high_water, uint16_t low_water,
                            uint16_t flow_options) {
  PortOps.SetHardwareFlow(p, enable, high_water, low_water, flow_options);
}
inline uint8_t HardwareFlowState(PortRecord* p) {
  return PortOps.HardwareFlowState(p);
}
inline void GetBufferCounts(PortRecord* p, uint16_t& in_free, uint16_t& out_free, uint16_t& in_used,
                            uint16_t& out_used) {
  PortOps.GetBufferCounts(p, in_free, out_free, in_used, out_used);
}
inline void FlushBuffers(PortRecord* p, bool flush_input, bool flush_output) {
  PortOps.FlushBuffers(p, flush_input, flush_output);
}
inline void SetPortResources(uint8_t com, uint16_t base, uint8_t irq, uint8_t vector) {
  PortOps.SetPortResources(com, base, irq, vector);
}

}  // namespace ports

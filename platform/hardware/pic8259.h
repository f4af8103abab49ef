// One 8259A programmable interrupt controller, as the PC wires two of them: the master at
// 0x20/0x21 (IRQ 0-7, vectors from 0x08) and the slave at 0xA0/0xA1 (IRQ 8-15, vectors from
// 0x70) whose output is the master's input 2. Edge-triggered, fully nested mode, as the BIOS
// leaves them. The model holds no lock: the machine's bus lock guards it (platform/pc_hardware).
#pragma once

#include <cstdint>

namespace platform {

// Command port (offset 0) writes.
inline constexpr uint8_t kPicIcw1 = 0x10;              // bit 4: start of the initialisation words
inline constexpr uint8_t kPicIcw1NeedsIcw4 = 0x01;     // ICW1 bit 0: an ICW4 follows
inline constexpr uint8_t kPicIcw1Single = 0x02;        // ICW1 bit 1: no cascade, so no ICW3
inline constexpr uint8_t kPicOcw3 = 0x08;              // bit 3 with bit 4 clear: OCW3, else OCW2
inline constexpr uint8_t kPicOcw3ReadRegister = 0x02;  // OCW3: select IRR/ISR for reads ...
inline constexpr uint8_t kPicOcw3ReadIsr = 0x01;       // ... ISR when set, IRR when clear
inline constexpr uint8_t kPicOcw2Eoi = 0x20;           // OCW2 bit 5: end of interrupt
inline constexpr uint8_t kPicOcw2Specific = 0x40;      // OCW2 bit 6: the level in bits 2-0 counts
inline constexpr uint8_t kPicOcw2Rotate = 0x80;        // OCW2 bit 7: rotate / set priority
inline constexpr uint8_t kPicOcw2LevelMask = 0x07;
// The commands software uses by name.
inline constexpr uint8_t kPicNonSpecificEoi = 0x20;
inline constexpr uint8_t kPicSetPriority = 0xC0;  // | L: IR L lowest, IR L+1 highest

class Pic8259 {
 public:
  explicit Pic8259(uint8_t vector_base) : power_on_base_(vector_base) { Reset(); }

  // Power-on state as the BIOS leaves it: all lines unmasked, IR 0 highest, reads give IRR.
  void Reset();

  uint8_t Read(uint8_t offset) const;
  void Write(uint8_t offset, uint8_t value);

  // The level of input line `ir`; a rising edge latches a request.
  void SetInput(int ir, bool level);
  bool Input(int ir) const { return (inputs_ >> ir) & 1; }

  // The highest-priority request that is unmasked and outranks everything in service, or -1:
  // the controller's INT output.
  int PendingRequest() const;
  // INTA: moves the request of line `ir` (from PendingRequest) into service; answers its vector.
  uint8_t Acknowledge(int ir);

  uint8_t mask() const { return imr_; }
  uint8_t in_service() const { return isr_; }
  uint8_t requests() const { return irr_; }
  uint8_t vector_base() const { return vector_base_; }
  // The line with the lowest priority (power on: 7).
  int lowest_priority() const { return lowest_; }

 private:
  // Priority rank of a line: 0 highest.
  int Rank(int ir) const { return (ir - lowest_ + 7) & 7; }
  void EndOfInterrupt(uint8_t ocw2);

  uint8_t power_on_base_;
  uint8_t vector_base_ = 0;
  uint8_t imr_ = 0;
  uint8_t irr_ = 0;
  uint8_t isr_ = 0;
  uint8_t inputs_ = 0;
  int lowest_ = 7;
  bool read_isr_ = false;
  // Initialisation sequence: which word the data port expects next (0 none, 2, 3, 4).
  int init_step_ = 0;
  bool init_wants_icw3_ = false;
  bool init_wants_icw4_ = false;
};

}  // namespace platform

#include "platform/hardware/pic8259.h"

namespace platform {

void Pic8259::Reset() {
  vector_base_ = power_on_base_;
  imr_ = 0;
  irr_ = 0;
  isr_ = 0;
  inputs_ = 0;
  lowest_ = 7;
  read_isr_ = false;
  init_step_ = 0;
  init_wants_icw3_ = false;
  init_wants_icw4_ = false;
}

uint8_t Pic8259::Read(uint8_t offset) const {
  if (offset & 1) return imr_;
  return read_isr_ ? isr_ : irr_;
}

void Pic8259::Write(uint8_t offset, uint8_t value) {
  if (offset & 1) {
    switch (init_step_) {
      case 2:
        vector_base_ = static_cast<uint8_t>(value & 0xF8);
        init_step_ = init_wants_icw3_ ? 3 : (init_wants_icw4_ ? 4 : 0);
        return;
      case 3:
        // The cascade wiring is fixed on a PC; the word is taken and not needed.
        init_step_ = init_wants_icw4_ ? 4 : 0;
        return;
      case 4:
        // 8086 mode, normal EOI: the only mode the PC uses.
        init_step_ = 0;
        return;
      default:
        imr_ = value;
        return;
    }
  }
  if (value & kPicIcw1) {
    // ICW1 clears the mask, the in-service register and the edge memory, and restarts priority.
    imr_ = 0;
    isr_ = 0;
    irr_ = 0;
    lowest_ = 7;
    read_isr_ = false;
    init_wants_icw3_ = !(value & kPicIcw1Single);
    init_wants_icw4_ = value & kPicIcw1NeedsIcw4;
    init_step_ = 2;
    return;
  }
  if (value & kPicOcw3) {
    if (value & kPicOcw3ReadRegister) read_isr_ = value & kPicOcw3ReadIsr;
    return;
  }
  EndOfInterrupt(value);
}

void Pic8259::EndOfInterrupt(uint8_t ocw2) {
  const bool eoi = ocw2 & kPicOcw2Eoi;
  const bool specific = ocw2 & kPicOcw2Specific;
  const bool rotate = ocw2 & kPicOcw2Rotate;
  const int level = ocw2 & kPicOcw2LevelMask;
  if (!eoi) {
    // Set priority (0xC0 | L) makes L the lowest; rotate-in-automatic-EOI modes are not used
    // by PC software and are ignored.
    if (specific && rotate) lowest_ = level;
    return;
  }
  int done = -1;
  if (specific) {
    done = level;
  } else {
    // Non-specific: the in-service line of highest priority is the one being finished.
    for (int rank = 0; rank < 8 && done < 0; ++rank) {
      int ir = (lowest_ + 1 + rank) & 7;
      if (isr_ & (1 << ir)) done = ir;
    }
  }
  if (done < 0) return;
  isr_ = static_cast<uint8_t>(isr_ & ~(1 << done));
  if (rotate) lowest_ = done;
}

void Pic8259::SetInput(int ir, bool level) {
  const uint8_t bit = static_cast<uint8_t>(1 << ir);
  const bool was = inputs_ & bit;
  if (level && !was) irr_ |= bit;
  // Edge mode still needs the line high until acknowledged; a request whose line fell before
  // that is withdrawn (the chip would answer a spurious IR 7, which the PC ignores).
  if (!level) irr_ = static_cast<uint8_t>(irr_ & ~bit);
  inputs_ = level ? static_cast<uint8_t>(inputs_ | bit) : static_cast<uint8_t>(inputs_ & ~bit);
}

int Pic8259::PendingRequest() const {
  const uint8_t candidates = static_cast<uint8_t>(irr_ & ~imr_);
  if (candidates == 0) return -1;
  for (int rank = 0; rank < 8; ++rank) {
    int ir = (lowest_ + 1 + rank) & 7;
    // Fully nested: a line in service blocks itself and everything of lower priority.
    if (isr_ & (1 << ir)) return -1;
    if (candidates & (1 << ir)) return ir;
  }
  return -1;
}

uint8_t Pic8259::Acknowledge(int ir) {
  const uint8_t bit = static_cast<uint8_t>(1 << ir);
  irr_ = static_cast<uint8_t>(irr_ & ~bit);
  isr_ |= bit;
  return static_cast<uint8_t>(vector_base_ + ir);
}

}  // namespace platform

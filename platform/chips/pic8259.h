// The 8259 programmable interrupt controller pair of an AT: a master at 0x20/0x21 and a
// slave at 0xA0/0xA1 cascaded on the master's IRQ 2. A pure register model: devices set
// their request lines, the machine asks for the highest pending request and acknowledges it.
#pragma once
#include <cstdint>

#include "platform/chips/io_device.h"

namespace platform {
class IoBus;
}

namespace platform {

// Command word bits (written to the command port, offset 0).
enum class PicCommand : uint8_t {
  kIcw1 = 0x10,       // bit 4: start of the initialisation sequence
  kIcw1Ic4 = 0x01,    // ICW4 follows
  kIcw1Single = 0x02, // no cascade: no ICW3
  kIcw1Level = 0x08,  // level-triggered requests
  kOcw3 = 0x08,       // bit 3 with bit 4 clear: OCW3 (else OCW2)
  kOcw3ReadReg = 0x02,   // RR: the next read of the command port selects IRR/ISR
  kOcw3ReadIsr = 0x01,   // RIS with RR: read ISR (else IRR)
  kOcw3Poll = 0x04,      // poll command
  kOcw3SetSmm = 0x60,    // ESMM + SMM: special mask mode on
  kOcw3ClearSmm = 0x40,  // ESMM alone: special mask mode off
  kOcw2Eoi = 0x20,       // non-specific end of interrupt
  kOcw2SpecificEoi = 0x60,
  kOcw2RotateEoi = 0xA0,
  kOcw2RotateSpecificEoi = 0xE0,
  kOcw2SetPriority = 0xC0,
  kOcw2RotateAutoEoiSet = 0x80,
  kOcw2RotateAutoEoiClear = 0x00,
  kIcw4AutoEoi = 0x02,
};
constexpr uint8_t operator+(PicCommand c) { return static_cast<uint8_t>(c); }

// One 8259 chip: IRR, ISR, IMR, the initialisation sequence and fixed or rotating priority.
class Pic8259 final : public IoDevice {
 public:
  Pic8259(uint8_t vectorBase, uint8_t mask);

  uint8_t In(uint16_t offset) override;
  void Out(uint16_t offset, uint8_t value) override;

  // Level of request line 0..7. Edge mode: a rising edge latches IRR; level mode: IRR follows.
  void SetLine(int line, bool level) {
    // An unchanged level changes nothing: in edge mode only a rising edge latches, in
    // level mode IRR already follows the line.
    if (line < 0 || line > 7 || ((lines_ >> line) & 1) == static_cast<int>(level)) return;
    const uint8_t bit = static_cast<uint8_t>(1u << line);
    lines_ ^= bit;
    // In edge mode a falling edge, or a rising one already latched, leaves IRR as it is.
    if (!levelMode_ && (!level || (irr_ & bit) != 0)) return;
    SetChangedLine(line, level);
  }
  // The request line that would interrupt now (unmasked, not blocked by one in service), or -1.
  int PendingLine() const;
  // INT output: a request is pending (kept up to date by every change of state).
  bool Output() const { return output_; }
  // Interrupt acknowledge for `line` (from PendingLine): IRR -> ISR (unless auto-EOI); the vector.
  uint8_t AcknowledgeLine(int line);
  // Vector of request line `line`.
  uint8_t VectorOf(int line) const { return static_cast<uint8_t>(vectorBase_ + line); }
  // Line whose vector is `vector`, or -1.
  int LineOfVector(uint8_t vector) const;
  // Clears the in-service bit of `line` (the end of interrupt a default handler sends).
  void EndOfInterrupt(int line);

  uint8_t irr() const { return irr_; }
  uint8_t isr() const { return isr_; }
  uint8_t imr() const { return imr_; }
  uint8_t vectorBase() const { return vectorBase_; }
  // Called when the INT output may have changed (the master watches its slave this way).
  void (*onOutputChange)(void* context) = nullptr;
  void* outputContext = nullptr;

 private:
  // Priority rank of a line: 0 = highest.
  int Rank(int line) const { return (line - lowest_ + 7) & 7; }
  // Highest-priority set bit of `bits` (by rank), or -1.
  int Highest(uint8_t bits) const;
  void NonSpecificEoi(bool rotate);
  // The rest of SetLine once the line has taken its new level: IRR and the output.
  void SetChangedLine(int line, bool level);
  // Recomputes the INT output and tells the watcher.
  void Changed();

  uint8_t vectorBase_;
  uint8_t irr_ = 0, isr_ = 0, imr_;
  uint8_t lines_ = 0;       // current input levels
  int lowest_ = 7;          // line of lowest priority (7: fixed priority, IR0 highest)
  int initStep_ = 0;        // 0: operational; 2, 3, 4: expecting that ICW
  bool needIcw3_ = false, needIcw4_ = false;
  bool levelMode_ = false;
  bool autoEoi_ = false;
  bool rotateOnAutoEoi_ = false;
  bool specialMask_ = false;
  bool readIsr_ = false;
  bool pollPending_ = false;
  bool output_ = false;     // PendingLine() >= 0 as of the last change
};

// Master and slave as an AT BIOS leaves them: vector bases 0x08 and 0x70, slave on
// IRQ 2, IRQ 0, 1 and 2 unmasked, every other line masked.
class Pic8259Pair {
 public:
  static constexpr uint16_t kMasterBase = 0x20;
  static constexpr uint16_t kSlaveBase = 0xA0;
  static constexpr int kCascadeIrq = 2;

  Pic8259Pair();
  Pic8259Pair(const Pic8259Pair&) = delete;
  Pic8259Pair& operator=(const Pic8259Pair&) = delete;

  // Maps both chips on the bus.
  void Attach(IoBus& bus);

  // Request line of IRQ 0..15 (8..15 are the slave's); out-of-range lines are ignored.
  void SetIrqLevel(int irq, bool level) {
    if (irq < 0 || irq > 15) return;
    if (irq < 8)
      master.SetLine(irq, level);
    else
      slave.SetLine(irq - 8, level);
  }
  // A request would interrupt the CPU now.
  bool Pending() const { return master.Output(); }
  // Interrupt acknowledge: moves the winning request to in-service and returns its vector
  // (the master's IRQ 7 vector, a spurious interrupt, when nothing is pending).
  uint8_t Acknowledge();
  // IRQ 0..15 served by `vector`, or -1.
  int IrqOfVector(uint8_t vector) const;
  // What the BIOS's default handler does for an interrupt nobody handles: masks the IRQ
  // and ends it, so one stray request does not block lower priorities for ever.
  void DefaultHandler(uint8_t vector);

  Pic8259 master;
  Pic8259 slave;
};

}  // namespace platform

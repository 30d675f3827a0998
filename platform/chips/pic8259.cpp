// The 8259 pair: initialisation words, masks, end of interrupt, priority and the cascade.
#include "platform/chips/pic8259.h"

#include "platform/chips/io_bus.h"

namespace platform {

namespace {

constexpr uint16_t kCommandPort = 0;
constexpr uint16_t kDataPort = 1;
constexpr uint8_t kOcw2Mask = 0xE0;
constexpr uint8_t kOcw2Nop = 0x40;

// State an AT BIOS leaves: IRQ 0 (timer), 1 (keyboard) and 2 (cascade) unmasked.
constexpr uint8_t kBiosMasterMask = 0xF8;
constexpr uint8_t kBiosSlaveMask = 0xFF;
constexpr uint8_t kBiosMasterBase = 0x08;
constexpr uint8_t kBiosSlaveBase = 0x70;

}  // namespace

Pic8259::Pic8259(uint8_t vectorBase, uint8_t mask) : vectorBase_(vectorBase), imr_(mask) {}

int Pic8259::Highest(uint8_t bits) const {
  if (bits == 0) return -1;
  // Rotated so that bit 0 is the line of rank 0 (the one after the lowest): the lowest
  // set bit is then the best request.
  const unsigned first = static_cast<unsigned>(lowest_ + 1) & 7;
  const unsigned rotated = ((bits >> first) | (bits << (8 - first))) & 0xFF;
  return static_cast<int>((static_cast<unsigned>(__builtin_ctz(rotated)) + first) & 7);
}

int Pic8259::PendingLine() const {
  const uint8_t requests = static_cast<uint8_t>(irr_ & ~imr_);
  if (requests == 0) return -1;
  if (specialMask_) return Highest(static_cast<uint8_t>(requests & ~isr_));
  const int request = Highest(requests);
  const int inService = Highest(isr_);
  // A request waits while one of equal or higher priority is in service.
  if (inService >= 0 && Rank(inService) <= Rank(request)) return -1;
  return request;
}

int Pic8259::LineOfVector(uint8_t vector) const {
  if ((vector & 0xF8) != vectorBase_) return -1;
  return vector & 7;
}

void Pic8259::Changed() {
  output_ = PendingLine() >= 0;
  if (onOutputChange != nullptr) onOutputChange(outputContext);
}

void Pic8259::SetChangedLine(int line, bool level) {
  const uint8_t bit = static_cast<uint8_t>(1u << line);
  if (levelMode_)
    irr_ = static_cast<uint8_t>((irr_ & ~bit) | (level ? bit : 0));
  else if (level)
    irr_ |= bit;  // only the rising edge latches a request
  Changed();
}

uint8_t Pic8259::AcknowledgeLine(int line) {
  const uint8_t bit = static_cast<uint8_t>(1u << (line & 7));
  if (!levelMode_) irr_ &= static_cast<uint8_t>(~bit);
  if (autoEoi_) {
    if (rotateOnAutoEoi_) lowest_ = line & 7;
  } else {
    isr_ |= bit;
  }
  Changed();
  return VectorOf(line & 7);
}

void Pic8259::EndOfInterrupt(int line) {
  if (line < 0 || line > 7) return;
  isr_ &= static_cast<uint8_t>(~(1u << line));
  Changed();
}

void Pic8259::NonSpecificEoi(bool rotate) {
  const int line = Highest(isr_);
  if (line < 0) return;
  isr_ &= static_cast<uint8_t>(~(1u << line));
  if (rotate) lowest_ = line;
}

uint8_t Pic8259::In(uint16_t offset) {
  if (offset == kDataPort) return imr_;
  if (pollPending_) {
    // Poll command: the read acknowledges the highest request and reports it.
    pollPending_ = false;
    const int line = PendingLine();
    if (line < 0) return 0x00;
    AcknowledgeLine(line);
    return static_cast<uint8_t>(0x80 | line);
  }
  return readIsr_ ? isr_ : irr_;
}

void Pic8259::Out(uint16_t offset, uint8_t value) {
  if (offset == kCommandPort) {
    if ((value & +PicCommand::kIcw1) != 0) {
      // ICW1 restarts the chip: masks cleared, nothing in service, fixed priority.
      levelMode_ = (value & +PicCommand::kIcw1Level) != 0;
      needIcw3_ = (value & +PicCommand::kIcw1Single) == 0;
      needIcw4_ = (value & +PicCommand::kIcw1Ic4) != 0;
      imr_ = 0;
      isr_ = 0;
      irr_ = levelMode_ ? lines_ : 0;
      lowest_ = 7;
      specialMask_ = false;
      readIsr_ = false;
      pollPending_ = false;
      autoEoi_ = false;
      rotateOnAutoEoi_ = false;
      initStep_ = 2;
    } else if ((value & +PicCommand::kOcw3) != 0) {
      pollPending_ = (value & +PicCommand::kOcw3Poll) != 0;
      if ((value & +PicCommand::kOcw3ReadReg) != 0) readIsr_ = (value & +PicCommand::kOcw3ReadIsr) != 0;
      if ((value & +PicCommand::kOcw3ClearSmm) != 0)
        specialMask_ = (value & +PicCommand::kOcw3SetSmm) == +PicCommand::kOcw3SetSmm;
    } else {
      const int line = value & 7;
      switch (value & kOcw2Mask) {
        case +PicCommand::kOcw2Eoi:
          NonSpecificEoi(false);
          break;
        case +PicCommand::kOcw2RotateEoi:
          NonSpecificEoi(true);
          break;
        case +PicCommand::kOcw2SpecificEoi:
          isr_ &= static_cast<uint8_t>(~(1u << line));
          break;
        case +PicCommand::kOcw2RotateSpecificEoi:
          isr_ &= static_cast<uint8_t>(~(1u << line));
          lowest_ = line;
          break;
        case +PicCommand::kOcw2SetPriority:
          lowest_ = line;
          break;
        case +PicCommand::kOcw2RotateAutoEoiSet:
          rotateOnAutoEoi_ = true;
          break;
        case +PicCommand::kOcw2RotateAutoEoiClear:
          rotateOnAutoEoi_ = false;
          break;
        case kOcw2Nop:
        default:
          break;
      }
    }
    Changed();
    return;
  }
  switch (initStep_) {
    case 2:
      vectorBase_ = static_cast<uint8_t>(value & 0xF8);
      initStep_ = needIcw3_ ? 3 : (needIcw4_ ? 4 : 0);
      break;
    case 3:
      // ICW3 names the cascade lines; the pair's wiring is fixed (slave on IRQ 2).
      initStep_ = needIcw4_ ? 4 : 0;
      break;
    case 4:
      autoEoi_ = (value & +PicCommand::kIcw4AutoEoi) != 0;
      initStep_ = 0;
      break;
    default:
      imr_ = value;  // OCW1
      break;
  }
  Changed();
}

Pic8259Pair::Pic8259Pair()
    : master(kBiosMasterBase, kBiosMasterMask), slave(kBiosSlaveBase, kBiosSlaveMask) {
  // The slave's INT output is the master's request line 2.
  slave.outputContext = this;
  slave.onOutputChange = [](void* context) {
    auto* pair = static_cast<Pic8259Pair*>(context);
    pair->master.SetLine(kCascadeIrq, pair->slave.Output());
  };
}

void Pic8259Pair::Attach(IoBus& bus) {
  bus.Map(kMasterBase, 2, &master);
  bus.Map(kSlaveBase, 2, &slave);
}

uint8_t Pic8259Pair::Acknowledge() {
  const int line = master.PendingLine();
  if (line < 0) return master.VectorOf(7);  // spurious
  if (line != kCascadeIrq) return master.AcknowledgeLine(line);
  master.AcknowledgeLine(kCascadeIrq);
  const int slaveLine = slave.PendingLine();
  if (slaveLine < 0) return slave.VectorOf(7);  // spurious on the slave
  const uint8_t vector = slave.AcknowledgeLine(slaveLine);
  // The slave's output drops during the acknowledge; a further request raises a new edge.
  master.SetLine(kCascadeIrq, false);
  master.SetLine(kCascadeIrq, slave.Output());
  return vector;
}

int Pic8259Pair::IrqOfVector(uint8_t vector) const {
  const int m = master.LineOfVector(vector);
  if (m >= 0 && m != kCascadeIrq) return m;
  const int s = slave.LineOfVector(vector);
  if (s >= 0) return 8 + s;
  return -1;
}

void Pic8259Pair::DefaultHandler(uint8_t vector) {
  const int irq = IrqOfVector(vector);
  if (irq < 0) return;
  if (irq < 8) {
    master.Out(1, static_cast<uint8_t>(master.imr() | (1u << irq)));
    master.EndOfInterrupt(irq);
  } else {
    slave.Out(1, static_cast<uint8_t>(slave.imr() | (1u << (irq - 8))));
    slave.EndOfInterrupt(irq - 8);
    master.EndOfInterrupt(kCascadeIrq);
  }
}

}  // namespace platform

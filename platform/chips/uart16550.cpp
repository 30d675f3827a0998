// The UART register model: receiver and transmitter holding registers or FIFOs, the
// interrupt sources by priority, modem lines with delta bits, and the line side.
#include "platform/chips/uart16550.h"

#include <algorithm>
#include <limits>

namespace platform {

namespace {

constexpr uint8_t kMsrInputBits = 0xF0;
constexpr uint8_t kTriggerLevels[4] = {1, 4, 8, 14};

}  // namespace

Uart16550::Uart16550(UartType type) : type_(type) {}

uint64_t Uart16550::TimeoutMicros() const {
  const int halfBits = CharacterHalfBits(lcr_);
  const uint64_t divisor = Divisor() == 0 ? 1 : Divisor();
  const uint64_t num = 4ull * static_cast<uint64_t>(halfBits) * divisor * 1000000ull;
  const uint64_t den = 2ull * kDivisorClockHz;
  return (num + den - 1) / den;
}

// ----- line side -----

void Uart16550::SetLineEpoch(const uint64_t* epoch) {
  FlushLine();
  epoch_ = epoch;
  lineTouched_ = true;
}

void Uart16550::FlushWire() {
  const size_t n = wireCount_;
  wireCount_ = 0;
  lineTouched_ = true;
  if (line_ != nullptr) line_->Send(wire_.data(), n);
}

void Uart16550::Attach(SerialLine* line) {
  FlushLine();
  lineTouched_ = true;
  line_ = line;
  if (line_ != nullptr) {
    uint16_t divisor = 0;
    uint8_t lcr = 0;
    line_->GetLineSettings(divisor, lcr);
    dll_ = static_cast<uint8_t>(divisor & 0xFF);
    dlm_ = static_cast<uint8_t>(divisor >> 8);
    lcr_ = static_cast<uint8_t>(lcr & ~+Lcr::kDlab);
    lineDivisor_ = divisor;
    lineLcr_ = lcr_;
    mcr_ = static_cast<uint8_t>(mcr_ | Mcr::kDtr | Mcr::kRts);
    lineDtr_ = lineRts_ = true;
    // The inputs as found are the starting state, not a change.
    const uint8_t deltas = msr_ & kMsrDeltaBits;
    SampleModemLines();
    if (!Loopback()) msr_ = static_cast<uint8_t>(lineInputs_ | deltas);
  }
  UpdateIrq();
}

void Uart16550::SampleModemLines() {
  FlushLine();  // the line's inputs (CTS is its room) count the bytes already sent
  if (line_ == nullptr) {
    lineInputs_ = 0;
  } else {
    uint8_t in = 0;
    if (line_->Cts()) in |= +Msr::kCts;
    if (line_->Dsr()) in |= +Msr::kDsr;
    if (line_->Ri()) in |= +Msr::kRi;
    if (line_->Dcd()) in |= +Msr::kDcd;
    lineInputs_ = in;
  }
  if (!Loopback()) SetModemInputs(lineInputs_);
}

void Uart16550::SetModemInputs(uint8_t inputs) {
  const uint8_t old = msr_ & kMsrInputBits;
  const uint8_t changed = old ^ inputs;
  uint8_t delta = 0;
  if ((changed & +Msr::kCts) != 0) delta |= +Msr::kDeltaCts;
  if ((changed & +Msr::kDsr) != 0) delta |= +Msr::kDeltaDsr;
  if ((changed & +Msr::kDcd) != 0) delta |= +Msr::kDeltaDcd;
  if ((old & +Msr::kRi) != 0 && (inputs & +Msr::kRi) == 0) delta |= +Msr::kTrailingRi;
  msr_ = static_cast<uint8_t>(inputs | (msr_ & kMsrDeltaBits) | delta);
}

void Uart16550::PushLineOutputs() {
  // In loopback the output pins are held inactive.
  const bool dtr = !Loopback() && (mcr_ & +Mcr::kDtr) != 0;
  const bool rts = !Loopback() && (mcr_ & +Mcr::kRts) != 0;
  if (line_ == nullptr) {
    lineDtr_ = dtr;
    lineRts_ = rts;
    return;
  }
  if (dtr != lineDtr_ || rts != lineRts_) {
    FlushLine();  // the bytes sent before the change reach the line before it
    lineTouched_ = true;
  }
  if (dtr != lineDtr_) line_->SetDtr(dtr);
  if (rts != lineRts_) line_->SetRts(rts);
  lineDtr_ = dtr;
  lineRts_ = rts;
}


uint64_t Uart16550::NextDeadline() const {
  if (!fifoMode_ || rxCount_ == 0 || timeoutPending_) return std::numeric_limits<uint64_t>::max();
  return (timerRestart_ ? nowUs_ : lastRxEventUs_) + TimeoutMicros();
}


bool Uart16550::TransmitWork() const {
  if (wireCount_ > 0) return true;
  if (txCount_ == 0) return false;
  return Loopback() || line_ == nullptr || line_->Room() > 0;
}

void Uart16550::SampleCachedLine() {
  FlushLine();
  seenEpoch_ = *epoch_;
  lineTouched_ = false;
  if (line_ == nullptr) {
    linePending_ = lineRoom_ = 0;
  } else {
    linePending_ = line_->Pending();
    lineRoom_ = line_->Room();
  }
  if (!Loopback()) SampleModemLines();
  lineTouched_ = false;
}

void Uart16550::TransmitCached() {
  if (txCount_ == 0) return;
  if (txCount_ == 1 && lineRoom_ > 0 && wireCount_ < kWireSize && !Loopback() && line_ != nullptr) {
    // One byte with room for it, the usual case of a driver sending byte by byte.
    wire_[wireCount_++] = tx_[txHead_];
    --lineRoom_;
    txCount_ = 0;
    txHead_ = 0;
    threPending_ = true;  // the holding register (or FIFO) has just emptied
    return;
  }
  if (Loopback() || line_ == nullptr) {
    Transmit();
    return;
  }
  while (txCount_ > 0) {
    if (lineRoom_ == 0 || wireCount_ == kWireSize) {
      // The batch goes to the line, which may have made room by writing out.
      FlushLine();
      lineRoom_ = line_->Room();
      if (lineRoom_ == 0) break;
    }
    const size_t run = std::min({lineRoom_, txCount_, kFifoSize - txHead_, kWireSize - wireCount_});
    std::copy_n(&tx_[txHead_], run, &wire_[wireCount_]);
    wireCount_ += run;
    lineRoom_ -= run;
    txHead_ = (txHead_ + run) % kFifoSize;
    txCount_ -= run;
  }
  if (txCount_ == 0) {
    txHead_ = 0;
    threPending_ = true;  // the holding register (or FIFO) has just emptied
  }
}

void Uart16550::ServiceCached() {
  if (LineStale()) SampleCachedLine();
  TransmitCached();
  // The line's room used up: CTS follows it now, as it would on an uncached line.
  if (lineRoom_ == 0 && !Loopback() && line_ != nullptr) SampleCachedLine();
  if (!Loopback() && line_ != nullptr && linePending_ > 0 && rxCount_ < Capacity()) {
    ReceiveFromLine();
    lineTouched_ = true;  // fewer bytes pending; DCD may follow them
    SampleCachedLine();
  }
  RunTimeout();
  UpdateIrq();
}

void Uart16550::ReceiveFromLine() {
  // Only as many bytes as the receiver holds: a real line never overruns it.
  const size_t room = Capacity() - rxCount_;
  if (room == 0) return;
  uint8_t buf[kFifoSize];
  const size_t n = line_->Receive(buf, std::min(room, sizeof buf));
  for (size_t i = 0; i < n; ++i) Receive(buf[i], 0);
}

void Uart16550::RunTimeout() {
  if (timerRestart_) {
    lastRxEventUs_ = nowUs_;
    timerRestart_ = false;
  }
  if (fifoMode_ && rxCount_ > 0 && !timeoutPending_ && nowUs_ - lastRxEventUs_ >= TimeoutMicros())
    timeoutPending_ = true;
}

void Uart16550::Service(uint64_t nowMicros) {
  if (nowMicros > nowUs_) nowUs_ = nowMicros;
  if (epoch_ != nullptr) {
    ServiceCached();
    return;
  }
  Transmit();
  if (!Loopback() && line_ != nullptr) {
    if (line_->Pending() > 0) ReceiveFromLine();
    SampleModemLines();
  }
  RunTimeout();
  UpdateIrq();
}

void Uart16550::Transmit() {
  if (txCount_ == 0) return;
  if (Loopback()) {
    while (txCount_ > 0) {
      Receive(tx_[txHead_], 0);
      txHead_ = (txHead_ + 1) % kFifoSize;
      --txCount_;
    }
  } else if (line_ == nullptr) {
    txHead_ = 0;
    txCount_ = 0;  // no cable: the bits go nowhere
  } else {
    while (txCount_ > 0) {
      const size_t room = line_->Room();
      if (room == 0) break;
      // The ring may wrap: send the contiguous part first.
      const size_t run = std::min({room, txCount_, kFifoSize - txHead_});
      line_->Send(&tx_[txHead_], run);
      txHead_ = (txHead_ + run) % kFifoSize;
      txCount_ -= run;
    }
  }
  if (txCount_ == 0) {
    txHead_ = 0;
    threPending_ = true;  // the holding register (or FIFO) has just emptied
  }
}

void Uart16550::InjectReceived(uint8_t byte, uint8_t lineErrors) {
  Receive(byte, static_cast<uint8_t>(lineErrors & kByteErrorBits));
  UpdateIrq();
}

void Uart16550::Receive(uint8_t byte, uint8_t errors) {
  timerRestart_ = true;
  timeoutPending_ = false;
  if (rxCount_ >= Capacity()) {
    lsrLatched_ |= +Lsr::kOverrun;
    if (fifoMode_) return;  // the FIFO is kept; the new character is lost
    // Without a FIFO the new character replaces the unread one.
    rx_[rxHead_] = static_cast<uint16_t>(byte | (errors << 8));
    lsrLatched_ |= errors;
    return;
  }
  rx_[(rxHead_ + rxCount_) % kFifoSize] = static_cast<uint16_t>(byte | (errors << 8));
  if (rxCount_ == 0) lsrLatched_ |= errors;  // errors show when the byte is on top
  ++rxCount_;
}

void Uart16550::ClearRx() {
  rxHead_ = 0;
  rxCount_ = 0;
  timeoutPending_ = false;
  lsrLatched_ &= static_cast<uint8_t>(~kByteErrorBits);
}

void Uart16550::ResetReceiver() {
  ClearRx();
  // What the line holds for the chip stands for what a real receiver would have lost to
  // overrun while nobody read it: it goes with the FIFO.
  if (line_ == nullptr || Loopback()) return;
  line_->DiscardReceived();
  linePending_ = 0;
  lineTouched_ = true;  // DCD may follow the bytes gone
}

void Uart16550::ClearTx() {
  const bool had = txCount_ > 0;
  txHead_ = 0;
  txCount_ = 0;
  if (had) threPending_ = true;
}

// ----- registers -----



uint8_t Uart16550::ReadRbr() {
  if (rxCount_ == 0) return lastRbr_;
  ++progress_;
  lastRbr_ = static_cast<uint8_t>(rx_[rxHead_] & 0xFF);
  rxHead_ = (rxHead_ + 1) % kFifoSize;
  --rxCount_;
  timerRestart_ = true;
  timeoutPending_ = false;
  if (rxCount_ > 0) lsrLatched_ |= static_cast<uint8_t>(rx_[rxHead_] >> 8);
  return lastRbr_;
}



uint8_t Uart16550::ReadMsr() {
  if (!Loopback()) SampleModemLines();
  const uint8_t v = msr_;
  msr_ &= kMsrInputBits;
  return v;
}



void Uart16550::WriteFcr(uint8_t value) {
  if (type_ != UartType::k16550 && type_ != UartType::k16550A) return;  // no such register
  const bool enable = (value & +Fcr::kEnable) != 0;
  if (enable != fifoEnabled_) {
    // Switching the FIFOs on or off empties both.
    ClearRx();
    ClearTx();
  }
  fifoEnabled_ = enable;
  fifoMode_ = enable && type_ == UartType::k16550A;
  if (!enable) return;
  if ((value & +Fcr::kRxReset) != 0) ResetReceiver();
  if ((value & +Fcr::kTxReset) != 0) ClearTx();
  trigger_ = kTriggerLevels[value >> 6];
}

void Uart16550::WriteLcr(uint8_t value) {
  lcr_ = value;
  if ((lcr_ & +Lcr::kDlab) != 0) return;  // settings go to the line once the latch is closed
  const uint8_t format = static_cast<uint8_t>(lcr_ & ~+Lcr::kDlab);
  if (line_ != nullptr && (Divisor() != lineDivisor_ || format != lineLcr_)) {
    FlushLine();
    lineTouched_ = true;
    line_->SetLineSettings(Divisor(), format);
  }
  lineDivisor_ = Divisor();
  lineLcr_ = format;
}

void Uart16550::WriteMcr(uint8_t value) {
  if (((value ^ mcr_) & +Mcr::kLoopback) != 0) {
    FlushLine();  // bytes sent before loopback still reach the line
    lineTouched_ = true;
  }
  mcr_ = static_cast<uint8_t>(value & 0x1F);
  PushLineOutputs();
  if (Loopback()) {
    // Outputs feed the inputs: DTR to DSR, RTS to CTS, OUT1 to RI, OUT2 to DCD.
    uint8_t in = 0;
    if ((mcr_ & +Mcr::kDtr) != 0) in |= +Msr::kDsr;
    if ((mcr_ & +Mcr::kRts) != 0) in |= +Msr::kCts;
    if ((mcr_ & +Mcr::kOut1) != 0) in |= +Msr::kRi;
    if ((mcr_ & +Mcr::kOut2) != 0) in |= +Msr::kDcd;
    SetModemInputs(in);
  } else {
    SetModemInputs(lineInputs_);
  }
}

uint8_t Uart16550::In(uint16_t offset) {
  const bool dlab = (lcr_ & +Lcr::kDlab) != 0;
  uint8_t v = 0xFF;
  switch (offset & 7) {
    case 0:
      if (dlab) {
        v = dll_;
      } else {
        v = ReadRbr();
        if (serviceDue != nullptr) *serviceDue = true;  // room in the receiver, timer restart
      }
      break;
    case 1: v = dlab ? dlm_ : ier_; break;
    case 2: v = ReadIir(); break;
    case 3: v = lcr_; break;
    case 4: v = mcr_; break;
    case 5: v = ReadLsr(); break;
    case 6: v = ReadMsr(); break;
    case 7: v = type_ == UartType::k8250 ? 0xFF : scr_; break;  // the 8250 has no scratch register
  }
  // Reading IER, LCR, MCR, SCR or the divisor latch changes no interrupt source.
  if ((offset & 7) == 0 ? !dlab : ((offset & 7) == 2 || (offset & 7) == 5 || (offset & 7) == 6)) UpdateIrq();
  return v;
}

void Uart16550::Out(uint16_t offset, uint8_t value) {
  const bool dlab = (lcr_ & +Lcr::kDlab) != 0;
  // IER, LSR, MSR, SCR and the divisor latch leave Service nothing to do.
  const uint16_t reg = offset & 7;
  if (serviceDue != nullptr && ((reg == 0 && !dlab) || reg == 2 || reg == 3 || reg == 4)) *serviceDue = true;
  switch (offset & 7) {
    case 0:
      if (dlab)
        dll_ = value;
      else
        WriteThr(value);
      break;
    case 1:
      if (dlab)
        dlm_ = value;
      else
        WriteIer(value);
      break;
    case 2: WriteFcr(value); break;
    case 3: WriteLcr(value); break;
    case 4: WriteMcr(value); break;
    case 5: break;  // LSR is read-only here (factory test register)
    case 6: break;
    case 7:
      if (type_ != UartType::k8250) scr_ = value;
      break;
  }
  UpdateIrq();
}

}  // namespace platform

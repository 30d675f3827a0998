// The 8250-family UART as a pure register model: 16550A (FIFOs with trigger levels and
// the character time-out), 16550 (FIFO bits present, FIFO not usable), 16450 and 8250
// (no scratch register). No host I/O: the line side is a SerialLine, time is passed in.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <type_traits>

#include "platform/chips/io_device.h"
#include "platform/chips/serial_line.h"

namespace platform {

enum class UartType : uint8_t { k8250, k16450, k16550, k16550A };

// Register offsets from the base port.
enum class UartReg : uint16_t {
  kRbr = 0, kThr = 0, kDll = 0,  // DLL with LCR bit 7 set
  kIer = 1, kDlm = 1,            // DLM with LCR bit 7 set
  kIir = 2, kFcr = 2,            // IIR on reading, FCR on writing
  kLcr = 3, kMcr = 4, kLsr = 5, kMsr = 6, kScr = 7,
};

// Interrupt enable register.
enum class Ier : uint8_t { kRxData = 0x01, kThre = 0x02, kLineStatus = 0x04, kModemStatus = 0x08 };

// Interrupt identification: the ID field (bits 3..0) and the FIFO bits (7..6).
enum class IirId : uint8_t {
  kModemStatus = 0x00,
  kNone = 0x01,
  kThre = 0x02,
  kRxData = 0x04,
  kLineStatus = 0x06,
  kCharTimeout = 0x0C,
};
constexpr uint8_t kIirIdMask = 0x0F;
constexpr uint8_t kIirFifoMask = 0xC0;
constexpr uint8_t kIirFifoUsable = 0xC0;    // 16550A with FIFOs on
constexpr uint8_t kIirFifoUnusable = 0x80;  // 16550 with FIFOs on

// FIFO control register.
enum class Fcr : uint8_t {
  kEnable = 0x01,
  kRxReset = 0x02,
  kTxReset = 0x04,
  kDmaMode = 0x08,
  kTrigger1 = 0x00,
  kTrigger4 = 0x40,
  kTrigger8 = 0x80,
  kTrigger14 = 0xC0,
};

// Line control register.
enum class Lcr : uint8_t {
  kWordLengthMask = 0x03,  // 5..8 data bits as 0..3
  kTwoStopBits = 0x04,
  kParityEnable = 0x08,
  kEvenParity = 0x10,
  kStickParity = 0x20,
  kBreak = 0x40,
  kDlab = 0x80,
};

// Modem control register.
enum class Mcr : uint8_t { kDtr = 0x01, kRts = 0x02, kOut1 = 0x04, kOut2 = 0x08, kLoopback = 0x10 };

// Line status register.
enum class Lsr : uint8_t {
  kDataReady = 0x01,
  kOverrun = 0x02,
  kParityError = 0x04,
  kFramingError = 0x08,
  kBreak = 0x10,
  kThre = 0x20,
  kTemt = 0x40,
  kFifoError = 0x80,
};

// Modem status register.
enum class Msr : uint8_t {
  kDeltaCts = 0x01,
  kDeltaDsr = 0x02,
  kTrailingRi = 0x04,
  kDeltaDcd = 0x08,
  kCts = 0x10,
  kDsr = 0x20,
  kRi = 0x40,
  kDcd = 0x80,
};

template <typename E>
concept UartRegisterBits = std::is_same_v<E, Ier> || std::is_same_v<E, IirId> || std::is_same_v<E, Fcr> ||
                           std::is_same_v<E, Lcr> || std::is_same_v<E, Mcr> || std::is_same_v<E, Lsr> ||
                           std::is_same_v<E, Msr>;
// The byte value of a register bit or field.
template <UartRegisterBits E>
constexpr uint8_t operator+(E e) {
  return static_cast<uint8_t>(e);
}
template <UartRegisterBits E>
constexpr uint8_t operator|(E a, E b) {
  return static_cast<uint8_t>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b));
}
template <UartRegisterBits E>
constexpr uint8_t operator|(uint8_t a, E b) {
  return static_cast<uint8_t>(a | static_cast<uint8_t>(b));
}
constexpr uint16_t operator+(UartReg r) { return static_cast<uint16_t>(r); }

class Uart16550 final : public IoDevice {
 public:
  static constexpr size_t kFifoSize = 16;
  // Transmitted bytes gathered for one Send to a cached line (see SetLineEpoch).
  static constexpr size_t kWireSize = 512;

  explicit Uart16550(UartType type = UartType::k16550A);
  Uart16550(const Uart16550&) = delete;
  Uart16550& operator=(const Uart16550&) = delete;

  UartType type() const { return type_; }

  uint8_t In(uint16_t offset) override;
  void Out(uint16_t offset, uint8_t value) override;
  Uart16550* AsUart() override { return this; }
  // In and Out with the registers a driver touches per byte (IIR, LSR, THR, IER) inline.
  uint8_t FastIn(uint16_t offset) {
    if ((lcr_ & +Lcr::kDlab) == 0) {
      // Reading IIR changes only THRE (when it is reported), reading LSR only the latched
      // error bits: the interrupt level needs recomputing only then.
      if ((offset & 7) == 2) {
        const uint8_t v = ReadIir();
        if ((v & kIirIdMask) == +IirId::kThre) UpdateIrq();
        return v;
      }
      if ((offset & 7) == 5) {
        const bool errors = (lsrLatched_ & kLsrErrorBits) != 0;
        const uint8_t v = ReadLsr();
        if (errors) UpdateIrq();
        return v;
      }
    }
    return In(offset);
  }
  void FastOut(uint16_t offset, uint8_t value) {
    if ((lcr_ & +Lcr::kDlab) == 0) {
      if ((offset & 7) == 0) {
        WriteThr(value);
        if (!SendToCachedLine() && serviceDue != nullptr) *serviceDue = true;
        UpdateIrq();
        return;
      }
      if ((offset & 7) == 1) {
        // The same value again changes no source (THRE is raised only as its enable bit
        // goes from 0 to 1): drivers rewrite IER for every byte they send.
        if ((value & 0x0F) == ier_) return;
        WriteIer(value);
        UpdateIrq();
        return;
      }
    }
    Out(offset, value);
  }

  // Connects the chip to a host line (nullptr: nothing attached, output is lost). The
  // line's speed and format are taken into the divisor latch and LCR, and DTR and RTS
  // read as raised, the way the BBS left the port.
  void Attach(SerialLine* line);
  SerialLine* line() const { return line_; }
  // For a line whose state changes only when `*epoch` changes or when this chip calls
  // it: the chip then samples the line only after such a change and hands transmitted
  // bytes over in batches (FlushLine, or when the batch or the line's room is full).
  // nullptr (the default): every Service samples the line and sends at once.
  void SetLineEpoch(const uint64_t* epoch);
  // Hands bytes gathered for the line over to it now.
  void FlushLine() {
    if (wireCount_ != 0) FlushWire();
  }
  // Bytes are gathered for the line and wait for FlushLine.
  bool HoldsLineBytes() const { return wireCount_ != 0; }
  // Set by register accesses after which Service has work (a byte to send, room in the
  // receiver, new settings); the machine skips servicing a chip that needs none.
  bool* serviceDue = nullptr;
  // Service has work at every point, not only after such an access or a line change:
  // the line is not cached, bytes wait for room or a character time-out runs (bytes
  // gathered for the line wait for the next poll round, idle point or a full batch).
  bool WantsService() const {
    return epoch_ == nullptr || txCount_ > 0 || LineStale() || NeedsTime();
  }

  // Advances to `nowMicros` (emulated time): moves the transmitter's bytes to the line as
  // far as it has room, takes received bytes while the receiver has room, samples the
  // modem inputs and runs the character time-out. A byte received or read between two
  // calls restarts the time-out at the next call, which then carries a fresh time.
  void Service(uint64_t nowMicros);
  // Service needs the current time (bytes may arrive, or a character time-out runs);
  // otherwise the caller may pass the last time it had.
  bool NeedsTime() const {
    if (!fifoMode_) return false;
    if (rxCount_ > 0 && !timeoutPending_) return true;
    if (Loopback()) return txCount_ > 0;
    if (line_ == nullptr) return false;
    // A cached line may have bytes since the last sample only when it has changed.
    if (epoch_ != nullptr) return linePending_ > 0 || LineStale();
    return line_->Pending() > 0;
  }
  // Emulated time the running character time-out fires at (UINT64_MAX when none runs).
  uint64_t NextDeadline() const;
  // The transmitter holds bytes the line has room for now (Service would move them).
  bool TransmitWork() const;
  // Bytes the CPU has read from the receiver or written to the transmitter so far.
  uint64_t Progress() const { return progress_; }

  // A byte arriving at the receiver now, with LSR error bits (parity, framing, break) of
  // its own; a full receiver overruns, as a real one does.
  void InjectReceived(uint8_t byte, uint8_t lineErrors = 0);

  // Interrupt output, a level: a source pending and enabled in IER, gated by OUT2. Called
  // whenever the level changes.
  std::function<void(bool)> irqSink;
  // The same for the machine, without a std::function on the per-byte path.
  void (*irqCallback)(void* context, Uart16550* chip, bool level) = nullptr;
  void* irqContext = nullptr;
  bool IrqLevel() const { return level_; }

  // Chip state for inspection.
  uint16_t Divisor() const { return static_cast<uint16_t>(dll_ | (dlm_ << 8)); }
  uint8_t LineControl() const { return lcr_; }
  uint8_t ModemControl() const { return mcr_; }
  size_t RxCount() const { return rxCount_; }
  size_t TxCount() const { return txCount_; }
  // FIFOs in use for data (16550A with FCR bit 0 set).
  bool FifoMode() const { return fifoMode_; }
  // Four character times at the current divisor and format, in microseconds.
  uint64_t TimeoutMicros() const;

 private:
  uint8_t ReadIir() {
    const IirId id = CurrentId();
    if (id == IirId::kThre) threPending_ = false;  // reading the report clears THRE only
    uint8_t fifoBits = 0;
    if (fifoEnabled_) fifoBits = type_ == UartType::k16550A ? kIirFifoUsable : kIirFifoUnusable;
    return static_cast<uint8_t>(fifoBits | +id);
  }
  uint8_t ReadLsr() {
    uint8_t v = lsrLatched_;
    if (rxCount_ > 0) v |= +Lsr::kDataReady;
    if (txCount_ == 0) v |= +Lsr::kThre | Lsr::kTemt;
    if (fifoMode_) {
      for (size_t i = 0; i < rxCount_; ++i)
        if ((rx_[(rxHead_ + i) % kFifoSize] >> 8) != 0) {
          v |= +Lsr::kFifoError;
          break;
        }
    }
    lsrLatched_ = 0;
    return v;
  }
  void WriteThr(uint8_t value) {
    threPending_ = false;
    ++progress_;
    if (txCount_ < Capacity()) {
      tx_[(txHead_ + txCount_) % kFifoSize] = value;
      ++txCount_;
    } else if (!fifoMode_) {
      tx_[txHead_] = value;  // the unsent character is overwritten
    }
    // A full FIFO drops the new byte; the write itself never blocks or faults.
  }
  void WriteIer(uint8_t value) {
    const uint8_t old = ier_;
    ier_ = static_cast<uint8_t>(value & 0x0F);
    // Enabling the THRE interrupt with the transmitter empty reports THRE at once.
    if ((old & +Ier::kThre) == 0 && (ier_ & +Ier::kThre) != 0 && txCount_ == 0) threPending_ = true;
  }
  uint8_t ReadMsr();
  uint8_t ReadRbr();
  void WriteFcr(uint8_t value);
  // FCR's receiver reset: the FIFO and what the line holds for it are dropped.
  void ResetReceiver();
  void WriteLcr(uint8_t value);
  void WriteMcr(uint8_t value);
  // Current interrupt ID by priority (no side effects).
  IirId CurrentId() const {
    if ((ier_ & +Ier::kLineStatus) != 0 && (lsrLatched_ & kLsrErrorBits) != 0) return IirId::kLineStatus;
    if ((ier_ & +Ier::kRxData) != 0) {
      if (fifoMode_ ? rxCount_ >= trigger_ : rxCount_ > 0) return IirId::kRxData;
      if (timeoutPending_) return IirId::kCharTimeout;
    }
    if ((ier_ & +Ier::kThre) != 0 && threPending_) return IirId::kThre;
    if ((ier_ & +Ier::kModemStatus) != 0 && (msr_ & kMsrDeltaBits) != 0) return IirId::kModemStatus;
    return IirId::kNone;
  }
  // Recomputes the interrupt level and tells the sink when it changed.
  void UpdateIrq() {
    const bool level = (mcr_ & (+Mcr::kOut2 | Mcr::kLoopback)) == +Mcr::kOut2 && AnySource();
    if (level != level_) SignalIrq(level);
  }
  // Some source is pending and enabled: CurrentId() != kNone, without the priorities.
  bool AnySource() const {
    const size_t rxLevel = fifoMode_ ? trigger_ : 1;
    const unsigned sources = ((lsrLatched_ & kLsrErrorBits) != 0 ? +Ier::kLineStatus : 0u) |
                             (rxCount_ >= rxLevel || timeoutPending_ ? +Ier::kRxData : 0u) |
                             (threPending_ ? +Ier::kThre : 0u) |
                             ((msr_ & kMsrDeltaBits) != 0 ? +Ier::kModemStatus : 0u);
    return (sources & ier_) != 0;
  }
  // Takes a new interrupt level and tells the machine and the sink.
  void SignalIrq(bool level) {
    level_ = level;
    if (irqCallback != nullptr) irqCallback(irqContext, this, level);
    if (irqSink) irqSink(level);
  }
  static constexpr uint8_t kLsrErrorBits = +Lsr::kOverrun | Lsr::kParityError | Lsr::kFramingError | Lsr::kBreak;
  static constexpr uint8_t kByteErrorBits = +Lsr::kParityError | Lsr::kFramingError | Lsr::kBreak;
  static constexpr uint8_t kMsrDeltaBits = 0x0F;
  // A byte into the receiver at the current time.
  void Receive(uint8_t byte, uint8_t errors);
  // Moves what the transmitter holds out (line, loopback or nowhere).
  void Transmit();
  // Sets the modem status inputs; changes set the delta bits.
  void SetModemInputs(uint8_t inputs);
  void SampleModemLines();
  void PushLineOutputs();
  void ClearRx();
  void ClearTx();
  size_t Capacity() const { return fifoMode_ ? kFifoSize : 1; }
  bool Loopback() const { return (mcr_ & +Mcr::kLoopback) != 0; }
  // The byte just written to an empty transmitter goes into the cached line's batch at
  // once when the line is known to have room, as the next Service would move it; false
  // when Service still has work (no cached line, no room, a stale sample, a full batch).
  bool SendToCachedLine() {
    if (epoch_ == nullptr || txCount_ != 1 || lineRoom_ <= 1 || wireCount_ >= kWireSize || line_ == nullptr ||
        Loopback() || LineStale())
      return false;
    wire_[wireCount_++] = tx_[txHead_];
    --lineRoom_;
    txCount_ = 0;
    txHead_ = 0;
    threPending_ = true;  // the holding register (or FIFO) has just emptied
    return true;
  }
  // Takes as many of the line's bytes as the receiver has room for.
  void ReceiveFromLine();
  // Restarts the character time-out after a byte came or went, and fires it when due.
  void RunTimeout();
  // FlushLine with bytes gathered.
  void FlushWire();
  // Service for a cached line (SetLineEpoch).
  void ServiceCached();
  // Reads the cached line's pending bytes, room and modem inputs.
  void SampleCachedLine();
  // Moves what the transmitter holds to the batch for a cached line.
  void TransmitCached();
  bool LineStale() const { return lineTouched_ || *epoch_ != seenEpoch_; }

  UartType type_;
  SerialLine* line_ = nullptr;

  // Receiver: bytes with their error bits (low byte data, high byte LSR error bits).
  std::array<uint16_t, kFifoSize> rx_{};
  size_t rxHead_ = 0, rxCount_ = 0;
  uint8_t lastRbr_ = 0;
  // Transmitter holding register / FIFO.
  std::array<uint8_t, kFifoSize> tx_{};
  size_t txHead_ = 0, txCount_ = 0;

  uint8_t ier_ = 0, lcr_ = 0, mcr_ = 0, scr_ = 0, dll_ = 0x0C, dlm_ = 0;
  uint8_t lsrLatched_ = 0;  // OE, PE, FE, BI until LSR is read
  uint8_t msr_ = 0;         // inputs (7..4) and deltas (3..0)
  uint8_t lineInputs_ = 0;  // last sample of the line's modem inputs
  bool fifoEnabled_ = false;
  bool fifoMode_ = false;
  uint8_t trigger_ = 1;
  bool threPending_ = false;
  bool timeoutPending_ = false;
  uint64_t nowUs_ = 0;
  uint64_t lastRxEventUs_ = 0;  // last byte received or read
  bool timerRestart_ = false;   // a byte came or went since the last Service: restart there
  bool level_ = false;
  uint64_t progress_ = 0;

  // Cached line (SetLineEpoch): what it showed at the last sample.
  const uint64_t* epoch_ = nullptr;
  uint64_t seenEpoch_ = 0;
  bool lineTouched_ = true;   // the chip called the line since the last sample
  size_t linePending_ = 0;
  size_t lineRoom_ = 0;       // less the bytes gathered since
  std::array<uint8_t, kWireSize> wire_{};
  size_t wireCount_ = 0;

  // What the line was last told.
  bool lineDtr_ = false, lineRts_ = false;
  uint16_t lineDivisor_ = 0;
  uint8_t lineLcr_ = 0;
};

}  // namespace platform

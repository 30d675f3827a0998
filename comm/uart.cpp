// The UART driver: chip detection and FIFO control, open and close with the chip's
// state saved and restored, line and modem settings, the receive and transmit rings
// with XON/XOFF and hardware flow control, and the interrupt handler.
#include "comm/uart.h"

#include <array>
#include <new>

#include "platform/chips/io_bus.h"
#include "platform/machine/interrupts.h"
#include "platform/machine/machine.h"

namespace {

// The three start tables run in parallel, indexed by the port number from 0, so entry 2 is COM3.
// They are copied into UartBase, UartIrq and UartVector, and UartDriverReset copies them back.
constexpr std::array<uint16_t, UartPorts> kStartBase = {0x3F8,  0x2F8,  0x3E8,  0x2E8,
                                                         0x4220, 0x4228, 0x5220, 0x5228};
constexpr std::array<uint8_t, UartPorts> kStartIrq = {4, 3, 4, 3, 3, 3, 3, 3};
constexpr std::array<uint8_t, UartPorts> kStartVector = {0x0C, 0x0B, 0x0C, 0x0B,
                                                         0x0B, 0x0B, 0x0B, 0x0B};
}  // namespace

// The live tables are what an open reads. UartSetAddress changes them, and UartInitKeep overwrites
// entries 2 and 3 while Com34Mode is 0, 1 or 2, so read an address here after the open has made
// its choice.
std::array<uint16_t, UartPorts> UartBase = kStartBase;
std::array<uint8_t, UartPorts> UartIrq = kStartIrq;
std::array<uint8_t, UartPorts> UartVector = kStartVector;
uint8_t Com34Mode = DefaultCom34Mode;

namespace {

// COM3 and COM4 on Micro Channel and on AT machines.
struct AddressChoice {
  uint16_t base;
  uint8_t irq, vector;
};
constexpr AddressChoice kMicroChannel[2] = {{0x3220, 3, 0x0B}, {0x3228, 3, 0x0B}};
constexpr AddressChoice kAtClass[2] = {{0x3E8, 4, 0x0C}, {0x2E8, 3, 0x0B}};

// Both rings must hold 10 to 65521 bytes, which keeps sizes and counts within the record's 16-bit
// fields. The flow control marks use the same lower limit of 10.
constexpr uint16_t kMinBuffer = 10;
constexpr uint16_t kMaxBuffer = 65521;
constexpr int32_t kMaxBaud = 115200;
// The lowest rate keeps the divisor in its two latch bytes: 115200 / 10 = 11520, well under 65536.
constexpr int32_t kMinBaud = 10;
constexpr uint8_t kScratchPattern = 0xF0;
// Bounds the wait in UartGetLine, which runs with interrupts disabled and goes on reading even if
// the transmitter has not emptied by then.
constexpr int kTransmitterEmptyPolls = 30000;
// LSR polls of a wait for the transmitter before each further poll waits in an idle call.
constexpr int kLineStatusSpinPolls = 64;
// A chip that keeps reporting causes after this many rounds is left for the next
// interrupt rather than holding the handler forever.
constexpr int kMaxHandlerRounds = 512;

// Indexed by the parity code 0..4 (none, odd, even, mark, space), giving bits 3..5 of the line
// control register. UartGetLine decodes the same bits, so the two must change together.
constexpr uint8_t kParityBits[5] = {0x00, 0x08, 0x18, 0x28, 0x38};

// LSR bits.
constexpr uint8_t kLsrDataReady = 0x01;
constexpr uint8_t kLsrErrorBits = 0x0E;  // overrun, parity, framing
constexpr uint8_t kLsrBreak = 0x10;
constexpr uint8_t kLsrThrEmpty = 0x20;
constexpr uint8_t kLsrTxEmpty = 0x40;
// MCR bits.
constexpr uint8_t kMcrDtr = 0x01, kMcrRts = 0x02, kMcrOut2 = 0x08;
// LCR bits.
constexpr uint8_t kLcrDlab = 0x80, kLcrBreak = 0x40;

// Entry points in use, by number 1..8 with element 0 spare. UartInitKeep claims one together with
// the PortTable entry of the same number, and FreePort gives both back.
std::array<bool, UartEntryPoints + 1> entryInUse{};
// Addresses from RegisterIsr, where 0 means not registered yet. They outlive the ports and
// UartDriverReset, so each entry point is registered once and its address reused.
std::array<uint32_t, UartEntryPoints + 1> entryAddress{};

uint8_t In(const ComPort* p, uint16_t reg) {
  return platform::inb(static_cast<uint16_t>(p->BaseAddr + reg));
}
void Out(const ComPort* p, uint16_t reg, uint8_t value) {
  platform::outb(static_cast<uint16_t>(p->BaseAddr + reg), value);
}
uint8_t InAt(uint16_t base, uint16_t reg) { return platform::inb(static_cast<uint16_t>(base + reg)); }

// FCR cannot be read back: the value the driver last wrote to each chip's, so a flush can
// reset the receive FIFO with the FIFO mode and trigger kept.
struct FcrShadow {
  // Base 0 marks a free slot.
  uint16_t base = 0;
  uint8_t value = 0;
};
std::array<FcrShadow, 8> gFcrShadow{};

// Takes the slot already holding this base, or else the first free one. When all eight belong to
// other chips the value still goes to the chip but is not remembered, and LastFcr then answers 0
// for it. FIFO control writes must come through here, or a later flush works from a stale value.
void WriteFcr(uint16_t base, uint8_t value) {
  FcrShadow* slot = nullptr;
  for (FcrShadow& f : gFcrShadow) {
    if (f.base == base) {
      slot = &f;
      break;
    }
    if (slot == nullptr && f.base == 0) slot = &f;
  }
  if (slot != nullptr) *slot = {base, value};
  platform::outb(static_cast<uint16_t>(base + UartReg::Fcr), value);
}

uint8_t LastFcr(uint16_t base) {
  for (const FcrShadow& f : gFcrShadow)
    if (f.base == base) return f.value;
  // An unknown chip counts as one with its FIFOs off, which sends DiscardChipInput down the
  // byte-by-byte path.
  return 0;
}

// What the chip holds of the caller's input goes with a flush of the ring: the receive
// FIFO reset (which drops what the line holds for it too), or, on a chip without FIFOs,
// the holding register read until no byte is waiting (at most a ring's worth, so a
// caller who keeps sending cannot hold the flush).
void DiscardChipInput(const ComPort* p) {
  constexpr uint8_t kFcrRxReset = 0x02;
  const uint8_t fcr = LastFcr(p->BaseAddr);
  // Bit 0 is the FIFO enable. The other bits are written back with the reset bit, so a remembered
  // 0xC1 goes out as 0xC3: FIFOs on, trigger unchanged, receive side emptied.
  if ((fcr & 0x01) != 0) {
    WriteFcr(p->BaseAddr, static_cast<uint8_t>(fcr | kFcrRxReset));
    return;
  }
  for (uint32_t n = 0; n <= 0xFFFFu && (In(p, UartReg::Lsr) & kLsrDataReady) != 0; ++n)
    In(p, UartReg::Rbr);
}
void OutAt(uint16_t base, uint16_t reg, uint8_t value) {
  platform::outb(static_cast<uint16_t>(base + reg), value);
}

// Waits for an LSR bit. Only the line taking bytes can set it, so after a short spin the
// wait goes on in idle calls: a caller who has stopped reading costs no CPU.
void WaitLineStatus(const ComPort* p, uint8_t bit) {
  // The first 64 failed polls spin, and each later one makes an idle call. The wait has no limit,
  // so it returns once the bit is set and not before.
  for (int polls = 0; (In(p, UartReg::Lsr) & bit) == 0; ++polls)
    if (polls >= kLineStatusSpinPolls) platform::machine().Idle();
}

// One byte straight to the transmitter once its holding register is free.
void SendOne(ComPort* p, uint8_t c) {
  // TxIdle may go down only while the transmit interrupt is on, because that interrupt is what
  // raises it again. Cleared with the interrupt off, it would stay down and UartStartTransmit
  // would refuse to start the queue.
  if (p->TxIntOn) p->TxIdle = false;
  WaitLineStatus(p, kLsrThrEmpty);
  Out(p, UartReg::Thr, c);
}

// Sends the next queued byte unless flow control holds the transmitter.
void TransmitNext(ComPort* p) {
  if (p->OutCount == 0) return;
  // The XOR leaves a bit set where a modem line differs from the level that permits sending, and
  // the mask drops the lines not watched. With CTS watched (mask 0x10, level 0x10) a status of
  // 0x00 gives 0x10 and holds the queue, while 0x10 gives 0 and lets it go. A mask of 0 blocks
  // nothing.
  if (((p->ModemStatus ^ p->HWFlowTxLevel) & p->HWFlowTxMask) != 0) {
    p->TxBlocked = 1;
    return;
  }
  // TxBlocked records the reason for a hold: 1 for a modem line, 2 for a received XOFF.
  // UartHWFlowState reports 1 as held, and the transmit interrupt switches itself off while it is
  // not 0.
  if ((p->SWFlowOptions & 0x02) != 0 && p->XoffReceived) {
    p->TxBlocked = 2;
    return;
  }
  // The transmit interrupt goes on before the byte is written, and TxIntOn before SendOne, which
  // tests it to mark the transmitter busy. The interrupt that follows this byte then fetches the
  // next one from the ring.
  Out(p, UartReg::Ier, UartIerAll);
  p->TxIntOn = true;
  SendOne(p, *p->OutTail);
  p->TxBlocked = 0;
  --p->OutCount;
  if (++p->OutTail == p->OutEnd) p->OutTail = p->OutBuf;
}

// Reads the registers whose reading clears a pending condition.
void ClearPending(ComPort* p, bool keep) {
  // Each read clears one kind of cause: LSR the line errors, MSR the modem deltas, RBR the waiting
  // byte, IIR the transmitter-empty report. A byte waiting in the holding register is lost. With
  // keep set, the two status values go into the record in place of the old ones.
  const uint8_t lsr = In(p, UartReg::Lsr);
  const uint8_t msr = In(p, UartReg::Msr);
  if (keep) {
    p->LineStatus = lsr;
    p->ModemStatus = msr;
  }
  In(p, UartReg::Rbr);
  In(p, UartReg::Iir);
}

// The first port number whose base address is `base`, or -1.
int PortNumberAt(uint16_t base) {
  for (int i = 0; i < UartPorts; ++i)
    if (UartBase[static_cast<size_t>(i)] == base) return i;
  return -1;
}

bool PicSlave(uint8_t irq) { return irq >= 8; }
uint16_t PicMaskPort(uint8_t irq) { return PicSlave(irq) ? PicSlaveMask : PicMasterMask; }
uint8_t PicBit(uint8_t irq) { return static_cast<uint8_t>(1u << (irq & 7)); }

void ReceiveBytes(ComPort* p, uint8_t iir) {
  // One pass takes one byte. Chips with FIFOs on repeat while LSR shows more data; the others
  // leave after the first byte and are called again by the handler if another arrives.
  for (;;) {
    const uint8_t c = In(p, UartReg::Rbr);
    p->LastRxChar = c;
    bool flowChar = false;
    // Flow characters are taken out of the data when option bit 0x02 is set, so they reach neither
    // the ring nor the caller. An XON also restarts a queue that the XOFF had stopped.
    if ((p->SWFlowOptions & 0x02) != 0) {
      if (c == p->XoffChar) {
        p->XoffReceived = true;
        flowChar = true;
      } else if (c == p->XonChar) {
        p->XoffReceived = false;
        if (p->OutCount > 0) TransmitNext(p);
        flowChar = true;
      }
    }
    if (!flowChar) {
      // The full mark is tested before the byte is stored, so the byte that finds the count
      // already at the mark triggers the XOFF. XoffSent keeps further bytes from sending it again
      // until UartGetChar or a flush clears it.
      if ((p->SWFlowOptions & 0x01) != 0 && p->InCount >= p->SWFlowFull && !p->XoffSent) {
        p->XoffSent = true;
        SendOne(p, p->XoffChar);
      }
      if (p->HWFlowRxMask != 0 && p->InCount >= p->HWFlowFull && !p->HWFlowRxDropped) {
        // The lines are toggled, not set to a level, so HWFlowRxDropped must pair each drop with
        // one resume. A second toggle without the flag would raise the line again while the ring
        // is full.
        p->ModemControl = static_cast<uint8_t>(p->ModemControl ^ p->HWFlowRxMask);
        Out(p, UartReg::Mcr, p->ModemControl);
        p->HWFlowRxDropped = true;
      }
      if (p->InCount < p->InSize) {
        *p->InHead = c;
        ++p->InCount;
        if (++p->InHead == p->InEnd) p->InHead = p->InBuf;
      } else {
        // With the ring full the new byte is dropped and the older data kept. The count stops at
        // 0xFFFF instead of wrapping to 0, which would hide the loss from UartGetChar.
        if (p->InOverflows < 0xFFFF) ++p->InOverflows;
        return;
      }
    }
    if ((iir & 0xC0) == 0) return;
    const uint8_t lsr = In(p, UartReg::Lsr);
    // Status bits are collected with OR, since reading LSR clears the errors in the chip. They
    // wait in the record until UartGetChar reports them.
    p->LineStatus = static_cast<uint8_t>(p->LineStatus | lsr);
    if ((lsr & kLsrDataReady) == 0) return;
  }
}

template <int K>
void EntryPoint() {
  // An interrupt procedure gets no argument, so the port is identified by the template number:
  // entry point K serves PortTable[K]. This holds because UartInitKeep gives TableIndex and
  // IsrSlot the same value.
  ComPort* p = PortTable[K];
  if (p != nullptr) {
    UartInterrupt(p);
  } else {
    platform::outb(PicMasterCommand, 0x20);  // nobody to serve: still end the interrupt
  }
}

constexpr platform::IsrProc kEntryProcs[UartEntryPoints + 1] = {
    nullptr,        EntryPoint<1>, EntryPoint<2>, EntryPoint<3>, EntryPoint<4>,
    EntryPoint<5>,  EntryPoint<6>, EntryPoint<7>, EntryPoint<8>};

// Releases the rings, the record and the port's entries. The sizes passed to MemFree are those of
// the allocation, so InSize and OutSize must not change while a port is open. The entry numbers
// are copied out before the record goes, and 0 in either means that nothing was claimed.
void FreePort(ComPort*& p) {
  void* in = p->InBuf;
  void* out = p->OutBuf;
  MemFree(in, p->InSize);
  MemFree(out, p->OutSize);
  if (p->AuxBufAllocated) {
    void* aux = p->AuxBuf;
    MemFree(aux, p->InSize);
  }
  const uint8_t entry = p->TableIndex;
  const uint8_t slot = p->IsrSlot;
  if (slot >= 1 && slot <= UartEntryPoints) entryInUse[slot] = false;
  void* record = p;
  MemFree(record, sizeof(ComPort));
  p = nullptr;
  if (entry >= 1 && entry <= MaxPorts) PortTable[entry] = nullptr;
}

// Driver slots.

void UartInitKeep(ComPort*& p, uint8_t comNum, uint16_t inSize, uint16_t outSize);
void UartSetLine(ComPort* p, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits);
void UartSetModem(ComPort* p, bool dtr, bool rts);
void UartActivate(ComPort* p, bool setVector);
void UartDeactivate(ComPort* p, bool restoreVector);

void UartInit(ComPort*& p, uint8_t comNum, int32_t baud, uint8_t parity, uint8_t dataBits,
              uint8_t stopBits, uint16_t inSize, uint16_t outSize, uint16_t options) {
  UartInitKeep(p, comNum, inSize, outSize);
  // UartInitKeep leaves p nil and a code in PortResult on failure, with its own memory already
  // released, so there is nothing to undo here.
  if (PortResult != PortOk || p == nullptr) return;
  UartSetLine(p, baud, parity, dataBits, stopBits);
  if (PortResult != PortOk) {
    // The line settings were refused after the port had been activated: the interrupt is shut off,
    // the old vector put back and the memory freed. The code is held over these steps so the
    // caller gets the reason.
    const uint16_t code = PortResult;
    UartDeactivate(p, true);
    FreePort(p);
    PortResult = code;
    return;
  }
  // The slave IRQ bit is taken from the record, where UartActivate set it from the real IRQ line,
  // and not from the caller. The interrupt handler relies on it to end the interrupt at the slave
  // controller.
  p->Options = static_cast<uint16_t>((options & ~OptSlaveIrq) | (p->Options & OptSlaveIrq));
  const bool raise = (p->Options & OptRaiseDtrRts) != 0;
  UartSetModem(p, raise, raise);
}

void UartGetLine(ComPort* p, int32_t& baud, uint8_t& parity, uint8_t& dataBits,
                 uint8_t& stopBits, bool fromHardware);
void UartGetModem(ComPort* p, bool& dtr, bool& rts);
void UartSaveState(ComPort* p, UartState& state);
void UartRestoreState(ComPort* p, UartState& state);

// Opens a port with the chip's present line settings. The new record is built under a local
// pointer, and p receives it in the last step, so p is nil on every failure return. Sizes and port
// number are checked before anything is allocated.
void UartInitKeep(ComPort*& p, uint8_t comNum, uint16_t inSize, uint16_t outSize) {
  PortResult = PortOk;
  p = nullptr;
  if (!InRange(inSize, kMinBuffer, kMaxBuffer) || !InRange(outSize, kMinBuffer, kMaxBuffer)) {
    PortResult = PortBadSize;
    return;
  }
  if (comNum >= UartPorts) {
    PortResult = PortNoUart;  // no such port number: nothing can be at its address
    return;
  }

  void* record = nullptr;
  void* in = nullptr;
  void* out = nullptr;
  if (!MemAlloc(record, sizeof(ComPort)) || !MemAlloc(in, inSize) || !MemAlloc(out, outSize)) {
    // The allocations stop at the first failure, which leaves the later pointers nil, and MemFree
    // passes over nil blocks. The three calls therefore suit a failure at any of them.
    MemFree(out, outSize);
    MemFree(in, inSize);
    MemFree(record, sizeof(ComPort));
    PortResult = PortOutOfMemory;
    return;
  }
  ComPort* port = new (record) ComPort;
  port->InBuf = static_cast<uint8_t*>(in);
  port->OutBuf = static_cast<uint8_t*>(out);
  port->InSize = inSize;
  port->OutSize = outSize;
  // FreePort runs on this record if detection fails or no entry is free. With both numbers 0 it
  // releases memory alone and leaves other ports' entries as they are.
  port->TableIndex = 0;
  port->IsrSlot = 0;

  if (comNum == 2 || comNum == 3) {
    // Mode 0 takes the Micro Channel addresses, 1 the AT ones, and 2 asks the machine. With other
    // values, such as the 3 left by UartSetAddress, the table entry stands as it is.
    const int i = comNum - 2;
    const AddressChoice* choice = nullptr;
    if (Com34Mode == 0 || (Com34Mode == 2 && IsMicroChannel()))
      choice = &kMicroChannel[i];
    else if (Com34Mode == 1 || Com34Mode == 2)
      choice = &kAtClass[i];
    if (choice != nullptr) {
      UartBase[comNum] = choice->base;
      UartIrq[comNum] = choice->irq;
      UartVector[comNum] = choice->vector;
    }
  }
  port->BaseAddr = UartBase[comNum];
  port->Vector = UartVector[comNum];
  port->ComNum = comNum;

  if (DetectUart(port->BaseAddr, true) == UartTypeNone) {
    FreePort(port);
    PortResult = PortNoUart;
    return;
  }
  // Saved before UartDeactivate and UartActivate change the interrupt enables, modem control and
  // vector, since UartDone puts this image or its vector back.
  UartSaveState(port, port->SavedState);

  int k = 0;
  for (int i = 1; i <= UartEntryPoints; ++i) {
    // Both the table entry and the entry point must be free. PortTable has 36 entries, but this
    // driver searches the first eight, one for each of its entry points.
    if (PortTable[static_cast<size_t>(i)] == nullptr && !entryInUse[static_cast<size_t>(i)]) {
      k = i;
      break;
    }
  }
  if (k == 0) {
    FreePort(port);
    PortResult = PortNoFreeEntry;
    return;
  }
  port->TableIndex = static_cast<uint8_t>(k);
  port->IsrSlot = static_cast<uint8_t>(k);
  entryInUse[static_cast<size_t>(k)] = true;
  PortTable[static_cast<size_t>(k)] = port;

  port->SWFlowOptions = 0;
  port->XoffReceived = false;
  port->XoffSent = false;
  port->XonChar = DefaultXonChar;
  port->XoffChar = DefaultXoffChar;
  port->HWFlowRxMask = 0;
  port->HWFlowTxMask = 0;
  port->HWFlowRxDropped = false;
  port->TxBlocked = 0;
  port->Peekable = true;
  port->InCount = 0;
  port->OutCount = 0;
  // Head and tail start on the same byte. As they also meet when a ring is full, InCount and
  // OutCount decide between full and empty, and the end pointers lie one past the last byte.
  port->InHead = port->InTail = port->InBuf;
  port->InEnd = port->InBuf + inSize;
  port->OutHead = port->OutTail = port->OutBuf;
  port->OutEnd = port->OutBuf + outSize;
  port->AuxBuf = nullptr;
  port->AuxBufAllocated = false;
  port->Options = DefaultPortOptions;
  port->BreakReceived = false;
  port->TxIdle = true;
  port->BufferedOutput = true;
  port->TxIntOn = false;
  port->InOverflows = 0;
  PortSetDefaultHooks(port, UartDone);
  port->IerShadow = UartIerNoTransmit;

  port->NoScratch = DetectUart(port->BaseAddr, false) == UartType8250B;
  UartGetLine(port, port->Baud, port->Parity, port->DataBits, port->StopBits, true);
  port->LineControl = 0;
  // Called for its effect on the record: it loads ModemControl from the chip. UartDeactivate
  // writes that field back without OUT2, so a stale value would change DTR and RTS. The two
  // results are not used.
  bool dtr, rts;
  UartGetModem(port, dtr, rts);
  // UartDeactivate masks the line named by Irq, so the field must be set before that call.
  port->Irq = UartIrq[comNum];
  UartDeactivate(port, false);
  UartActivate(port, true);
  PortResult = PortOk;
  p = port;
}

void UartSetLine(ComPort* p, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits) {
  PortResult = PortOk;
  if (p == nullptr) return;
  // A rate of 0 leaves the divisor as it is and changes just the data format.
  if (baud != 0 && !(baud >= kMinBaud && baud <= kMaxBaud)) {
    PortError(p, PortWarning + PortBadBaud);
    return;
  }
  // Settings the line control register cannot express are refused before anything is
  // written, so the chip keeps its line settings.
  if (parity > 4 || dataBits < 5 || dataBits > 8 || stopBits < 1 || stopBits > 2) {
    PortError(p, PortWarning + PortBadArgument);
    return;
  }
  if (baud != 0) {
    // For 9600 baud the divisor is 115200 / 9600 = 12, so the latch gets 12 low and 0 high. Rates
    // that do not divide evenly are cut to the next lower divisor.
    const uint16_t divisor = static_cast<uint16_t>(kMaxBaud / baud);
    // While DLAB is set, the receive and interrupt-enable addresses reach the divisor latch. An
    // interrupt in between would make the handler read a divisor byte as data, so interrupts stay
    // off until DLAB is cleared.
    platform::InterruptGuard cli;
    Out(p, UartReg::Lcr, kLcrDlab);
    Out(p, UartReg::Dll, static_cast<uint8_t>(divisor & 0xFF));
    Out(p, UartReg::Dlm, static_cast<uint8_t>(divisor >> 8));
    Out(p, UartReg::Lcr, p->LineControl);
    p->Baud = baud;
  }
  // Eight data bits, even parity (2) and one stop bit give 0x18 | 3 = 0x1B; a second stop bit
  // makes it 0x1F. The range checks above keep the table index and the two length bits valid.
  p->LineControl = static_cast<uint8_t>(kParityBits[parity] | (dataBits - 5) | (stopBits == 2 ? 0x04 : 0));
  Out(p, UartReg::Lcr, p->LineControl);
  p->Parity = parity;
  p->DataBits = dataBits;
  p->StopBits = stopBits;
  if (baud != 0) ClearPending(p, true);
}

void UartGetLine(ComPort* p, int32_t& baud, uint8_t& parity, uint8_t& dataBits,
                 uint8_t& stopBits, bool fromHardware) {
  PortResult = PortOk;
  if (p == nullptr) return;
  if (!fromHardware) {
    baud = p->Baud;
    parity = p->Parity;
    dataBits = p->DataBits;
    stopBits = p->StopBits;
    return;
  }
  uint8_t lcr, dll, dlm;
  {
    platform::InterruptGuard cli;
    // Waits for the last byte to leave the transmitter before DLAB is switched, up to a fixed
    // number of polls.
    for (int i = 0; i < kTransmitterEmptyPolls; ++i)
      if ((In(p, UartReg::Lsr) & kLsrTxEmpty) != 0) break;
    lcr = In(p, UartReg::Lcr);
    Out(p, UartReg::Lcr, static_cast<uint8_t>(lcr | kLcrDlab));
    dll = In(p, UartReg::Dll);
    dlm = In(p, UartReg::Dlm);
    Out(p, UartReg::Lcr, lcr);
  }
  const uint16_t divisor = static_cast<uint16_t>(dll | dlm << 8);
  // A divisor of 0 is reported as 115200, which also avoids a division by zero. A divisor of 12
  // gives 9600.
  baud = divisor == 0 ? kMaxBaud : kMaxBaud / divisor;
  dataBits = static_cast<uint8_t>((lcr & 3) + 5);
  stopBits = (lcr & 0x04) != 0 ? 2 : 1;
  // Undoes kParityBits: 0x1B shifted right by 3 is 3, which is parity 2. Codes with the lowest bit
  // clear have parity disabled and fall to the default.
  switch ((lcr >> 3) & 7) {
    case 1: parity = 1; break;
    case 3: parity = 2; break;
    case 5: parity = 3; break;
    case 7: parity = 4; break;
    default: parity = 0; break;
  }
  p->Baud = baud;
  p->Parity = parity;
  p->DataBits = dataBits;
  p->StopBits = stopBits;
}

void UartSetModem(ComPort* p, bool dtr, bool rts) {
  PortResult = PortOk;
  if (p == nullptr) return;
  // OUT2 is kept on whatever the caller asks for, because on PC adapters it gates the chip's
  // interrupt line. Without it the rings would stop moving.
  p->ModemControl = static_cast<uint8_t>(kMcrOut2 | (dtr ? kMcrDtr : 0) | (rts ? kMcrRts : 0));
  Out(p, UartReg::Mcr, p->ModemControl);
}

void UartGetModem(ComPort* p, bool& dtr, bool& rts) {
  PortResult = PortOk;
  if (p == nullptr) return;
  p->ModemControl = In(p, UartReg::Mcr);
  dtr = (p->ModemControl & kMcrDtr) != 0;
  rts = (p->ModemControl & kMcrRts) != 0;
}

void UartGetChar(ComPort* p, uint8_t& c) {
  PortResult = PortOk;
  // On an empty ring the error hook sees the warning 12922, after which PortResult is set to the
  // plain 2922. A caller can thus tell "no character" from a warning that came with a valid byte.
  if (p == nullptr || p->InCount == 0) {
    c = 0xFF;
    PortError(p, PortWarning + PortNoChar);
    PortResult = PortNoChar;
    return;
  }
  c = *p->InTail;
  if (++p->InTail == p->InEnd) p->InTail = p->InBuf;
  --p->InCount;
  // The door took a byte: the idle call after it must not sleep to the next tick while
  // more of the caller's type-ahead waits in the ring.
  platform::machine().NoteProgress();

  // The byte has already been delivered, so the code is a warning beside it. One call reports one
  // condition, in the order overrun, parity, framing, and clears all three bits: 0x06 is reported
  // as an overrun. Lost bytes are reported when no line error is waiting; otherwise their count
  // stays for a later call.
  uint16_t code = 0;
  if ((p->LineStatus & 0x02) != 0)
    code = PortOverrun;
  else if ((p->LineStatus & 0x04) != 0)
    code = PortParityError;
  else if ((p->LineStatus & 0x08) != 0)
    code = PortFramingError;
  if (code != 0) p->LineStatus = static_cast<uint8_t>(p->LineStatus & ~kLsrErrorBits);
  if (code == 0 && p->InOverflows > 0) {
    code = PortBufferFull;
    p->InOverflows = 0;
  }
  if (code != 0) PortError(p, static_cast<uint16_t>(code + PortWarning));

  if (p->HWFlowRxMask != 0 && p->HWFlowRxDropped && p->InCount < p->HWFlowResume) {
    // Cleared before the write: the handler that runs as the line resumes (interrupts
    // are on here) must see the flag down, or it never drops the line again at the full
    // mark while it takes the caller's bytes.
    p->HWFlowRxDropped = false;
    p->ModemControl = static_cast<uint8_t>(p->ModemControl ^ p->HWFlowRxMask);
    Out(p, UartReg::Mcr, p->ModemControl);
  }
  // Sends the XON once the count falls below the resume mark. A mark lower than the full mark
  // keeps the line from switching on and off with every byte.
  if (p->SWFlowOptions != 0 && p->XoffSent && p->InCount < p->SWFlowResume) {
    p->XoffSent = false;
    SendOne(p, p->XonChar);
  }
}

void UartPeekChar(ComPort* p, uint8_t& c, uint16_t n) {
  PortResult = PortOk;
  if (n == 0) {  // positions count from 1
    c = 0xFF;
    PortError(p, PortWarning + PortBadArgument);
    return;
  }
  if (p == nullptr || p->InCount < n) {
    c = 0xFF;
    PortError(p, PortWarning + PortNoChar);
    PortResult = PortNoChar;
    return;
  }
  // Counts from the ring's start and wraps by its size. In a ring of 100 with the tail at 98, the
  // fourth byte is at 98 + 3 = 101, which is index 1. Nothing is removed.
  const size_t offset = static_cast<size_t>(p->InTail - p->InBuf) + (n - 1u);
  c = p->InBuf[offset % p->InSize];
}

void UartStartTransmit(ComPort* p);

void UartPutChar(ComPort* p, uint8_t c) {
  PortResult = PortOk;
  if (p == nullptr) return;
  if (p->BufferedOutput) {
    if (p->OutCount < p->OutSize) {
      // The handler takes bytes from the same ring, so storing, counting and starting happen with
      // interrupts disabled. On a full ring the byte is refused with a warning and the queue is
      // left as it was.
      platform::InterruptGuard cli;
      *p->OutHead = c;
      ++p->OutCount;
      if (++p->OutHead == p->OutEnd) p->OutHead = p->OutBuf;
      UartStartTransmit(p);
    } else {
      PortError(p, PortWarning + PortBufferFull);
    }
    return;
  }
  if ((In(p, UartReg::Lsr) & kLsrThrEmpty) != 0)
    Out(p, UartReg::Thr, c);
  else
    PortError(p, PortWarning + PortBufferFull);
}

void UartStartTransmit(ComPort* p) {
  // A busy transmitter needs no start, since its next interrupt fetches the following byte. An
  // idle one is primed with one byte here and the interrupts carry on from there.
  if (p == nullptr || !p->TxIdle) return;
  platform::InterruptGuard cli;
  TransmitNext(p);
}

bool UartCharReady(ComPort* p) { return p != nullptr && p->InCount > 0; }

bool UartTransmitReady(ComPort* p) {
  if (p == nullptr) return false;
  // Ready means room in the ring, even if flow control is holding the line. For unbuffered output
  // it means a free holding register.
  if (p->BufferedOutput) return p->OutCount < p->OutSize;
  return (In(p, UartReg::Lsr) & kLsrThrEmpty) != 0;
}

void UartSendBreak(ComPort* p) {
  PortResult = PortOk;
  if (p == nullptr) return;
  const uint8_t lcr = In(p, UartReg::Lcr);
  platform::InterruptGuard cli;
  // A zero byte serves as the clock. Once it has moved on from the holding register the break bit
  // is set, and the bit is removed when the transmitter runs empty, so the break lasts about one
  // character time at the current rate.
  WaitLineStatus(p, kLsrThrEmpty);
  Out(p, UartReg::Thr, 0x00);
  WaitLineStatus(p, kLsrThrEmpty);
  Out(p, UartReg::Lcr, static_cast<uint8_t>(lcr | kLcrBreak));
  WaitLineStatus(p, kLsrTxEmpty);
  Out(p, UartReg::Lcr, lcr);
}

void UartActivate(ComPort* p, bool setVector) {
  if (p == nullptr) return;
  platform::InterruptGuard cli;
  p->IerShadow = UartIerNoTransmit;
  Out(p, UartReg::Ier, 0);
  Out(p, UartReg::Ier, p->IerShadow);
  ClearPending(p, true);

  p->Irq = UartIrq[p->ComNum];
  const uint8_t irq = p->Irq & 0x0F;
  const uint16_t maskPort = PicMaskPort(irq);
  // The IRQ line is masked while the vector changes, so an interrupt cannot arrive through a
  // half-finished setup. It is opened again after the new vector is in place.
  platform::outb(maskPort, static_cast<uint8_t>(platform::inb(maskPort) | PicBit(irq)));
  if (PicSlave(irq))
    p->Options = static_cast<uint16_t>(p->Options | OptSlaveIrq);
  else
    p->Options = static_cast<uint16_t>(p->Options & ~OptSlaveIrq);

  if (setVector) platform::SetIntVec(p->Vector, UartEntryPointAddress(p->IsrSlot));

  platform::outb(maskPort, static_cast<uint8_t>(platform::inb(maskPort) & ~PicBit(irq)));
  // The slave controller reports through IRQ 2 of the master, so that bit (0x04) must be open as
  // well for IRQ 8 to 15.
  if (PicSlave(irq))
    platform::outb(PicMasterMask, static_cast<uint8_t>(platform::inb(PicMasterMask) & ~0x04));

  p->ModemControl = static_cast<uint8_t>(In(p, UartReg::Mcr) | kMcrOut2);
  Out(p, UartReg::Mcr, p->ModemControl);
  p->TxIdle = true;
  p->TxIntOn = false;
}

void UartDeactivate(ComPort* p, bool restoreVector) {
  if (p == nullptr) return;
  platform::InterruptGuard cli;
  // Shuts the interrupt off at three places: the OUT2 gate, the chip's enables and the controller
  // mask. DTR and RTS keep their state, so a modem does not hang up at this step.
  p->ModemControl = static_cast<uint8_t>(p->ModemControl & ~kMcrOut2);
  Out(p, UartReg::Mcr, p->ModemControl);
  Out(p, UartReg::Ier, 0);
  ClearPending(p, false);
  const uint8_t irq = p->Irq & 0x0F;
  const uint16_t maskPort = PicMaskPort(irq);
  platform::outb(maskPort, static_cast<uint8_t>(platform::inb(maskPort) | PicBit(irq)));
  if (restoreVector) platform::SetIntVec(p->Vector, UartStateVector(p->SavedState));
}

void UartSaveState(ComPort* p, UartState& state) {
  if (p == nullptr) return;
  state[UartStateByte::Ier] = In(p, UartReg::Ier);
  state[UartStateByte::Mcr] = In(p, UartReg::Mcr);
  const uint8_t lcr = In(p, UartReg::Lcr);
  state[UartStateByte::Lcr] = lcr;
  {
    platform::InterruptGuard cli;
    Out(p, UartReg::Lcr, static_cast<uint8_t>(lcr | kLcrDlab));
    state[UartStateByte::DivisorLow] = In(p, UartReg::Dll);
    state[UartStateByte::DivisorHigh] = In(p, UartReg::Dlm);
    Out(p, UartReg::Lcr, lcr);
  }
  // IIR is saved on a 16550A, where its two top bits tell whether the FIFOs were on; on other
  // chips that byte of the image is left alone. DetectUart switches FIFOs it found off back off,
  // so the read still shows the earlier state.
  if (DetectUart(p->BaseAddr, false) == UartType16550A)
    state[UartStateByte::Iir] = In(p, UartReg::Iir);
  const int i = PortNumberAt(p->BaseAddr);
  // The vector is found through the port's base address in the tables. If no port number has that
  // address, the vector bytes of the image stay unchanged.
  if (i >= 0) SetUartStateVector(state, platform::GetIntVec(UartVector[static_cast<size_t>(i)]));
}

void UartRestoreState(ComPort* p, UartState& state) {
  if (p == nullptr) return;
  Out(p, UartReg::Ier, state[UartStateByte::Ier]);
  Out(p, UartReg::Mcr, state[UartStateByte::Mcr]);
  {
    platform::InterruptGuard cli;
    Out(p, UartReg::Lcr, static_cast<uint8_t>(state[UartStateByte::Lcr] | kLcrDlab));
    Out(p, UartReg::Dll, state[UartStateByte::DivisorLow]);
    Out(p, UartReg::Dlm, state[UartStateByte::DivisorHigh]);
    Out(p, UartReg::Lcr, state[UartStateByte::Lcr]);
  }
  if (DetectUart(p->BaseAddr, false) == UartType16550A) {
    // Both top bits set means the FIFOs were on; they come back with an 8-byte trigger, as IIR
    // does not tell the old one.
    if ((state[UartStateByte::Iir] & 0xC0) == 0xC0)
      UartFifoControl(p->BaseAddr, true, 8);
    else
      UartFifoControl(p->BaseAddr, false, 0);
  }
  // Sets the vector of each port number that shares this base, while UartSaveState read it from
  // the first match.
  for (int i = 0; i < UartPorts; ++i)
    if (UartBase[static_cast<size_t>(i)] == p->BaseAddr)
      platform::SetIntVec(UartVector[static_cast<size_t>(i)], UartStateVector(state));
  ClearPending(p, true);
}

uint8_t UartLineStatus(ComPort* p) {
  if (p == nullptr) return 0;
  p->LineStatus = In(p, UartReg::Lsr);
  return p->LineStatus;
}

// Answers from the record, without touching the chip. The handler refreshes the copy at each modem
// status interrupt.
uint8_t UartModemStatus(ComPort* p) { return p == nullptr ? 0 : p->ModemStatus; }

void UartHWFlowSet(ComPort* p, bool enable, uint16_t bufferFull, uint16_t bufferResume,
                   uint16_t options) {
  PortResult = PortOk;
  if (p == nullptr) return;
  if (!enable) {
    p->HWFlowRxMask = 0;
    p->HWFlowTxMask = 0;
    return;
  }
  if (options == 0) {
    PortError(p, PortWarning + PortBadArgument);
    return;
  }
  // Marks are needed when DTR or RTS holds back the sender, and must satisfy 10 <= resume <= full
  // <= InSize. For transmit control alone they are stored unchecked, as they are not consulted
  // with an empty receive mask.
  if ((options & 0x03) != 0 &&
      (!InRange(bufferFull, 10, p->InSize) || !InRange(bufferResume, 10, bufferFull))) {
    PortError(p, PortWarning + PortBadSize);
    return;
  }
  // Options 0x04 and 0x08 watch DSR and CTS; 0x01 and 0x02 drive DTR and RTS. The bits 0x10 to
  // 0x80 turn the matching line active low. Options 0x0A (RTS and CTS) give transmit mask and
  // level 0x10, receive mask and level 0x02.
  uint8_t txMask = 0, txLevel = 0;
  if ((options & 0x04) != 0) {
    txMask = 0x20;
    txLevel = (options & 0x40) != 0 ? 0 : 0x20;
  }
  if ((options & 0x08) != 0) {
    txMask = static_cast<uint8_t>(txMask + 0x10);
    if ((options & 0x80) == 0) txLevel = static_cast<uint8_t>(txLevel + 0x10);
  }
  uint8_t rxMask = 0, rxLevel = 0;
  if ((options & 0x01) != 0) {
    rxMask = 0x01;
    rxLevel = (options & 0x10) != 0 ? 0 : 0x01;
  }
  if ((options & 0x02) != 0) {
    rxMask = static_cast<uint8_t>(rxMask + 0x02);
    if ((options & 0x20) == 0) rxLevel = static_cast<uint8_t>(rxLevel + 0x02);
  }
  p->HWFlowTxMask = txMask;
  p->HWFlowTxLevel = txLevel;
  p->HWFlowRxMask = rxMask;
  p->HWFlowRxLevel = rxLevel;
  p->HWFlowFull = bufferFull;
  p->HWFlowResume = bufferResume;
}

// Returns 0 for off, 1 for running, 2 when sending is held, 3 when the receive line is dropped and
// 4 for both. UartSWFlowState uses the same numbers.
uint8_t UartHWFlowState(ComPort* p) {
  if (p == nullptr || (p->HWFlowRxMask == 0 && p->HWFlowTxMask == 0)) return 0;
  const bool txHeld = p->TxBlocked == 1;
  if (p->HWFlowRxDropped && txHeld) return 4;
  if (txHeld) return 2;
  if (p->HWFlowRxDropped) return 3;
  return 1;
}

void UartSWFlowSet(ComPort* p, bool enable, uint16_t bufferFull, uint16_t bufferResume,
                   uint16_t options) {
  PortResult = PortOk;
  if (p == nullptr) return;
  if (!enable) {
    p->SWFlowOptions = 0;
    return;
  }
  // Bit 0x01 sends XOFF and XON for the receive ring and needs valid marks. Bit 0x02 obeys those
  // received and needs none.
  if ((options & 0x01) != 0 &&
      (!InRange(bufferFull, 10, p->InSize) || !InRange(bufferResume, 10, bufferFull))) {
    PortError(p, PortWarning + PortBadSize);
    return;
  }
  p->SWFlowOptions = static_cast<uint8_t>(options);
  p->SWFlowFull = bufferFull;
  p->SWFlowResume = bufferResume;
  p->XoffReceived = false;
  p->XoffSent = false;
}

uint8_t UartSWFlowState(ComPort* p) {
  if (p == nullptr || p->SWFlowOptions == 0) return 0;
  if (p->XoffSent && p->XoffReceived) return 4;
  if (p->XoffSent) return 3;
  if (p->XoffReceived) return 2;
  return 1;
}

void UartSWFlowChars(ComPort* p, uint8_t xonChar, uint8_t xoffChar, bool resume) {
  if (p == nullptr) return;
  // Resume acts as if an XON had arrived, which frees a line whose XON was lost.
  if (resume && p->XoffReceived) {
    p->XoffReceived = false;
    if (p->OutCount > 0) UartStartTransmit(p);
  }
  // Equal characters are ignored: ReceiveBytes tests for XOFF first, so the XON would not be
  // recognised and the queue would stay stopped.
  if (xonChar != xoffChar) {
    p->XonChar = xonChar;
    p->XoffChar = xoffChar;
  }
}

void UartBufferStatus(ComPort* p, uint16_t& inFree, uint16_t& outFree, uint16_t& inUsed,
                      uint16_t& outUsed) {
  if (p == nullptr) {
    inFree = outFree = inUsed = outUsed = 0;
    return;
  }
  inFree = static_cast<uint16_t>(p->InSize - p->InCount);
  outFree = static_cast<uint16_t>(p->OutSize - p->OutCount);
  inUsed = p->InCount;
  outUsed = p->OutCount;
}

void UartFlushBuffers(ComPort* p, bool flushInput, bool flushOutput) {
  if (p == nullptr) return;
  if (flushInput) {
    {
      // The chip and the ring are emptied as one step, so the handler cannot add a byte between
      // them.
      platform::InterruptGuard cli;
      DiscardChipInput(p);
      p->InTail = p->InHead;
      p->InCount = 0;
    }
    // An empty ring has room again, so the lines dropped at the full mark go back to the level
    // that lets the sender run.
    if (p->HWFlowRxDropped) {
      p->HWFlowRxDropped = false;
      if ((p->HWFlowRxMask & 0x01) != 0)
        UartSetModem(p, (p->HWFlowRxLevel & 0x01) != 0, (p->ModemControl & kMcrRts) != 0);
      if ((p->HWFlowRxMask & 0x02) != 0)
        UartSetModem(p, (p->ModemControl & kMcrDtr) != 0, (p->HWFlowRxLevel & 0x02) != 0);
    }
    if (p->SWFlowOptions != 0 && p->XoffSent) {
      p->XoffSent = false;
      UartPutChar(p, p->XonChar);
    }
  }
  if (flushOutput) {
    platform::InterruptGuard cli;
    // Drops the queued bytes; those already handed to the chip are still sent.
    p->OutTail = p->OutHead;
    p->OutCount = 0;
  }
}

void UartSetAddress(uint8_t comNum, uint16_t base, uint8_t irq, uint8_t vector) {
  PortResult = PortOk;
  // The tables hold port numbers 0..7 and IRQ lines 0..15: anything else is refused
  // before a table changes.
  uint8_t newIrq = irq;
  uint8_t newVector = vector;
  // The missing one of IRQ and vector is derived from the other: vector 0x0C gives IRQ 4, 0x72
  // gives 0x72 - 0x68 = 10, and IRQ 10 gives 0x72 again. A vector outside both hardware ranges
  // becomes 0xFF and is refused by the range check below.
  if (irq == 0 && vector != 0) {
    if (vector >= 0x08 && vector <= 0x0F)
      newIrq = static_cast<uint8_t>(vector - 8);
    else if (vector >= 0x70 && vector <= 0x77)
      newIrq = static_cast<uint8_t>(vector - 0x68);
    else
      newIrq = 0xFF;
  }
  if (irq != 0 && vector == 0) newVector = static_cast<uint8_t>(irq <= 7 ? irq + 8 : irq + 0x68);
  if (comNum >= UartPorts || irq > 15 || newIrq > 15) {
    PortError(nullptr, PortWarning + PortBadArgument);
    return;
  }
  // Zero means keep: a base of 0 leaves the address, and IRQ and vector both 0 leave that pair.
  if (base != 0) UartBase[comNum] = base;
  if (irq != 0 || vector != 0) {
    UartIrq[comNum] = newIrq;
    UartVector[comNum] = newVector;
  }
  // Mode 3 stops UartInitKeep from replacing the address just set for COM3 or COM4.
  if (comNum == 2 || comNum == 3) Com34Mode = 3;
}

}  // namespace

void UartDone(ComPort*& p) {
  PortResult = PortOk;
  if (p == nullptr) return;
  // Interrupts are shut off before the state goes back and the memory is freed, so the handler
  // cannot run on a record that is disappearing. The vector is left to the steps below, which
  // restore it with the whole chip state or by itself.
  UartDeactivate(p, false);
  if ((p->Options & OptRestoreUart) != 0) {
    UartRestoreState(p, p->SavedState);
  } else {
    platform::SetIntVec(p->Vector, UartStateVector(p->SavedState));
    p->ModemControl = static_cast<uint8_t>(p->ModemControl & ~kMcrOut2);
    Out(p, UartReg::Mcr, p->ModemControl);
  }
  // Comes after the restore, which writes the saved modem control and could raise DTR and RTS
  // again.
  if ((p->Options & OptDropOnClose) != 0) Out(p, UartReg::Mcr, 0);
  ClearPending(p, false);
  FreePort(p);
  PortResult = PortOk;
}

void UartInterrupt(ComPort* p) {
  uint8_t iir = In(p, UartReg::Iir);
  // Bit 0 of IIR is clear while a cause is pending. The handler serves causes until none is left,
  // because the controller reacts to an edge and a cause left standing would hold the line up
  // without a new one.
  for (int round = 0; (iir & 0x01) == 0 && round < kMaxHandlerRounds; ++round) {
    // Bits 1 and 2 give the cause. The FIFO time-out, 0x0C in the low bits, also comes out as 2
    // and is handled as received data.
    switch ((iir >> 1) & 0x03) {
      case 3: {  // line status
        const uint8_t lsr = In(p, UartReg::Lsr);
        p->LineStatus = static_cast<uint8_t>(p->LineStatus | lsr);
        if ((lsr & kLsrBreak) != 0) p->BreakReceived = true;
        break;
      }
      case 2:  // received data or the FIFO's character time-out
        ReceiveBytes(p, iir);
        break;
      case 1:  // transmit holding register empty
        p->TxIdle = true;
        p->LineStatus = static_cast<uint8_t>(p->LineStatus | In(p, UartReg::Lsr));
        if (p->OutCount > 0 && p->TxBlocked == 0) {
          TransmitNext(p);
        } else {
          // With nothing to send or the queue held, the transmit interrupt goes off.
          // UartStartTransmit, an XON or a modem status change turns it on again through
          // TransmitNext.
          Out(p, UartReg::Ier, UartIerNoTransmit);
          p->TxIntOn = false;
        }
        break;
      default:  // modem status: the delta bits of CTS, DSR and DCD stay latched
        p->ModemStatus = static_cast<uint8_t>(In(p, UartReg::Msr) | (p->ModemStatus & 0x0B));
        // The change may be the awaited CTS or DSR, so a held queue is tried again; TransmitNext
        // checks the new levels itself.
        if (p->OutCount > 0) TransmitNext(p);
        break;
    }
    iir = In(p, UartReg::Iir);
  }
  // An IRQ from the slave passes through both controllers and must be ended at both.
  if ((p->Options & OptSlaveIrq) != 0) platform::outb(PicSlaveCommand, 0x20);
  platform::outb(PicMasterCommand, 0x20);
  // A loop cut short by its bound leaves a cause pending, and its last IIR read may have
  // taken a THRE report that nothing served: the IER rewrite raises THRE again and gives
  // the interrupt controller a fresh edge, so it is made then on every chip type.
  const bool leftPending = (iir & 0x01) == 0;
  if (!p->NoScratch || leftPending) {
    const uint8_t ier = In(p, UartReg::Ier);
    Out(p, UartReg::Ier, 0);
    Out(p, UartReg::Ier, ier);
  }
}

uint32_t UartEntryPointAddress(int k) {
  // Numbers outside 1..8 give address 0. A valid one is registered when first asked for.
  if (k < 1 || k > UartEntryPoints) return 0;
  if (entryAddress[static_cast<size_t>(k)] == 0)
    entryAddress[static_cast<size_t>(k)] = platform::RegisterIsr(kEntryProcs[k]);
  return entryAddress[static_cast<size_t>(k)];
}

bool UartEntryPointInUse(int k) {
  return k >= 1 && k <= UartEntryPoints && entryInUse[static_cast<size_t>(k)];
}

uint8_t DetectUart(uint16_t base, bool checkPresence) {
  if (checkPresence) {
    // These bits read as zero on the chips of this family, so a bus that answers 0xFF fails at
    // once. The interrupt enables must then really accept a 0, and are put back afterwards.
    if ((InAt(base, UartReg::Ier) & 0xF0) != 0 || (InAt(base, UartReg::Iir) & 0x30) != 0 ||
        (InAt(base, UartReg::Mcr) & 0xE0) != 0)
      return UartTypeNone;
    const uint8_t ier = InAt(base, UartReg::Ier);
    OutAt(base, UartReg::Ier, 0);
    const bool cleared = InAt(base, UartReg::Ier) == 0;
    OutAt(base, UartReg::Ier, ier);
    if (!cleared) return UartTypeNone;
  }
  const uint8_t scratch = InAt(base, UartReg::Scr);
  // The 8250B has no scratch register, so the pattern does not come back. Detection ends there,
  // before the FIFO register is touched.
  OutAt(base, UartReg::Scr, kScratchPattern);
  if (InAt(base, UartReg::Scr) != kScratchPattern) return UartType8250B;
  OutAt(base, UartReg::Scr, scratch);

  const uint8_t oldIir = InAt(base, UartReg::Iir);
  // FIFOs that were on stay on, now with the 14-byte receive trigger (the door's start-up
  // asked for 8; the open probes again). Kept: the line hands the chip only what its FIFO
  // holds, so 14 cannot overrun, and the character time-out delivers a lone key at once.
  WriteFcr(base, 0xC1);
  // The top two bits of IIR answer the FIFO request: 11 for a 16550A, 10 for a 16550, 00 for a
  // chip without FIFOs. FIFOs that were off are switched off again before the type is returned.
  const uint8_t newIir = InAt(base, UartReg::Iir);
  if ((oldIir & 0xC0) != 0xC0) {
    WriteFcr(base, 0x01);
    WriteFcr(base, 0x00);
  }
  switch (newIir >> 6) {
    case 2: return UartType16550;
    case 3: return UartType16550A;
    default: return UartType16450;  // 00, and 01 which no chip of the family reports
  }
}

bool UartFifoEnabled(uint16_t base) { return InAt(base, UartReg::Iir) >= 0xC0; }

void UartFifoControl(uint16_t base, bool enable, uint8_t trigger) {
  WriteFcr(base, 0x01);
  uint8_t value = 0x00;
  // The trigger is rounded down to a level the chip has, 1, 4, 8 or 14 bytes: 13 gives 0x81, the
  // 8-byte level.
  if (enable) value = trigger < 4 ? 0x01 : trigger < 8 ? 0x41 : trigger < 14 ? 0x81 : 0xC1;
  WriteFcr(base, value);
}

uint8_t BiosModelByte() {
  // The model byte is the low half of the word at F000:FFFE. A word of 0 is taken as an AT, 0xFC.
  const uint16_t word = platform::GetFarWord(0xF000FFFEu);
  return word == 0 ? 0xFC : static_cast<uint8_t>(word & 0xFF);
}

bool IsMicroChannel() {
  if (BiosModelByte() > 0xFC) return false;
  platform::Regs r;
  // Interrupt 15h, function C0h, returns the system configuration table in ES:BX. Both are cleared
  // first, so a call that leaves them alone is recognised as giving no table.
  r.ax = 0xC000;
  r.es = 0;
  r.bx = 0;
  r.carry = false;
  platform::Intr(0x15, r);
  if (r.carry || (r.es == 0 && r.bx == 0)) return false;
  const uint32_t table = static_cast<uint32_t>(r.es) << 16;
  // The table begins with a length word, so model and submodel are the bytes at offsets 2 and 3.
  // Model 0xFC with submodel 4 counts as Micro Channel, with submodel 1 it does not.
  const uint16_t modelWord = platform::GetFarWord(table | static_cast<uint16_t>(r.bx + 2));
  const uint8_t model = static_cast<uint8_t>(modelWord & 0xFF);
  const uint8_t subModel = static_cast<uint8_t>(modelWord >> 8);
  if ((subModel & 0x80) != 0) return false;
  return model < 0xFC || (model == 0xFC && subModel > 3);
}

void PortUseUart() {
  // The whole table is replaced at once, so ports already open are served by this driver from here
  // on. Only the error slot keeps the layer's own procedure.
  PortDriver = PortDriverTable{
      .PortInit = UartInit,
      .PortInitKeep = UartInitKeep,
      .PortDone = UartDone,
      .PortSetLine = UartSetLine,
      .PortGetLine = UartGetLine,
      .PortSetModem = UartSetModem,
      .PortGetModem = UartGetModem,
      .PortGetChar = UartGetChar,
      .PortPeekChar = UartPeekChar,
      .PortPutChar = UartPutChar,
      .PortStartTransmit = UartStartTransmit,
      .PortCharReady = UartCharReady,
      .PortTransmitReady = UartTransmitReady,
      .PortSendBreak = UartSendBreak,
      .PortActivate = UartActivate,
      .PortDeactivate = UartDeactivate,
      .PortSaveState = UartSaveState,
      .PortRestoreState = UartRestoreState,
      .PortError = PortErrorStandard,
      .PortLineStatus = UartLineStatus,
      .PortModemStatus = UartModemStatus,
      .PortHWFlowSet = UartHWFlowSet,
      .PortHWFlowState = UartHWFlowState,
      .PortSWFlowSet = UartSWFlowSet,
      .PortSWFlowState = UartSWFlowState,
      .PortSWFlowChars = UartSWFlowChars,
      .PortBufferStatus = UartBufferStatus,
      .PortFlushBuffers = UartFlushBuffers,
      .PortSetAddress = UartSetAddress,
  };
}

void UartDriverReset() {
  // Restores the address tables and frees the entry points, but does not close ports or clear
  // PortTable. UartInitKeep checks PortTable too, so an entry still held there is not given out
  // again.
  UartBase = kStartBase;
  UartIrq = kStartIrq;
  UartVector = kStartVector;
  Com34Mode = DefaultCom34Mode;
  entryInUse.fill(false);
}

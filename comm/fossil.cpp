// The FOSSIL driver: every slot of the driver table as one or two INT 14h calls to the
// resident FOSSIL; the port record only mirrors settings and the last status.
#include "comm/fossil.h"

#include <new>

#include "comm/port.h"
#include "platform/fossil/fossil_service.h"
#include "platform/machine/interrupts.h"

namespace {

// PortUseFossil binds these procedures into the shared table, and the port layer's calls then
// arrive here with a ComPort record. A call loads registers, goes through FossilCall and takes its
// answer from the same registers, while the buffers and the chip stay with the resident driver.
// FossilInitKeep has to succeed first: it probes for the FOSSIL, allocates the record and enters
// it in PortTable, and FossilDone undoes the last two steps. Outcomes land in PortResult, and
// failures on an open record pass through PortError so that the port's hook hears of them.
constexpr uint8_t kFossilInt = 0x14;
constexpr uint16_t kFirstFossilEntry = 9;  // entries 1..8 follow the UART's entry points
constexpr uint8_t kModemStatusMask = 0xFF;
constexpr uint8_t kLineStatusMask = 0xFF;
constexpr uint16_t kInfoBufferSize = 21;
constexpr uint16_t kFossilBufferWords = 65535;  // InSize and OutSize of a FOSSIL port

// The buffer function 1Bh fills, reachable by far address in ES:DI.
uint8_t infoBuffer[kInfoBufferSize];

// One FOSSIL call: AH = function, DX = the port number.
platform::Regs FossilRegs(const ComPort* p, uint8_t function) {
  platform::Regs r;
  r.set_ah(function);
  r.dx = p->ComNum;
  return r;
}

// The answer comes back in r over the inputs, so a caller that needs an input value afterwards has
// to save it first, as FossilSetLine does with AX.
void FossilCall(platform::Regs& r) { platform::Intr(kFossilInt, r); }

uint16_t Word(const uint8_t* b, int at) {
  // Low byte first: the bytes 00 10 give 0x1000, or 4096.
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

// Reads the driver information block (function 1Bh) into infoBuffer, filled with 0xFF
// beforehand so fields a driver leaves untouched read as 0xFF.
void ReadInfo(const ComPort* p) {
  // There is one infoBuffer for all ports, so its fields have to be read before the next ReadInfo
  // overwrites them.
  for (uint8_t& b : infoBuffer) b = 0xFF;
  const uint32_t far = platform::MapFarBuffer(infoBuffer, sizeof infoBuffer);
  platform::Regs r = FossilRegs(p, 0x1B);
  // The far address holds the segment in its upper half and the offset in its lower: 0x12340010
  // splits into ES 1234h and DI 0010h.
  r.es = static_cast<uint16_t>(far >> 16);
  r.di = static_cast<uint16_t>(far);
  r.cx = kInfoBufferSize;
  FossilCall(r);
}

// Status call (03h): keeps AL and AH in the record, returns AH.
uint8_t ReadStatus(ComPort* p) {
  platform::Regs r = FossilRegs(p, 0x03);
  FossilCall(r);
  p->ModemStatus = r.al() & kModemStatusMask;
  p->LineStatus = r.ah() & kLineStatusMask;
  return p->LineStatus;
}

// Flow-control bits of function 0Fh for the XON/XOFF options in the record.
uint8_t SoftwareFlowBits(const ComPort* p) {
  uint8_t al = 0;
  if ((p->SWFlowOptions & 0x02) != 0) al |= platform::kFossilObeyXoff;
  if ((p->SWFlowOptions & 0x01) != 0) al |= platform::kFossilSendXoff;
  return al;
}

// Function 0Fh takes the whole set of flow bits at once. Callers therefore pass the hardware and
// the software bits together, or changing one kind would switch the other off.
void SetFlow(ComPort* p, uint8_t bits) {
  platform::Regs r = FossilRegs(p, 0x0F);
  r.set_al(bits);
  FossilCall(r);
}

// The baud code of a rate taken as rate div 10; -1 when it has none.
int BaudCode(int32_t baud) {
  // The division drops the last digit, so 9605 still counts as 9600, while 57600 becomes 5760 and
  // has no code.
  switch (baud / 10) {
    case 30: return 2;
    case 60: return 3;
    case 120: return 4;
    case 240: return 5;
    case 480: return 6;
    case 960: return 7;
    case 1920: return 0;
    case 3840: return 1;
    default: return -1;
  }
}

// The inverse of BaudCode, indexed by the three-bit code: 9600 has code 7 and entry 7 is 9600. The
// two have to be changed together.
constexpr int32_t kCodeBaud[8] = {19200, 38400, 300, 600, 1200, 2400, 4800, 9600};

// Declared ahead because FossilInitKeep installs FossilDone as the close procedure, and FossilInit
// sets the line and rolls back before either is defined.
void FossilDone(ComPort*& p);
void FossilSetLine(ComPort* p, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits);

void FossilGetLine(ComPort* p, int32_t& baud, uint8_t& parity, uint8_t& dataBits,
                   uint8_t& stopBits, bool fromHardware) {
  if (p == nullptr) return;
  if (fromHardware) {
    ReadInfo(p);
    // The code sits in the top three bits: 0xE3 >> 5 is 7, which is 9600. A byte still at the 0xFF
    // fill also gives 7, so the index stays within the table either way.
    p->Baud = kCodeBaud[infoBuffer[platform::FossilInfo::BaudCode] >> 5];
    // Just the rate is decoded from the block; the frame is recorded as no parity, 8 data bits and
    // 1 stop bit whatever was set before.
    p->Parity = 0;
    p->DataBits = 8;
    p->StopBits = 1;
  }
  baud = p->Baud;
  parity = p->Parity;
  dataBits = p->DataBits;
  stopBits = p->StopBits;
}

// Opens the port without changing its line settings; the two buffer sizes are ignored because the
// FOSSIL has its own buffers. The caller's pointer is cleared first and set last, so after a
// failure it is null and PortResult holds the reason.
void FossilInitKeep(ComPort*& p, uint8_t comNum, uint16_t, uint16_t) {
  PortResult = PortOk;
  p = nullptr;
  platform::Regs r;
  r.set_ah(0x04);
  r.bx = 0;
  r.dx = comNum;
  FossilCall(r);
  // The signature in AX is the proof that a FOSSIL answered. It is tested before anything is
  // allocated, so this exit has nothing to undo.
  if (r.ax != platform::kFossilSignature) {
    PortResult = PortNoFossil;
    return;
  }
  void* mem = nullptr;
  if (!MemAlloc(mem, sizeof(ComPort))) {
    PortResult = PortOutOfMemory;
    return;
  }
  ComPort* port = new (mem) ComPort{};
  int entry = kFirstFossilEntry;
  while (entry <= MaxPorts && PortTable[entry] != nullptr) ++entry;
  // A full table gives the new record back before reporting, as nothing else points to it yet.
  if (entry > MaxPorts) {
    port->~ComPort();
    MemFree(mem, sizeof(ComPort));
    PortResult = PortNoFreeEntry;
    return;
  }
  port->ComNum = comNum;
  port->TableIndex = static_cast<uint8_t>(entry);
  port->ModemControl = 0;
  port->SWFlowOptions = 0;
  port->XonChar = DefaultXonChar;
  port->XoffChar = DefaultXoffChar;
  port->HWFlowRxMask = 0;
  port->TxBlocked = 0;
  port->Options = DefaultPortOptions | FossilExtraOptions;
  port->Peekable = false;
  port->BreakReceived = false;
  port->TxIdle = true;
  port->BufferedOutput = false;
  port->LineStatus = 0;
  PortSetDefaultHooks(port, FossilDone);
  port->InSize = kFossilBufferWords;
  port->OutSize = kFossilBufferWords;
  // Nothing in this driver moves these counts, so PortDrainOutput finds OutCount at zero and does
  // not wait on a FOSSIL port.
  port->InCount = 0;
  port->OutCount = 0;
  PortTable[entry] = port;
  // The record's own fields are passed as the outputs, so the closing assignments in FossilGetLine
  // copy each field onto itself.
  FossilGetLine(port, port->Baud, port->Parity, port->DataBits, port->StopBits, true);
  p = port;
}

void FossilInit(ComPort*& p, uint8_t comNum, int32_t baud, uint8_t parity, uint8_t dataBits,
                uint8_t stopBits, uint16_t inSize, uint16_t outSize, uint16_t options) {
  FossilInitKeep(p, comNum, inSize, outSize);
  if (PortResult != PortOk) return;
  FossilSetLine(p, baud, parity, dataBits, stopBits);
  if (PortResult != PortOk) {
    // FossilDone sets PortResult to PortOk, so the code from the failed line setting is kept aside
    // and put back for the caller.
    const uint16_t code = PortResult;
    FossilDone(p);
    PortResult = code;
    return;
  }
  // The caller chooses the ordinary options; the protected bits come from the record, where
  // FossilInitKeep set them.
  p->Options = static_cast<uint16_t>((options & ~ProtectedOptions) | (p->Options & ProtectedOptions));
}

void FossilDone(ComPort*& p) {
  PortResult = PortOk;
  if (p == nullptr) return;
  // The release call's registers are prepared, but the FOSSIL stays initialised for the
  // port: the host BBS keeps using it after the door.
  platform::Regs release = FossilRegs(p, 0x05);
  (void)release;
  // The entry is cleared only if it still points at this record, so a slot that has passed to
  // another port is left alone.
  if (p->TableIndex >= 1 && p->TableIndex <= MaxPorts && PortTable[p->TableIndex] == p)
    PortTable[p->TableIndex] = nullptr;
  p->~ComPort();
  void* mem = p;
  MemFree(mem, sizeof(ComPort));
  p = nullptr;
}

// Checks every argument before the call, and the record changes only after the FOSSIL has
// accepted, so a refused setting leaves the recorded line as it was.
void FossilSetLine(ComPort* p, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits) {
  PortResult = PortOk;
  if (p == nullptr) return;
  int code;
  // Rate 0 means keep the recorded rate. If that rate has no code, code 0 (19200) is sent, and the
  // recorded Baud stays unchanged.
  if (baud == 0) {
    code = BaudCode(p->Baud);
    if (code < 0) code = 0;
  } else {
    code = BaudCode(baud);
    if (code < 0) {
      PortError(p, PortBadBaud);
      return;
    }
  }
  uint8_t parityBits;
  switch (parity) {
    case 0: parityBits = 0; break;
    case 1: parityBits = 1; break;
    // Parity 2 is sent as field value 3, because the two-bit field of function 00h uses 1 for odd
    // and 3 for even.
    case 2: parityBits = 3; break;
    default:
      PortError(p, PortBadParity);
      return;
  }
  // Data and stop bits outside their fields would spill into the neighbouring ones.
  if (dataBits < 5 || dataBits > 8 || stopBits < 1 || stopBits > 2) {
    PortError(p, PortBadArgument);
    return;
  }
  platform::Regs r;
  r.set_ah(0x00);
  // Baud code in bits 5 to 7, parity in 3 and 4, stop bits in 2, data bits in 0 and 1. For 9600,
  // no parity, 8 data and 1 stop bit: 7 * 32 + 0 + 0 + 3 = 227, or E3h. For 2400, parity 2, 7 and
  // 1: 160 + 24 + 0 + 2 = 186, or BAh.
  r.set_al(static_cast<uint8_t>(code * 32 + parityBits * 8 + (stopBits - 1) * 4 + (dataBits - 5)));
  r.dx = p->ComNum & 7;
  const uint16_t before = r.ax;
  FossilCall(r);
  // An answer leaves a status in AX, so AX coming back exactly as it was sent is taken as a
  // refusal.
  if (r.ax == before) {
    PortError(p, PortFossilLineRefused);
    return;
  }
  if (baud != 0) p->Baud = baud;
  p->Parity = parity;
  p->DataBits = dataBits;
  p->StopBits = stopBits;
}

// Only DTR reaches the FOSSIL, through function 06h. RTS is just noted in bit 1 of ModemControl,
// where PortSetDTR later finds it.
void FossilSetModem(ComPort* p, bool dtr, bool rts) {
  if (p == nullptr) return;
  platform::Regs r = FossilRegs(p, 0x06);
  r.set_al(dtr ? 1 : 0);
  FossilCall(r);
  p->ModemControl = static_cast<uint8_t>((p->ModemControl & ~0x03) | (dtr ? 0x01 : 0) | (rts ? 0x02 : 0));
}

// The real line states are not read back: both outputs are set to true and PortResult carries a
// warning.
void FossilGetModem(ComPort* p, bool& dtr, bool& rts) {
  PortResult = PortOk;
  PortError(p, PortWarning + PortNotSupported);
  dtr = true;
  rts = true;
}

bool FossilCharReady(ComPort* p) {
  if (p == nullptr) return false;
  return (ReadStatus(p) & platform::kFossilDataReady) != 0;
}

bool FossilTransmitReady(ComPort* p) {
  if (p == nullptr) return false;
  return (ReadStatus(p) & platform::kFossilRoom) != 0;
}

void FossilGetChar(ComPort* p, uint8_t& c) {
  PortResult = PortOk;
  if (p == nullptr) return;
  // Function 02h waits for a character, so readiness is tested first to keep an empty buffer from
  // blocking the caller. In that case c is left untouched.
  if (!FossilCharReady(p)) {
    PortError(p, PortWarning + PortNoChar);
    return;
  }
  platform::Regs r = FossilRegs(p, 0x02);
  FossilCall(r);
  if ((r.ah() & 7) == 7) {
    c = 0xFF;
    PortError(p, PortWarning + PortTimeout);
    return;
  }
  c = r.al();
  p->LineStatus = r.ah();
}

void FossilPeekChar(ComPort* p, uint8_t& c, uint16_t n) {
  PortResult = PortOk;
  if (p == nullptr) return;
  // Function 0Ch shows just the next character, so no other distance can be served.
  if (n != 1) {
    c = 0xFF;
    PortError(p, PortWarning + PortBadArgument);
    return;
  }
  platform::Regs r = FossilRegs(p, 0x0C);
  FossilCall(r);
  if (r.ah() == 0xFF) {
    PortError(p, PortWarning + PortNoChar);
    return;
  }
  c = r.al();
  p->LineStatus = r.ah();
}

void FossilPutChar(ComPort* p, uint8_t c) {
  PortResult = PortOk;
  if (p == nullptr) return;
  // With OptFossilWaitSend, function 01h waits for room. Without it, 0Bh returns at once, and AX =
  // 0 means the byte was not taken and the caller has to send it again.
  const bool wait = (p->Options & OptFossilWaitSend) != 0;
  platform::Regs r = FossilRegs(p, wait ? 0x01 : 0x0B);
  r.set_al(c);
  FossilCall(r);
  if (!wait && r.ax == 0) {
    PortError(p, PortWarning + PortBufferFull);
    return;
  }
  p->ModemStatus = r.al();
  p->LineStatus = r.ah();
}

void FossilUnsupported(ComPort* p) {
  PortResult = PortOk;
  PortError(p, PortWarning + PortNotSupported);
}

// The resident driver keeps the chip and its vector, so switching and saving state have nothing to
// do here; they report success and leave the state block untouched.
void FossilSwitch(ComPort*, bool) { PortResult = PortOk; }
void FossilState(ComPort*, UartState&) { PortResult = PortOk; }

uint8_t FossilLineStatus(ComPort* p) {
  if (p == nullptr) return 0;
  return ReadStatus(p);
}

uint8_t FossilModemStatus(ComPort* p) {
  if (p == nullptr) return 0;
  ReadStatus(p);
  return p->ModemStatus;
}

void FossilHWFlowSet(ComPort* p, bool enable, uint16_t, uint16_t, uint16_t options) {
  PortResult = PortOk;
  if (p == nullptr) return;
  if (enable) {
    // The FOSSIL has one CTS/RTS flag for both directions, so both option bits are required: 0x0A
    // passes, 0x02 alone is refused.
    if ((options & 0x02) == 0 || (options & 0x08) == 0) {
      PortError(p, PortBadArgument);
      return;
    }
    SetFlow(p, static_cast<uint8_t>(platform::kFossilCtsRts | SoftwareFlowBits(p)));
    // Serves as a plain on/off flag here; FossilSWFlowSet reads it to keep the hardware bit in its
    // own call.
    p->HWFlowRxMask = 1;
  } else {
    SetFlow(p, SoftwareFlowBits(p));
    p->HWFlowRxMask = 0;
  }
}

uint8_t FossilHWFlowState(ComPort* p) { return p != nullptr && p->HWFlowRxMask != 0 ? 1 : 0; }

void FossilSWFlowSet(ComPort* p, bool enable, uint16_t, uint16_t, uint16_t options) {
  PortResult = PortOk;
  if (p == nullptr) return;
  const uint8_t hardware = p->HWFlowRxMask != 0 ? platform::kFossilCtsRts : 0;
  if (enable) {
    uint8_t al = hardware;
    if ((options & 0x02) != 0) al |= platform::kFossilObeyXoff;
    if ((options & 0x01) != 0) al |= platform::kFossilSendXoff;
    SetFlow(p, al);
    p->SWFlowOptions = static_cast<uint8_t>(options);
  } else {
    SetFlow(p, hardware);
    p->SWFlowOptions = 0;
  }
}

uint8_t FossilSWFlowState(ComPort* p) { return p != nullptr && p->SWFlowOptions != 0 ? 1 : 0; }

void FossilSWFlowChars(ComPort* p, uint8_t, uint8_t, bool) { FossilUnsupported(p); }

// A null port leaves all four outputs unset. If the driver fills nothing in, size and free both
// read 65535, which gives 0 used.
void FossilBufferStatus(ComPort* p, uint16_t& inFree, uint16_t& outFree, uint16_t& inUsed,
                        uint16_t& outUsed) {
  if (p == nullptr) return;
  ReadInfo(p);
  using namespace platform::FossilInfo;
  const uint16_t inSize = Word(infoBuffer, InSize);
  const uint16_t inFreeBytes = Word(infoBuffer, InFree);
  const uint16_t outSize = Word(infoBuffer, OutSize);
  const uint16_t outFreeBytes = Word(infoBuffer, OutFree);
  inFree = inFreeBytes;
  // Only "more than 90 per cent free" is told, as 65535.
  outFree = 0;
  // The division truncates: with a size of 4096, 3727 free counts as 90 and gives 0, while 3728
  // counts as 91 and gives 65535. The size test avoids dividing by zero.
  if (outSize != 0 && static_cast<uint32_t>(outFreeBytes) * 100 / outSize > 90) outFree = 65535;
  inUsed = static_cast<uint16_t>(inSize - inFreeBytes);
  outUsed = static_cast<uint16_t>(outSize - outFreeBytes);
  // With this option, a size of 4096 with 4095 free, which is 1 used, is reported as empty; 2 or
  // more stay as they are.
  if ((p->Options & OptFossilRingSlack) != 0 && outUsed == 1) outUsed = 0;
}

void FossilFlushBuffers(ComPort* p, bool flushInput, bool flushOutput) {
  if (p == nullptr) return;
  if (flushInput) {
    platform::Regs r = FossilRegs(p, 0x0A);
    FossilCall(r);
  }
  if (flushOutput) {
    platform::Regs r = FossilRegs(p, 0x09);
    FossilCall(r);
  }
}

void FossilSetAddress(uint8_t, uint16_t, uint8_t, uint8_t) {
  PortResult = PortWarning + PortNotSupported;
}

}  // namespace

// Replaces the table for the whole program, not for one port. Records already open keep the close
// procedure stored in them.
void PortUseFossil() {
  PortDriver.PortInit = FossilInit;
  PortDriver.PortInitKeep = FossilInitKeep;
  PortDriver.PortDone = FossilDone;
  PortDriver.PortSetLine = FossilSetLine;
  PortDriver.PortGetLine = FossilGetLine;
  PortDriver.PortSetModem = FossilSetModem;
  PortDriver.PortGetModem = FossilGetModem;
  PortDriver.PortGetChar = FossilGetChar;
  PortDriver.PortPeekChar = FossilPeekChar;
  PortDriver.PortPutChar = FossilPutChar;
  // Slot 10 (start an idle transmitter) stays as it was: the FOSSIL sends by itself.
  PortDriver.PortCharReady = FossilCharReady;
  PortDriver.PortTransmitReady = FossilTransmitReady;
  PortDriver.PortSendBreak = FossilUnsupported;
  PortDriver.PortActivate = FossilSwitch;
  PortDriver.PortDeactivate = FossilSwitch;
  PortDriver.PortSaveState = FossilState;
  PortDriver.PortRestoreState = FossilState;
  PortDriver.PortError = PortErrorStandard;
  PortDriver.PortLineStatus = FossilLineStatus;
  PortDriver.PortModemStatus = FossilModemStatus;
  PortDriver.PortHWFlowSet = FossilHWFlowSet;
  PortDriver.PortHWFlowState = FossilHWFlowState;
  PortDriver.PortSWFlowSet = FossilSWFlowSet;
  PortDriver.PortSWFlowState = FossilSWFlowState;
  PortDriver.PortSWFlowChars = FossilSWFlowChars;
  PortDriver.PortBufferStatus = FossilBufferStatus;
  PortDriver.PortFlushBuffers = FossilFlushBuffers;
  PortDriver.PortSetAddress = FossilSetAddress;
}

// The shared driver table with its defaults, PortResult, the port table and exit
// procedure, and the port-independent operations.
#include "comm/port.h"

#include "platform/dos/heap.h"
#include "platform/dos/program.h"
#include "platform/machine/machine.h"

// Port operations reach a driver through one table, so the driver bound last serves them, while
// each open record carries its own close procedure and hooks. PortLayerStart comes first: it fills
// the table with stubs and links into the program's exit, and a driver then replaces slots.
// PortResult is shared by all ports and overwritten by later operations, so it has to be read
// right after the call it belongs to. Waits are built on tick timers, which PortTimedOut checks
// together with the port's abort hook.
uint16_t PortResult = 0;
PortDriverTable PortDriver{};
std::array<ComPort*, MaxPorts + 1> PortTable{};

// The vector is stored low byte first: bytes 78 56 34 12 read as 0x12345678. Each byte is widened
// before its shift, as a top byte of 0x80 or more would not fit a signed int after << 24.
uint32_t UartStateVector(const UartState& s) {
  const int v = UartStateByte::Vector;
  return static_cast<uint32_t>(s[v]) | static_cast<uint32_t>(s[v + 1]) << 8 |
         static_cast<uint32_t>(s[v + 2]) << 16 | static_cast<uint32_t>(s[v + 3]) << 24;
}

// The inverse of UartStateVector: step i stores bits 8 * i and up, so 0x12345678 puts 78 in the
// first byte and 12 in the last.
void SetUartStateVector(UartState& s, uint32_t vector) {
  const int v = UartStateByte::Vector;
  for (int i = 0; i < 4; ++i) s[v + i] = static_cast<uint8_t>(vector >> (8 * i));
}

namespace {

// Default procedures: an unbound slot reports 8905 and does nothing else.
void NoInit(ComPort*&, uint8_t, int32_t, uint8_t, uint8_t, uint8_t, uint16_t, uint16_t,
            uint16_t) {
  PortResult = PortNoDriver;
}
// Like NoInit, leaves the caller's pointer as it was, so PortResult is the only sign that nothing
// was opened.
void NoInitKeep(ComPort*&, uint8_t, uint16_t, uint16_t) { PortResult = PortNoDriver; }
void NoDone(ComPort*&) { PortResult = PortNoDriver; }
void NoSetLine(ComPort*, int32_t, uint8_t, uint8_t, uint8_t) { PortResult = PortNoDriver; }
// The outputs are not written, here and in the other stubs with reference parameters, so a caller
// sees whatever its variables held before.
void NoGetLine(ComPort*, int32_t&, uint8_t&, uint8_t&, uint8_t&, bool) {
  PortResult = PortNoDriver;
}
void NoSetModem(ComPort*, bool, bool) { PortResult = PortNoDriver; }
void NoGetModem(ComPort*, bool&, bool&) { PortResult = PortNoDriver; }
void NoGetChar(ComPort*, uint8_t&) { PortResult = PortNoDriver; }
void NoPeekChar(ComPort*, uint8_t&, uint16_t) { PortResult = PortNoDriver; }
void NoPutChar(ComPort*, uint8_t) { PortResult = PortNoDriver; }
void NoPortProc(ComPort*) { PortResult = PortNoDriver; }
bool NoPortTest(ComPort*) {
  PortResult = PortNoDriver;
  return false;
}
void NoPortSwitch(ComPort*, bool) { PortResult = PortNoDriver; }
void NoState(ComPort*, UartState&) { PortResult = PortNoDriver; }
uint8_t NoPortByte(ComPort*) {
  PortResult = PortNoDriver;
  return 0;
}
void NoFlowSet(ComPort*, bool, uint16_t, uint16_t, uint16_t) { PortResult = PortNoDriver; }
void NoFlowChars(ComPort*, uint8_t, uint8_t, bool) { PortResult = PortNoDriver; }
void NoBufferStatus(ComPort*, uint16_t&, uint16_t&, uint16_t&, uint16_t&) {
  PortResult = PortNoDriver;
}
void NoFlushBuffers(ComPort*, bool, bool) { PortResult = PortNoDriver; }
void NoSetAddress(uint8_t, uint16_t, uint8_t, uint8_t) { PortResult = PortNoDriver; }

platform::dos::ExitProcType savedExitProc = nullptr;
bool exitProcInstalled = false;

}  // namespace

void PortDriverDefaults() {
  PortDriver = PortDriverTable{
      .PortInit = NoInit,
      .PortInitKeep = NoInitKeep,
      .PortDone = NoDone,
      .PortSetLine = NoSetLine,
      .PortGetLine = NoGetLine,
      .PortSetModem = NoSetModem,
      .PortGetModem = NoGetModem,
      .PortGetChar = NoGetChar,
      .PortPeekChar = NoPeekChar,
      .PortPutChar = NoPutChar,
      .PortStartTransmit = NoPortProc,
      .PortCharReady = NoPortTest,
      .PortTransmitReady = NoPortTest,
      .PortSendBreak = NoPortProc,
      .PortActivate = NoPortSwitch,
      .PortDeactivate = NoPortSwitch,
      .PortSaveState = NoState,
      .PortRestoreState = NoState,
      // Not a default: a driver-less PortError still has to report the code it is given,
      // and an empty slot would be a call through nothing.
      .PortError = PortErrorStandard,
      .PortLineStatus = NoPortByte,
      .PortModemStatus = NoPortByte,
      .PortHWFlowSet = NoFlowSet,
      .PortHWFlowState = NoPortByte,
      .PortSWFlowSet = NoFlowSet,
      .PortSWFlowState = NoPortByte,
      .PortSWFlowChars = NoFlowChars,
      .PortBufferStatus = NoBufferStatus,
      .PortFlushBuffers = NoFlushBuffers,
      .PortSetAddress = NoSetAddress,
  };
}

// May be called again: the table goes back to the stubs each time, but the exit procedure is
// linked once. Linking it twice would save PortExitProc as its own predecessor and lose the
// earlier one.
void PortLayerStart() {
  PortDriverDefaults();
  if (!exitProcInstalled) {
    savedExitProc = platform::dos::ExitProc;
    platform::dos::ExitProc = PortExitProc;
    exitProcInstalled = true;
  }
}

void PortExitProc() {
  // The earlier exit procedure goes back before any port is closed, and the cleared flag lets a
  // later PortLayerStart link in again.
  platform::dos::ExitProc = savedExitProc;
  exitProcInstalled = false;
  for (int i = 1; i <= MaxPorts; ++i) {
    if (PortTable[i] == nullptr || PortTable[i]->CloseProc == nullptr) continue;
    // The close gets its own copy of the pointer: a driver that clears the table entry
    // while it closes must not lose the record it is about to free.
    ComPort* port = PortTable[i];
    // Closing goes through the record and not through PortDriver, so a port is closed by the
    // driver that opened it even if another has been bound since.
    port->CloseProc(port);
    // A close procedure that nulls its pointer has freed the record, so the entry must not keep
    // the old address.
    if (port == nullptr) PortTable[i] = nullptr;
  }
}

// Gives a new record neutral hooks, so an error just sets PortResult and waits are never aborted.
// The record must not be null, and its driver passes its own close procedure.
void PortSetDefaultHooks(ComPort* p, PortCloseProc closeProc) {
  p->CloseProc = closeProc;
  p->ErrorHook = PortNoErrorHook;
  p->ErrorHookData = 0;
  p->AbortHook = PortNeverAbort;
  p->ErrorMod = false;
}

void PortErrorStandard(ComPort* p, uint16_t code) {
  // Set before the hook runs, and also when there is no record, so an error without a port is
  // still reported.
  PortResult = code;
  if (p == nullptr) return;
  if (p->ErrorHook != nullptr && p->ErrorHook != PortNoErrorHook) {
    uint16_t c = code;
    p->ErrorHook(p->ErrorHookData, c);
  }
  // With ErrorMod on, the remainder takes the warning offset off: PortWarning + PortNoChar is left
  // as plain PortNoChar.
  if (p->ErrorMod) PortResult = static_cast<uint16_t>(PortResult % PortWarning);
}

void PortNoErrorHook(uint32_t, uint16_t&) {}
bool PortNeverAbort() { return false; }

// Slots called by name.
void PortInit(ComPort*& p, uint8_t comNum, int32_t baud, uint8_t parity, uint8_t dataBits,
              uint8_t stopBits, uint16_t inSize, uint16_t outSize, uint16_t options) {
  // The slot is called without a null test, here and in the wrappers below, so PortDriverDefaults
  // must have filled the table before the first call.
  PortDriver.PortInit(p, comNum, baud, parity, dataBits, stopBits, inSize, outSize, options);
}
void PortInitKeep(ComPort*& p, uint8_t comNum, uint16_t inSize, uint16_t outSize) {
  PortDriver.PortInitKeep(p, comNum, inSize, outSize);
}
void PortDone(ComPort*& p) { PortDriver.PortDone(p); }
void PortSetLine(ComPort* p, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits) {
  PortDriver.PortSetLine(p, baud, parity, dataBits, stopBits);
}
void PortGetLine(ComPort* p, int32_t& baud, uint8_t& parity, uint8_t& dataBits,
                 uint8_t& stopBits, bool fromHardware) {
  PortDriver.PortGetLine(p, baud, parity, dataBits, stopBits, fromHardware);
}
void PortSetModem(ComPort* p, bool dtr, bool rts) { PortDriver.PortSetModem(p, dtr, rts); }
void PortGetModem(ComPort* p, bool& dtr, bool& rts) { PortDriver.PortGetModem(p, dtr, rts); }
void PortGetChar(ComPort* p, uint8_t& c) { PortDriver.PortGetChar(p, c); }
void PortPeekChar(ComPort* p, uint8_t& c, uint16_t n) { PortDriver.PortPeekChar(p, c, n); }
void PortSendBreak(ComPort* p) { PortDriver.PortSendBreak(p); }
void PortActivate(ComPort* p, bool setVector) { PortDriver.PortActivate(p, setVector); }
void PortDeactivate(ComPort* p, bool restoreVector) {
  PortDriver.PortDeactivate(p, restoreVector);
}
void PortSaveState(ComPort* p, UartState& state) { PortDriver.PortSaveState(p, state); }
void PortRestoreState(ComPort* p, UartState& state) { PortDriver.PortRestoreState(p, state); }
void PortError(ComPort* p, uint16_t code) { PortDriver.PortError(p, code); }
uint8_t PortLineStatus(ComPort* p) { return PortDriver.PortLineStatus(p); }
void PortHWFlowSet(ComPort* p, bool enable, uint16_t bufferFull, uint16_t bufferResume,
                   uint16_t options) {
  PortDriver.PortHWFlowSet(p, enable, bufferFull, bufferResume, options);
}
uint8_t PortHWFlowState(ComPort* p) { return PortDriver.PortHWFlowState(p); }
void PortSWFlowSet(ComPort* p, bool enable, uint16_t bufferFull, uint16_t bufferResume,
                   uint16_t options) {
  PortDriver.PortSWFlowSet(p, enable, bufferFull, bufferResume, options);
}
uint8_t PortSWFlowState(ComPort* p) { return PortDriver.PortSWFlowState(p); }
void PortSWFlowChars(ComPort* p, uint8_t xonChar, uint8_t xoffChar, bool resume) {
  PortDriver.PortSWFlowChars(p, xonChar, xoffChar, resume);
}
void PortBufferStatus(ComPort* p, uint16_t& inFree, uint16_t& outFree, uint16_t& inUsed,
                      uint16_t& outUsed) {
  PortDriver.PortBufferStatus(p, inFree, outFree, inUsed, outUsed);
}
void PortFlushBuffers(ComPort* p, bool flushInput, bool flushOutput) {
  PortDriver.PortFlushBuffers(p, flushInput, flushOutput);
}
void PortSetAddress(uint8_t comNum, uint16_t baseAddr, uint8_t irq, uint8_t vector) {
  PortDriver.PortSetAddress(comNum, baseAddr, irq, vector);
}

// Port-independent operations.
void PortFlushInput(ComPort* p) { PortFlushBuffers(p, true, false); }
void PortFlushOutput(ComPort* p) { PortFlushBuffers(p, false, true); }

// Waits until the record's OutCount reaches zero, the ticks run out or the abort hook says stop.
// The loop also ends if PortResult is set to another error during the wait, and that code is then
// left as it is.
void PortDrainOutput(ComPort* p, int32_t ticks) {
  PortResult = PortOk;
  if (p == nullptr) return;
  TickTimer t;
  PortStartTimer(t, ticks);
  platform::Machine& m = platform::machine();
  // Only the host taking bytes empties the queue: the wait is an idle call, which blocks
  // until the line has room or the next tick instead of spinning on a stalled caller.
  while (PortResult == PortOk && p->OutCount != 0 && !PortTimedOut(p, t)) m.Idle();
  // PortTimedOut only sets the bare code. Here it is raised to a warning and sent through
  // PortError, so the port's hook learns of the timeout or abort.
  const uint16_t code = static_cast<uint16_t>(PortResult % PortWarning);
  if (code == PortTimeout || code == PortAborted)
    PortError(p, static_cast<uint16_t>(code + PortWarning));
}

void PortEnableHWFlow(ComPort* p, uint16_t bufferFull, uint16_t bufferResume, uint16_t options) {
  PortHWFlowSet(p, true, bufferFull, bufferResume, options);
}

// The driver call sets both lines at once, so RTS is taken from the record to keep it unchanged.
// With a null port it counts as off and the driver gets the null.
void PortSetDTR(ComPort* p, bool on) {
  const bool rts = p != nullptr && (p->ModemControl & 0x02) != 0;
  PortSetModem(p, on, rts);
}

void PortSetRTS(ComPort* p, bool on) {
  const bool dtr = p != nullptr && (p->ModemControl & 0x01) != 0;
  PortSetModem(p, dtr, on);
}

// Bit 0x40 of the line status means that the holding and the shift register are both empty, so the
// last bit has left.
bool PortTransmitterEmpty(ComPort* p) { return (PortLineStatus(p) & 0x40) != 0; }

// Adds options and never removes any; protected bits in the argument are dropped without an error.
void PortSetOptions(ComPort* p, uint16_t bits) {
  if (p == nullptr) return;
  p->Options = static_cast<uint16_t>(p->Options | (bits & ~ProtectedOptions));
}

void PortClearOptions(ComPort* p, uint16_t bits) {
  if (p == nullptr) return;
  // The protected bits are taken out of the mask before it is inverted, so they stay set in the
  // record even when asked to be cleared.
  p->Options = static_cast<uint16_t>(p->Options & ~(bits & ~ProtectedOptions));
}

// All the bits asked for have to be set, not just one. Asking for none is true for an open port,
// and a null port always gives false.
bool PortHasOptions(ComPort* p, uint16_t bits) {
  return p != nullptr && (p->Options & bits) == bits;
}

// The timer is tested before the abort hook, so a timeout wins when both apply. When neither does,
// PortResult is left alone, which lets PortDrainOutput use it as its loop condition.
bool PortTimedOut(ComPort* p, const TickTimer& timer) {
  if (PortTimerExpired(timer)) {
    PortResult = PortTimeout;
    return true;
  }
  if (p != nullptr && p->AbortHook != nullptr && p->AbortHook()) {
    PortResult = PortAborted;
    return true;
  }
  return false;
}

void PortStartTimer(TickTimer& t, int32_t ticks) {
  if (ticks > TicksPerDay) ticks = TicksPerDay;
  t.StartTick = platform::machine().BiosTicks();
  // Not wrapped at midnight: EndTick may lie beyond the last tick of the day, and PortTimerExpired
  // counts on that.
  t.EndTick = t.StartTick + ticks;
}

bool PortTimerExpired(const TickTimer& t) {
  const int32_t now = platform::machine().BiosTicks();
  // The end tick itself still belongs to the wait: a timer of 1 tick started at 100 ends at 101
  // and expires at 102, so it never runs shorter than asked.
  if (now > t.EndTick) return true;
  // A count below the start means the BIOS counter has restarted, so a day is added. Started 5
  // ticks before midnight for 10 ticks, EndTick is TicksPerDay + 5; a count of 5 is still in time
  // and 6 has expired.
  if (now < t.StartTick) return now + TicksPerDay > t.EndTick;  // midnight has passed
  return false;
}

// Returns at once for zero or less. A delay of 8 ticks started at 100 returns when the count
// reaches 109.
void PortDelayTicks(int32_t ticks) {
  if (ticks <= 0) return;
  TickTimer t;
  PortStartTimer(t, ticks);
  platform::Machine& m = platform::machine();
  while (!PortTimerExpired(t)) {
    // The machine is serviced on every turn, so the emulated hardware keeps running during the
    // delay.
    m.ServicePoint();
    m.ShortWait();
  }
}

// When set, it is asked before each MemAlloc, and false makes that allocation fail without
// touching the heap. Null lets every size through.
bool (*MemAllocFilter)(uint32_t size) = nullptr;

bool MemAlloc(void*& p, uint32_t size) {
  // The program's heap in its DOS memory block: what the kit allocates is swapped with it.
  p = nullptr;
  if (MemAllocFilter != nullptr && !MemAllocFilter(size)) return false;
  p = platform::dos::HeapAllocate(size);
  return p != nullptr;
}

// Clears the pointer it is given, so a second call with the same variable does nothing. Other
// copies keep the old address, which is why FossilDone nulls its caller's pointer itself.
void MemFree(void*& p, uint32_t) {
  if (p == nullptr) return;
  platform::dos::HeapFree(p);
  p = nullptr;
}

int32_t MemBlocksInUse() { return platform::dos::HeapBlocksInUse(); }

// Both ends are included, and a low above high matches no value.
bool InRange(uint32_t value, uint32_t low, uint32_t high) { return low <= value && value <= high; }

uint16_t GetPortResult() { return PortResult; }
void SetPortResult(uint16_t code) { PortResult = code; }

Str255 HexWord(uint16_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  Str255 s(4, '0');
  // Fills from the right, one hex digit per step: 0x03F8 puts 8, F, 3 and 0 into places 3 down to
  // 0 and gives 03F8, always with four digits.
  for (int i = 3; i >= 0; --i) {
    s[static_cast<size_t>(i)] = kDigits[value & 0x0F];
    value = static_cast<uint16_t>(value >> 4);
  }
  return s;
}

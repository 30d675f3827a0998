// The port record, the shared driver table and the port-independent operations.
// Every port operation goes through PortDriver, one table of procedure slots that all
// ports share; a driver binding fills it, the layer's defaults report 8905.
#pragma once
#include <array>
#include <cstdint>

#include "base/str255.h"
#include "base/tick_timer.h"
#include "platform/machine/machine.h"

// The UART's registers and interrupt vector as found at open: a 12-byte image.
using UartState = std::array<uint8_t, 12>;
namespace UartStateByte {
constexpr int Ier = 1;        // interrupt-enable register
constexpr int Mcr = 2;        // modem control register
constexpr int Lcr = 3;        // line control register
constexpr int DivisorLow = 4; // divisor latch low
constexpr int DivisorHigh = 5;
constexpr int Iir = 6;        // interrupt identification (FIFO state, 16550A only)
constexpr int Vector = 8;     // bytes 8..11: the interrupt vector, offset then segment
}  // namespace UartStateByte
// Bytes 8..11 of a UartState as one little-endian 32-bit value.
uint32_t UartStateVector(const UartState& s);
void SetUartStateVector(UartState& s, uint32_t vector);

struct ComPort;
using PortCloseProc = void (*)(ComPort*& p);
using PortErrorHookProc = void (*)(uint32_t data, uint16_t& code);
using PortAbortHookProc = bool (*)();

// One open line. Fields in record order with their record widths; the ring and buffer
// pointers, which the record keeps as far pointers, are native pointers here.
struct ComPort {
  uint16_t BaseAddr = 0;
  uint16_t Options = 0;
  uint16_t InSize = 0;
  uint16_t InCount = 0;
  uint16_t OutSize = 0;
  uint16_t OutCount = 0;
  uint16_t InOverflows = 0;
  uint16_t SWFlowFull = 0;
  uint16_t SWFlowResume = 0;
  uint16_t HWFlowFull = 0;
  uint16_t HWFlowResume = 0;
  int32_t Baud = 0;
  uint8_t* InBuf = nullptr;
  uint8_t* InHead = nullptr;
  uint8_t* InTail = nullptr;
  uint8_t* InEnd = nullptr;
  uint8_t* OutBuf = nullptr;
  uint8_t* OutHead = nullptr;
  uint8_t* OutTail = nullptr;
  uint8_t* OutEnd = nullptr;
  uint8_t* AuxBuf = nullptr;
  uint32_t Unused1 = 0;
  uint32_t Unused2 = 0;
  uint8_t Unused3[4] = {};
  uint8_t ComNum = 0;
  uint8_t Vector = 0;
  uint8_t Irq = 0;
  uint8_t IerShadow = 0;
  uint8_t TableIndex = 0;
  uint8_t IsrSlot = 0;
  uint8_t ModemStatus = 0;
  uint8_t ModemControl = 0;
  uint8_t LineStatus = 0;
  uint8_t LineControl = 0;
  uint8_t SWFlowOptions = 0;
  bool XoffReceived = false;
  bool XoffSent = false;
  uint8_t XonChar = 0x11;
  uint8_t XoffChar = 0x13;
  bool BreakReceived = false;
  bool TxIdle = false;
  bool BufferedOutput = false;
  bool TxIntOn = false;
  bool Peekable = false;
  bool AuxBufAllocated = false;
  bool NoScratch = false;
  uint8_t Parity = 0;
  uint8_t DataBits = 8;
  uint8_t StopBits = 1;
  uint8_t LastRxChar = 0;
  uint8_t TxBlocked = 0;
  uint8_t HWFlowTxLevel = 0;
  uint8_t HWFlowTxMask = 0;
  uint8_t HWFlowRxLevel = 0;
  uint8_t HWFlowRxMask = 0;
  bool HWFlowRxDropped = false;
  uint8_t Unused4 = 0;
  bool ErrorMod = false;
  uint8_t Unused5 = 0;
  PortCloseProc CloseProc = nullptr;
  PortErrorHookProc ErrorHook = nullptr;
  uint32_t ErrorHookData = 0;
  PortAbortHookProc AbortHook = nullptr;
  UartState SavedState{};
};
static_assert(sizeof(bool) == 1, "flag fields are one byte wide");

// Option bits.
constexpr uint16_t OptRestoreUart = 0x0010;
constexpr uint16_t OptDropOnClose = 0x0020;
constexpr uint16_t OptRaiseDtrRts = 0x0040;
constexpr uint16_t OptSlaveIrq = 0x1000;
constexpr uint16_t OptFossilWaitSend = 0x2000;
constexpr uint16_t OptFossilRingSlack = 0x8000;

// Module settings, the same for every port.
constexpr uint16_t DefaultPortOptions = 0x0077;
constexpr uint16_t FossilExtraOptions = 0xA000;
constexpr uint16_t ProtectedOptions = 0x1000;
constexpr uint8_t DefaultXonChar = 0x11;
constexpr uint8_t DefaultXoffChar = 0x13;
constexpr int MaxPorts = 36;

// PortResult codes; a warning passed through PortError has PortWarning added.
constexpr uint16_t PortOk = 0;
constexpr uint16_t PortOutOfMemory = 8;
constexpr uint16_t PortNoFreeEntry = 2900;
constexpr uint16_t PortOverrun = 2901;
constexpr uint16_t PortParityError = 2902;
constexpr uint16_t PortFramingError = 2903;
constexpr uint16_t PortBufferFull = 2921;
constexpr uint16_t PortNoChar = 2922;
constexpr uint16_t PortTimeout = 2923;
constexpr uint16_t PortAborted = 2926;
constexpr uint16_t PortNoFossil = 2950;
constexpr uint16_t PortFossilLineRefused = 8900;
constexpr uint16_t PortBadSize = 8901;
constexpr uint16_t PortBadBaud = 8903;
constexpr uint16_t PortBadArgument = 8904;
constexpr uint16_t PortNoDriver = 8905;
constexpr uint16_t PortNoUart = 8906;
constexpr uint16_t PortBadParity = 8907;
constexpr uint16_t PortNotSupported = 8911;
constexpr uint16_t PortWarning = 10000;

// Result of the last port operation (0 = success).
extern uint16_t PortResult;

// The shared driver table: 29 slots in their fixed order.
struct PortDriverTable {
  void (*PortInit)(ComPort*& p, uint8_t comNum, int32_t baud, uint8_t parity, uint8_t dataBits,
                   uint8_t stopBits, uint16_t inSize, uint16_t outSize, uint16_t options);  // 0
  void (*PortInitKeep)(ComPort*& p, uint8_t comNum, uint16_t inSize, uint16_t outSize);   // 1
  void (*PortDone)(ComPort*& p);                                                          // 2
  void (*PortSetLine)(ComPort* p, int32_t baud, uint8_t parity, uint8_t dataBits,
                      uint8_t stopBits);                                                  // 3
  void (*PortGetLine)(ComPort* p, int32_t& baud, uint8_t& parity, uint8_t& dataBits,
                      uint8_t& stopBits, bool fromHardware);                              // 4
  void (*PortSetModem)(ComPort* p, bool dtr, bool rts);                                   // 5
  void (*PortGetModem)(ComPort* p, bool& dtr, bool& rts);                                 // 6
  void (*PortGetChar)(ComPort* p, uint8_t& c);                                            // 7
  void (*PortPeekChar)(ComPort* p, uint8_t& c, uint16_t n);                               // 8
  void (*PortPutChar)(ComPort* p, uint8_t c);                                             // 9
  void (*PortStartTransmit)(ComPort* p);                                                  // 10
  bool (*PortCharReady)(ComPort* p);                                                      // 11
  bool (*PortTransmitReady)(ComPort* p);                                                  // 12
  void (*PortSendBreak)(ComPort* p);                                                      // 13
  void (*PortActivate)(ComPort* p, bool setVector);                                       // 14
  void (*PortDeactivate)(ComPort* p, bool restoreVector);                                 // 15
  void (*PortSaveState)(ComPort* p, UartState& state);                                    // 16
  void (*PortRestoreState)(ComPort* p, UartState& state);                                 // 17
  void (*PortError)(ComPort* p, uint16_t code);                                           // 18
  uint8_t (*PortLineStatus)(ComPort* p);                                                  // 19
  uint8_t (*PortModemStatus)(ComPort* p);                                                 // 20
  void (*PortHWFlowSet)(ComPort* p, bool enable, uint16_t bufferFull, uint16_t bufferResume,
                        uint16_t options);                                                // 21
  uint8_t (*PortHWFlowState)(ComPort* p);                                                 // 22
  void (*PortSWFlowSet)(ComPort* p, bool enable, uint16_t bufferFull, uint16_t bufferResume,
                        uint16_t options);                                                // 23
  uint8_t (*PortSWFlowState)(ComPort* p);                                                 // 24
  void (*PortSWFlowChars)(ComPort* p, uint8_t xonChar, uint8_t xoffChar, bool resume);    // 25
  void (*PortBufferStatus)(ComPort* p, uint16_t& inFree, uint16_t& outFree, uint16_t& inUsed,
                           uint16_t& outUsed);                                            // 26
  void (*PortFlushBuffers)(ComPort* p, bool flushInput, bool flushOutput);                // 27
  void (*PortSetAddress)(uint8_t comNum, uint16_t baseAddr, uint8_t irq, uint8_t vector); // 28
};
constexpr int PortDriverSlots = 29;
static_assert(sizeof(PortDriverTable) == PortDriverSlots * sizeof(void (*)()),
              "the driver table has 29 slots");

extern PortDriverTable PortDriver;

// Fills every slot with the layer's defaults (each sets PortResult := 8905 and returns
// false, 0 or nothing); slot 18 gets the layer's PortErrorStandard.
void PortDriverDefaults();
// The layer's start: driver defaults, and its exit procedure at the head of the chain.
void PortLayerStart();
// The layer's exit procedure: closes every port still in PortTable by its CloseProc,
// then passes control on to the handler installed before it.
void PortExitProc();

// The layer's PortError: PortResult := code, the port's error hook, ErrorMod.
void PortErrorStandard(ComPort* p, uint16_t code);
// The built-in hooks a driver's open installs.
void PortNoErrorHook(uint32_t data, uint16_t& code);
bool PortNeverAbort();
// The part of a new port record both drivers fill alike at open: the driver's close
// procedure and the default hooks (no error hook, never abort, no error modulo).
void PortSetDefaultHooks(ComPort* p, PortCloseProc closeProc);

// Open ports by table entry 1..36 (entry 0 unused); nil when free.
extern std::array<ComPort*, MaxPorts + 1> PortTable;

// Every slot as a call of its own name through the table.
void PortInit(ComPort*& p, uint8_t comNum, int32_t baud, uint8_t parity, uint8_t dataBits,
              uint8_t stopBits, uint16_t inSize, uint16_t outSize, uint16_t options);
void PortInitKeep(ComPort*& p, uint8_t comNum, uint16_t inSize, uint16_t outSize);
void PortDone(ComPort*& p);
void PortSetLine(ComPort* p, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits);
void PortGetLine(ComPort* p, int32_t& baud, uint8_t& parity, uint8_t& dataBits,
                 uint8_t& stopBits, bool fromHardware);
void PortSetModem(ComPort* p, bool dtr, bool rts);
void PortGetModem(ComPort* p, bool& dtr, bool& rts);
void PortGetChar(ComPort* p, uint8_t& c);
void PortPeekChar(ComPort* p, uint8_t& c, uint16_t n);
inline void PortPutChar(ComPort* p, uint8_t c) { PortDriver.PortPutChar(p, c); }
inline void PortStartTransmit(ComPort* p) { PortDriver.PortStartTransmit(p); }
inline bool PortCharReady(ComPort* p) { return PortDriver.PortCharReady(p); }
inline bool PortTransmitReady(ComPort* p) { return PortDriver.PortTransmitReady(p); }
void PortSendBreak(ComPort* p);
void PortActivate(ComPort* p, bool setVector);
void PortDeactivate(ComPort* p, bool restoreVector);
void PortSaveState(ComPort* p, UartState& state);
void PortRestoreState(ComPort* p, UartState& state);
void PortError(ComPort* p, uint16_t code);
uint8_t PortLineStatus(ComPort* p);
inline uint8_t PortModemStatus(ComPort* p) { return PortDriver.PortModemStatus(p); }
void PortHWFlowSet(ComPort* p, bool enable, uint16_t bufferFull, uint16_t bufferResume,
                   uint16_t options);
uint8_t PortHWFlowState(ComPort* p);
void PortSWFlowSet(ComPort* p, bool enable, uint16_t bufferFull, uint16_t bufferResume,
                   uint16_t options);
uint8_t PortSWFlowState(ComPort* p);
void PortSWFlowChars(ComPort* p, uint8_t xonChar, uint8_t xoffChar, bool resume);
void PortBufferStatus(ComPort* p, uint16_t& inFree, uint16_t& outFree, uint16_t& inUsed,
                      uint16_t& outUsed);
void PortFlushBuffers(ComPort* p, bool flushInput, bool flushOutput);
void PortSetAddress(uint8_t comNum, uint16_t baseAddr, uint8_t irq, uint8_t vector);

// Port-independent operations built on the slots and the record. A nil port is taken
// as a closed line: nothing in the record is read or changed.
void PortFlushInput(ComPort* p);
void PortFlushOutput(ComPort* p);
void PortDrainOutput(ComPort* p, int32_t ticks);
void PortEnableHWFlow(ComPort* p, uint16_t bufferFull, uint16_t bufferResume, uint16_t options);
void PortSetDTR(ComPort* p, bool on);
void PortSetRTS(ComPort* p, bool on);
// The driver's modem status into the record, then the record's copy masked; both steps
// with interrupts disabled. Returns the status before the mask.
inline uint8_t PortModemStatusMasked(ComPort* p, uint8_t mask) {
  if (p == nullptr) return PortModemStatus(p);
  uint8_t status;
  {
    platform::InterruptGuard cli;
    p->ModemStatus = PortModemStatus(p);
    status = p->ModemStatus;
  }
  {
    platform::InterruptGuard cli;
    p->ModemStatus = static_cast<uint8_t>(p->ModemStatus & mask);
  }
  return status;
}
inline bool PortCarrier(ComPort* p) { return (PortModemStatusMasked(p, 0xFF) & 0x80) != 0; }
bool PortTransmitterEmpty(ComPort* p);
void PortSetOptions(ComPort* p, uint16_t bits);
void PortClearOptions(ComPort* p, uint16_t bits);
bool PortHasOptions(ComPort* p, uint16_t bits);
// End test of the layer's timed waits: 2923 when the timer ran out, 2926 when the
// port's abort hook asks to stop.
bool PortTimedOut(ComPort* p, const TickTimer& timer);

// Tick countdowns of the layer. The kit's timer calls live in the library above this
// one, so the layer keeps its own copy of the same midnight-safe arithmetic.
void PortStartTimer(TickTimer& t, int32_t ticks);
bool PortTimerExpired(const TickTimer& t);
// Busy wait of that many ticks (service points keep the lines moving).
void PortDelayTicks(int32_t ticks);

// Utility operations of the layer.
bool MemAlloc(void*& p, uint32_t size);  // false and nil when the heap cannot supply it
void MemFree(void*& p, uint32_t size);   // frees a non-nil block, sets p to nil
// Blocks handed out by MemAlloc and not freed yet.
int32_t MemBlocksInUse();
// Stands for the heap's answer when set: false makes MemAlloc fail as an exhausted
// heap would (tests of the out-of-memory paths).
extern bool (*MemAllocFilter)(uint32_t size);
bool InRange(uint32_t value, uint32_t low, uint32_t high);
uint16_t GetPortResult();
void SetPortResult(uint16_t code);
Str255 HexWord(uint16_t value);  // four upper-case hexadecimal digits

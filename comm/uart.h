// The UART driver: binds the shared driver table to procedures that program an
// 8250/16450/16550/16550A directly, with its interrupt handler behind the 8259 pair,
// and the chip operations the door calls before it opens a port.
#pragma once
#include <array>
#include <cstdint>

#include "comm/port.h"

// Per-port-number tables, COM1..COM8 (index 0..7); PortSetAddress and the COM3/COM4
// choice at open change them.
constexpr int UartPorts = 8;
extern std::array<uint16_t, UartPorts> UartBase;
extern std::array<uint8_t, UartPorts> UartIrq;
extern std::array<uint8_t, UartPorts> UartVector;

// COM3/COM4 address style used at open: 0 Micro Channel values, 1 AT values, 2 Micro
// Channel values when IsMicroChannel says so (else AT), 3 the tables as they stand.
extern uint8_t Com34Mode;
constexpr uint8_t DefaultCom34Mode = 2;

// Chip types found by DetectUart.
constexpr uint8_t UartTypeNone = 0;
constexpr uint8_t UartType8250B = 1;   // no scratch register
constexpr uint8_t UartType16450 = 2;   // "8250A/16450"
constexpr uint8_t UartType16550 = 3;   // FIFO present but not usable
constexpr uint8_t UartType16550A = 4;

// Register offsets from the base address.
namespace UartReg {
constexpr uint16_t Rbr = 0, Thr = 0, Dll = 0;
constexpr uint16_t Ier = 1, Dlm = 1;
constexpr uint16_t Iir = 2, Fcr = 2;
constexpr uint16_t Lcr = 3, Mcr = 4, Lsr = 5, Msr = 6, Scr = 7;
}  // namespace UartReg

// 8259 pair command and mask ports.
constexpr uint16_t PicMasterCommand = 0x20, PicMasterMask = 0x21;
constexpr uint16_t PicSlaveCommand = 0xA0, PicSlaveMask = 0xA1;

// The receive, line and modem interrupts without the transmit one.
constexpr uint8_t UartIerNoTransmit = 0x0D;
constexpr uint8_t UartIerAll = 0x0F;

// Interrupt entry points, numbered 1..8; entry point k serves the port in port-table
// entry k.
constexpr int UartEntryPoints = 8;

// Binds the UART driver's procedures into all 29 slots of PortDriver.
void PortUseUart();

// Chip operations.
uint8_t DetectUart(uint16_t base, bool checkPresence);
bool UartFifoEnabled(uint16_t base);
void UartFifoControl(uint16_t base, bool enable, uint8_t trigger);
bool IsMicroChannel();
// The BIOS model byte at F000:FFFE. The emulated PC has an AT-class BIOS (0xFC); a
// word placed at that address by the platform or a test takes its place.
uint8_t BiosModelByte();

// The interrupt handler body for one port: what entry point k runs for PortTable[k].
void UartInterrupt(ComPort* p);
// Far address of entry point k (1..8), registered on first use.
uint32_t UartEntryPointAddress(int k);
bool UartEntryPointInUse(int k);

// The driver's close (the CloseProc of its ports).
void UartDone(ComPort*& p);

// Puts the module tables, Com34Mode and the entry-point flags back to their start
// values (a fresh program start; tests).
void UartDriverReset();

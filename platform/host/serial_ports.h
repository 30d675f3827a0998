// The emulated PC's COM ports: a UART chip per configured port at the port's standard
// address and IRQ (or the base= and irq= of its setting), on the I/O bus, with its
// interrupt output wired to the 8259 pair and its line side on the host line that
// ZEPHYR_COM1..ZEPHYR_COM8 name. The same host lines serve the resident FOSSIL service.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "platform/chips/serial_line.h"
#include "platform/chips/uart16550.h"
#include "platform/host/line/line_config.h"

namespace platform {

constexpr int kSerialPorts = 8;

// Standard base address and IRQ of COM<number> (1..8).
uint16_t SerialPortBase(int number);
uint8_t SerialPortIrq(int number);

// Reads ZEPHYR_COM1..ZEPHYR_COM8, opens their host lines and puts a chip on the bus for
// each one that is not `none`. On a malformed setting or a line that cannot be opened it
// writes one line naming the setting and the fault to standard error, undoes what it
// started and returns false; the program then ends with exit code 255 before anything
// else has started.
//
// A `listen` line is not opened here: it listens and waits for its caller when the door
// opens the port (the first access to the chip's registers, or the FOSSIL's initialise
// for it), with the local screen saying so. A `pty` line is made here and, at the door's
// open, waits the same way until a terminal program has opened its slave. A line that
// cannot listen then ends the program with exit code 255.
bool StartSerialPorts();
// The same with settings already read ([1..8]).
bool StartSerialPortsWith(const std::array<LineConfig, kSerialPorts + 1>& lines);

// The setting of COM<number>'s line as text ("none" when it has no host line).
std::string SerialPortSetting(int number);
// What COM<number>'s line is connected to ("caller 127.0.0.1:40312"; "" when nothing).
std::string SerialPortPeer(int number);
// What the sysop can do when the door could not open COM<number> through the FOSSIL or
// the UART driver at chip address `base` ("COM1 has no host line: set ZEPHYR_COM1 ...");
// "" when there is nothing to suggest.
std::string SerialPortOpenHint(int number, bool fossil, uint16_t base);

// Puts a chip for COM<number> on the bus, attached to `line` (not owned; nullptr: a
// chip with no cable). base 0 and irq 0 mean the port's standard ones. Replaces a chip
// already there for that number. Returns the chip (owned by this module).
Uart16550* AddSerialPort(int number, SerialLine* line, UartType type = UartType::k16550A,
                         uint16_t base = 0, uint8_t irq = 0);
// The chip of COM<number>, or nullptr.
Uart16550* SerialPortChip(int number);
// Takes every chip off the bus and closes the host lines this module opened.
void StopSerialPorts();
// A configured line carries standard input and output (the local console must not).
bool SerialPortsUseStdio();
// Moves everything the chips and lines still hold out to the host.
void FlushSerialPorts();
// Program end: FlushSerialPorts, then every line let go as the host had it (tty modes and
// inherited descriptors' flags restored, the door's own sockets closed).
void EndSerialPorts();

}  // namespace platform

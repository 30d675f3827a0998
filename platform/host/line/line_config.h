// The host line of one emulated COM port, as set by ZEPHYR_COM1..ZEPHYR_COM8:
//   none | listen:[HOST:]PORT | connect:HOST:PORT | fd:N | stdio | pty | tty:PATH
// followed by options after commas: telnet, passive, pace or pace=BAUD,
// uart=8250|16450|16550|16550A, base=0xNNN, irq=N. `telnet` speaks the protocol and offers
// BINARY, SGA and ECHO at once; `passive` speaks it without offering anything (the BBS
// negotiates); `pace` sends at the line's speed. Kinds, option names and chip names are
// case-insensitive; hosts and paths are kept as written. An IPv6 host is written in
// brackets: listen:[::1]:2323.
//
// Values: listen PORT 0..65535 (0 = any free port); connect PORT 1..65535; fd N 0 or
// more; pace BAUD 10..115200; base 0x008..0xFFF8, a multiple of 8, hex with or without 0x;
// irq 2..15.
// Giving the same option twice, options on `none`, and anything else are errors.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

enum class LineKind : uint8_t { None, Listen, Connect, Fd, Stdio, Pty, Tty };

// Chip the emulated port is built with.
enum class LineUartType : uint8_t { Uart8250, Uart16450, Uart16550, Uart16550A };

struct LineConfig {
  LineKind kind = LineKind::None;
  std::string host;          // listen (empty = loopback), connect
  uint16_t port = 0;         // listen, connect
  int fd = -1;               // fd
  std::string path;          // tty
  bool telnet = false;
  bool passive = false;      // telnet without the offers (set together with telnet)
  bool pace = false;         // send at a modem's pace
  uint32_t paceBaud = 0;     // with pace: that rate, or 0 for the UART's programmed speed
  LineUartType uart = LineUartType::Uart16550A;
  uint16_t base = 0;         // 0 = the port's standard address
  uint8_t irq = 0;           // 0 = the port's standard IRQ

  bool operator==(const LineConfig&) const = default;
};

// Parses one setting. On failure returns false, leaves `config` unchanged and puts a
// message naming the fault in `error`. An empty value is `none`.
bool ParseLineConfig(std::string_view text, LineConfig& config, std::string& error);

// The setting's text form; parsing it gives the same config back.
std::string FormatLineConfig(const LineConfig& config);

// Reads ZEPHYR_COM<n> (n 1..8; unset = none). A failure's message starts with
// ZEPHYR_COM<n>="<value>": (control bytes of the value shown as \xNN).
bool ReadLineConfig(int n, LineConfig& config, std::string& error);
// The same for a value already read.
bool ReadLineConfig(int n, std::string_view value, LineConfig& config, std::string& error);

// Name of a chip as written in the setting ("8250" .. "16550A").
const char* LineUartName(LineUartType type);

}  // namespace platform

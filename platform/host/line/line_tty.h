// Tty lines: a serial device (or an inherited terminal descriptor) in raw mode with its
// real modem lines. The speed and format the BBS left show as the divisor latch and
// LCR; SetLineSettings applies new ones. DCD, DSR, CTS and RI come from TIOCMGET; a
// decided hang-up drops the real DTR and raises it again once the chip has.
//
// Raw mode keeps the character size, parity, stop bits and CRTSCTS as found, sets
// CLOCAL (carrier is read through the modem lines, so a carrier loss never kills the
// descriptor) and clears HUPCL (closing the device does not hang up). A device without
// modem lines (a pseudo-terminal) counts as always up; a hang-up then ends the line.
#pragma once
#include <termios.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/host/line/line_host.h"

namespace platform {

// Opens tty:PATH (owned: closed at destruction with its terminal modes put back).
std::unique_ptr<HostLine> OpenTtyLine(const LineConfig& config, std::string& error);

// A tty line on an open terminal descriptor; nullptr and `error` if it is not one.
std::unique_ptr<HostLine> MakeTtyLine(int fd, bool owned, const LineConfig& config,
                                      std::string description, std::string& error);

// Speed and format of a termios as the divisor latch (115200 / baud) and LCR bits.
// A speed of 0 or above 115200 keeps `divisor` as given.
void TermiosToLineSettings(const termios& t, uint16_t& divisor, uint8_t& lcr);
// Applies a divisor (the nearest standard speed) and the LCR's format bits to a termios.
void LineSettingsToTermios(uint16_t divisor, uint8_t lcr, termios& t);

// How long the real DTR stays low after a hang-up, at the least.
constexpr int64_t kTtyDtrHoldNs = 100'000'000;

}  // namespace platform

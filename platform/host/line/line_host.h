// A host line: the real connection behind one emulated serial port (socket, tty, pty,
// stdio). It is the SerialLine the UART model talks to and the HostBridge the machine
// polls. OpenHostLine builds one from a parsed ZEPHYR_COMn setting; the caller adds it
// to machine() and removes it before destroying it.
//
// Destroying a line pushes out what is still queued (giving up once the host has taken
// nothing for a few seconds) and completes a hang-up already decided; it never hangs up
// by itself. Descriptors it opened are closed; inherited ones (fd:N, stdio) are left
// open with their flags and terminal modes as they were.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/chips/serial_line.h"
#include "platform/host/line/line_config.h"
#include "platform/machine/machine.h"

namespace platform {

// System calls a line has made to move data (write calls include failed attempts).
struct LineStats {
  uint64_t readCalls = 0, writeCalls = 0;
  uint64_t bytesRead = 0, bytesWritten = 0;  // on the wire, telnet bytes included
  uint64_t bytesDiscarded = 0;               // sent by the door while the line was down
};

class HostLine : public SerialLine, public HostBridge {
 public:
  // Standard input and output carry the line: the local console must use /dev/tty or
  // run headless, and nothing else may write to standard output.
  virtual bool UsesStdio() const = 0;
  // What the line is connected to, for the local screen ("caller 127.0.0.1:40312").
  virtual std::string Describe() const = 0;
  // Replaces the monotonic clock (nanoseconds) that times DTR drops.
  virtual void SetTimeSource(std::function<int64_t()> monotonicNs) = 0;
  // The emulated PC's clock: a DTR drop also counts as a hang-up once it has lasted the
  // detect time there, so a door whose clock runs fast still hangs up with its short drop.
  virtual void SetEmulatedTimeSource(std::function<int64_t()> emulatedNs) = 0;
  virtual LineStats Stats() const = 0;
  // Sends at a modem's pace from now on: `baud` bits per second, or the speed of the line
  // settings (the divisor latch and LCR) when 0.
  virtual void Pace(uint32_t baud) = 0;
  // Pushes out everything queued, waiting for the host; gives up when it has taken
  // nothing for `stallMs`. True when nothing is left queued.
  virtual bool Drain(int stallMs) = 0;
};

// Opens the line a setting names. Returns nullptr with a message in `error` when it
// cannot be opened (bad descriptor, no such device ...), and nullptr with an empty `error`
// for `none`. A `connect` that fails is not an error: the line is returned down (no
// carrier) and `error` tells why. A `listen` line is not opened here: it waits for its
// caller when the door opens the port, and its CallerListener (line_socket.h) makes it.
std::unique_ptr<HostLine> OpenHostLine(const LineConfig& config, std::string& error);
// A line just made for `config` given what the setting asks of every kind of line (the
// pace); every line made from a setting passes here once.
std::unique_ptr<HostLine> WithLineOptions(std::unique_ptr<HostLine> line, const LineConfig& config);

}  // namespace platform

// A scripted host line for the UART driver's tests: the caller's bytes queued by the
// test, everything the chip sends kept in order, a room limit and modem inputs the test
// sets, and every change of the chip's modem outputs logged with the BIOS tick.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/chips/serial_line.h"

namespace testsupport {

class ScriptedLine : public platform::SerialLine {
 public:
  struct ModemChange {
    char line;    // 'D' DTR, 'R' RTS
    bool on;
    int32_t tick;  // BIOS tick count when it changed
  };

  void Feed(const std::string& bytes) { input.insert(input.end(), bytes.begin(), bytes.end()); }
  void Feed(const std::vector<uint8_t>& bytes) { input.insert(input.end(), bytes.begin(), bytes.end()); }
  std::string SentText() const { return std::string(sent.begin(), sent.end()); }

  size_t Pending() const override { return input.size(); }
  size_t Receive(uint8_t* out, size_t max) override;
  size_t Room() const override { return room; }
  void Send(const uint8_t* data, size_t count) override;
  bool Drained() const override { return true; }
  bool Dcd() const override { return dcd; }
  bool Dsr() const override { return dsr; }
  bool Cts() const override { return cts; }
  bool Ri() const override { return ri; }
  void SetDtr(bool on) override;
  void SetRts(bool on) override;
  void GetLineSettings(uint16_t& d, uint8_t& l) const override {
    d = divisor;
    l = lcr;
  }
  void SetLineSettings(uint16_t d, uint8_t l) override {
    divisor = d;
    lcr = l;
  }

  std::deque<uint8_t> input;     // caller → door, not yet taken by the chip
  std::vector<uint8_t> sent;     // door → caller
  size_t room = 1 << 16;         // what Room() reports; 0 holds the chip's transmitter
  size_t receiveLimit = SIZE_MAX;  // most bytes handed over per Receive call
  bool dcd = true, dsr = true, cts = true, ri = false;
  bool dtr = true, rts = true;  // as a chip attached to the line leaves them
  std::vector<ModemChange> modemLog;
  uint16_t divisor = 3;  // 38400
  uint8_t lcr = 0x03;    // 8N1
};

}  // namespace testsupport

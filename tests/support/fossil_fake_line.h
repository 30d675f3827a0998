// A scripted host line for serial device tests: input queued by the test, output kept
// in order, a room limit the test opens and closes, and the modem lines it sets.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/chips/serial_line.h"

namespace testsupport {

class FakeSerialLine : public platform::SerialLine {
 public:
  // Bytes the caller sends, taken by Receive in order.
  void Inject(const std::string& bytes);
  void Inject(const std::vector<uint8_t>& bytes);
  // Moves everything queued for the host to `sent` (as a host write would).
  void DrainToHost();

  size_t Pending() const override {
    ++pendingLooks;
    return input.size();
  }
  size_t Receive(uint8_t* out, size_t max) override;
  size_t Room() const override;
  void Send(const uint8_t* data, size_t count) override;
  bool Drained() const override { return queued.empty(); }
  bool Dcd() const override { return dcd; }
  bool Dsr() const override { return dsr; }
  bool Cts() const override { return cts; }
  bool Ri() const override { return false; }
  void SetDtr(bool on) override;
  void SetRts(bool on) override;
  void GetLineSettings(uint16_t& d, uint8_t& l) const override { d = divisor; l = lcr; }
  void SetLineSettings(uint16_t d, uint8_t l) override { divisor = d; lcr = l; }

  // Sent bytes as a string (for short texts).
  std::string SentText() const { return std::string(sent.begin(), sent.end()); }

  std::deque<uint8_t> input;        // caller → door, not yet taken
  std::vector<uint8_t> queued;      // door → caller, not yet at the host
  std::vector<uint8_t> sent;        // door → caller, at the host
  size_t capacity = 1 << 20;        // most bytes `queued` holds
  bool dcd = true, dsr = true, cts = true;
  bool dtr = false, rts = false;
  std::vector<std::string> modemLog;  // "DTR=1", "RTS=0" in call order
  size_t outputAtDtrDrop = 0;       // bytes queued or sent when DTR last went low
  uint16_t divisor = 3;             // 38400
  uint8_t lcr = 0x03;               // 8N1
  mutable size_t pendingLooks = 0;  // Pending calls: how often the line was looked at
};

}  // namespace testsupport

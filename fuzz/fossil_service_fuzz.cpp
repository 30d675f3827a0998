// Fuzzes the resident FOSSIL service: any sequence of INT 14h calls mixed with line
// events (caller bytes, room, carrier, CTS) keeps the buffers within their size, never
// hands the line more than its room, and keeps the status and information block
// consistent with the buffers.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <vector>

#include "platform/fossil/fossil_service.h"
#include "platform/machine/machine.h"

namespace {

// Stands in for the far end of the serial line. The fuzz loop sets its public fields directly, and
// the service sees them only through the SerialLine calls.
class Line : public platform::SerialLine {
 public:
  size_t Pending() const override { return input.size(); }
  size_t Receive(uint8_t* out, size_t max) override {
    const size_t n = std::min(max, input.size());
    for (size_t i = 0; i < n; ++i) {
      out[i] = input.front();
      input.pop_front();
    }
    return n;
  }
  // Without carrier the line reports a constant 4096 and Send drops the bytes, so output can still
  // leave the service while room keeps its value for when carrier returns.
  size_t Room() const override { return dcd ? room : 4096; }
  void Send(const uint8_t* data, size_t count) override {
    if (count > Room()) std::abort();  // the service never sends more than the room
    if (dcd) {
      // Cannot wrap below zero: with carrier up, Room() is this same field and count was just
      // checked against it.
      room -= count;
      sent.insert(sent.end(), data, data + count);
    }
  }
  bool Drained() const override { return true; }
  bool Dcd() const override { return dcd; }
  bool Dsr() const override { return true; }
  bool Cts() const override { return cts; }
  bool Ri() const override { return false; }
  void SetDtr(bool) override {}
  void SetRts(bool) override {}
  void GetLineSettings(uint16_t& d, uint8_t& l) const override { d = divisor; l = lcr; }
  void SetLineSettings(uint16_t d, uint8_t l) override {
    if (d == 0) std::abort();
    divisor = d;
    lcr = l;
  }

  std::deque<uint8_t> input;
  std::vector<uint8_t> sent;
  size_t room = 64;
  bool dcd = true, cts = true;
  uint16_t divisor = 3;
  uint8_t lcr = 3;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::ResetMachine();
  Line line;
  platform::FossilService service;
  // Only port 0 gets a line; calls for the other port numbers run with nothing attached here.
  service.AttachLine(0, &line);
  // Every wait makes progress: the caller reads and sends again.
  platform::machine().idleHook = [&] {
    line.room += 16;
    line.dcd = true;
    line.input.push_back('.');
  };
  size_t i = 0;
  // Gives 0 once the input is used up, so a step cut short by the end still has all its operands.
  auto next = [&]() -> uint8_t { return i < size ? data[i++] : 0; };
  std::vector<uint8_t> block(21);
  const uint32_t blockFar = platform::MapFarBuffer(block.data(), block.size());
  while (i < size) {
    switch (next() % 8) {
      case 0:
      case 1: {
        platform::Regs r;
        r.set_ah(static_cast<uint8_t>(next() % 0x1D));
        r.set_al(next());
        const uint8_t port = next();
        // Bytes from 250 up become port 0xFF, the rest 0 to 2: 251 gives 0x00FF, 7 gives 1.
        r.dx = port >= 250 ? 0x00FF : port % 3;
        r.cx = next();
        if (r.ah() == 0x1B) {
          r.es = static_cast<uint16_t>(blockFar >> 16);
          r.di = static_cast<uint16_t>(blockFar);
        }
        service.Call(r);
        if (r.dx == 0 && r.ah() == 0x03 && service.Active(0)) {
          if ((r.al() & 0x08) == 0) std::abort();
        }
        break;
      }
      case 2: {
        const uint8_t n = next();
        for (uint8_t k = 0; k < n && i < size; ++k) line.input.push_back(next());
        break;
      }
      case 3:
        // From 0, a line that takes nothing, to 4080 in steps of 16.
        line.room = next() * 16u;
        break;
      case 4:
        line.dcd = !line.dcd;
        break;
      case 5:
        line.cts = !line.cts;
        break;
      default:
        service.Pump();
        break;
    }
    // Tested after every step, so an overrun shows at the step that caused it.
    if (service.InputPending(0) > platform::kFossilBufferSize ||
        service.OutputPending(0) > platform::kFossilBufferSize)
      std::abort();
  }
  // The information block agrees with the buffers.
  platform::Regs r;
  r.set_ah(0x1B);
  r.es = static_cast<uint16_t>(blockFar >> 16);
  r.di = static_cast<uint16_t>(blockFar);
  r.cx = 21;
  service.Call(r);
  // AX is the number of bytes copied, and 19 is a whole information block. With any other result
  // the fields below may be unfilled, so they are not compared.
  if (r.ax == 19) {
    // Words are stored low byte first: bytes 0x00, 0x10 read as 0x1000, or 4096. Free space plus
    // pending bytes must equal the buffer size.
    const unsigned inFree = block[10] | block[11] << 8;
    const unsigned outFree = block[14] | block[15] << 8;
    if (inFree + service.InputPending(0) != platform::kFossilBufferSize) std::abort();
    if (outFree + service.OutputPending(0) != platform::kFossilBufferSize) std::abort();
  }
  // The mapping refers to block's storage, so it goes before the vector is destroyed.
  platform::UnmapFarBuffer(block.data());
  return 0;
}

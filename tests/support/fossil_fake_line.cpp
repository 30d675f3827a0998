/*
 * Carries output in two stages: Send appends to `queued`, which uses up the room, and DrainToHost
 * moves those bytes on to `sent`, which frees it again. Input runs from Inject to Receive in
 * order.
 */
#include "tests/support/fossil_fake_line.h"

#include <algorithm>

#include "platform/machine/machine.h"

namespace testsupport {

// Input reaches a host line only when the machine services it, which marks the lines changed.
void FakeSerialLine::Inject(const std::string& bytes) {
  input.insert(input.end(), bytes.begin(), bytes.end());
  ++platform::hostLineEpoch;
}

void FakeSerialLine::Inject(const std::vector<uint8_t>& bytes) {
  ++platform::hostLineEpoch;
  input.insert(input.end(), bytes.begin(), bytes.end());
}

void FakeSerialLine::DrainToHost() {
  sent.insert(sent.end(), queued.begin(), queued.end());
  queued.clear();
}

size_t FakeSerialLine::Receive(uint8_t* out, size_t max) {
  const size_t n = std::min(max, input.size());
  std::copy_n(input.begin(), n, out);
  input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(n));
  return n;
}

size_t FakeSerialLine::Room() const {
  if (!dcd) return capacity;  // a line without carrier takes and discards
  // Send does not look at the room, so `queued` can exceed the capacity; testing first keeps the
  // unsigned subtraction from wrapping.
  return queued.size() >= capacity ? 0 : capacity - queued.size();
}

void FakeSerialLine::Send(const uint8_t* data, size_t count) {
  if (!dcd) return;
  queued.insert(queued.end(), data, data + count);
}

void FakeSerialLine::SetDtr(bool on) {
  dtr = on;
  // Counting both stages makes the figure independent of draining: 3 bytes queued and 5 sent give
  // 8.
  if (!on) outputAtDtrDrop = queued.size() + sent.size();
  modemLog.push_back(on ? "DTR=1" : "DTR=0");
}

void FakeSerialLine::SetRts(bool on) {
  rts = on;
  modemLog.push_back(on ? "RTS=1" : "RTS=0");
}

}  // namespace testsupport

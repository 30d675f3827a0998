/*
 * An in-memory serial line for tests: received bytes come from a queue, sent bytes are collected,
 * and DTR and RTS changes are logged with the tick they happened at.
 */
#include "tests/support/fake_serial_line.h"

#include <algorithm>

#include "platform/machine/machine.h"

namespace testsupport {

size_t ScriptedLine::Receive(uint8_t* out, size_t max) {
  // A small receiveLimit makes input arrive in pieces; 0 means nothing arrives.
  const size_t n = std::min({max, input.size(), receiveLimit});
  for (size_t i = 0; i < n; ++i) {
    out[i] = input.front();
    input.pop_front();
  }
  return n;
}

void ScriptedLine::Send(const uint8_t* data, size_t count) { sent.insert(sent.end(), data, data + count); }

void ScriptedLine::SetDtr(bool on) {
  dtr = on;
  modemLog.push_back({'D', on, platform::machine().BiosTicks()});
}

void ScriptedLine::SetRts(bool on) {
  rts = on;
  modemLog.push_back({'R', on, platform::machine().BiosTicks()});
}

}  // namespace testsupport

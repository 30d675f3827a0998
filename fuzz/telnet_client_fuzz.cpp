// Fuzz target: arbitrary bytes from a door to the caller's telnet side, in two pieces.
// Data never grows beyond the input, and every answer is a whole IAC WILL/WONT/DO/DONT
// command.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/check.h"
#include "tools/call/telnet_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zephyr_call::TelnetClient t(true);
  t.Offer();
  std::string got, answers;
  const size_t half = size / 2;
  t.Receive(data, half, got, answers);
  t.Receive(data + half, size - half, got, answers);
  fuzzing::Check(got.size() <= size);
  fuzzing::Check(answers.size() % 3 == 0);
  for (size_t i = 0; i < answers.size(); i += 3) {
    fuzzing::Check(static_cast<uint8_t>(answers[i]) == 255);
    const auto verb = static_cast<uint8_t>(answers[i + 1]);
    fuzzing::Check(verb >= 251 && verb <= 254);
  }
  return 0;
}

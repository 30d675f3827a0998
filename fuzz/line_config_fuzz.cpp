// Fuzzes the ZEPHYR_COMn parser: any text either parses, and then its text form parses
// back to the same setting, or fails with a message and leaves the setting alone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/host/line/line_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  platform::LineConfig c;
  c.kind = platform::LineKind::Pty;
  c.irq = 7;
  const platform::LineConfig before = c;
  std::string error;
  if (!platform::ParseLineConfig(text, c, error)) {
    if (error.empty() || !(c == before)) std::abort();
    return 0;
  }
  const std::string formatted = platform::FormatLineConfig(c);
  platform::LineConfig again;
  if (!platform::ParseLineConfig(formatted, again, error) || !(again == c)) std::abort();
  if (platform::FormatLineConfig(again) != formatted) std::abort();
  return 0;
}

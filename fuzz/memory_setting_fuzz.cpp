// Fuzzes the ZEPHYR_EMS / ZEPHYR_XMS size check against a plain reading of the rule: empty
// is the default; otherwise only decimal digits whose value lies from 0 to the maximum are
// taken. A refused value leaves one message that names the variable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "platform/host/settings.h"
#include "platform/memory/ems.h"
#include "platform/memory/xms.h"

namespace {

// The value of an all-digit text, saturating far above any maximum; -1 for anything else.
int64_t Decimal(const std::string& text) {
  if (text.empty()) return -1;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    v = v > (int64_t{1} << 40) ? v : v * 10 + (c - '0');
  }
  return v;
}

void One(const std::string& variable, const std::string& text, uint32_t fallback,
         uint32_t max) {
  platform::PlatformSettings s;
  std::vector<std::string> errors;
  const bool ok = platform::ReadPlatformSettings(
      [&](const std::string& name) { return name == variable ? text : std::string(); }, s,
      errors);
  const uint32_t kb = variable == "ZEPHYR_EMS" ? s.emsKb : s.xmsKb;
  const int64_t value = Decimal(text);
  if (text.empty()) {
    fuzzing::Check(ok && kb == fallback);
  } else if (value >= 0 && value <= max) {
    fuzzing::Check(ok && kb == value);
  } else {
    fuzzing::Check(!ok && errors.size() == 1);
    fuzzing::Check(errors[0].rfind(variable + "=", 0) == 0);
  }
  if (ok) fuzzing::Check(errors.empty() && kb <= max);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  One("ZEPHYR_EMS", text, 4096, platform::kEmsMaxKb);
  One("ZEPHYR_XMS", text, 16384, platform::kXmsMaxKb);
  return 0;
}

// Fuzzes the ZEPHYR_EMS / ZEPHYR_XMS size parser against a plain reading of the rule: empty
// is the default; otherwise only decimal digits whose value lies from 0 to the maximum are
// taken. A refused value leaves the size at the default and names the variable and the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/ems.h"
#include "platform/memory_services.h"
#include "platform/xms.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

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

void One(const char* variable, const std::string& text, uint32_t fallback, uint32_t max) {
  uint32_t kb = 12345;
  std::string error;
  const bool ok = platform::ParseMemorySetting(variable, text, fallback, max, kb, &error);
  const int64_t value = Decimal(text);
  if (text.empty()) {
    Check(ok && kb == fallback);
  } else if (value >= 0 && value <= max) {
    Check(ok && kb == value);
  } else {
    Check(!ok);
    Check(error.find(std::string(variable) + "=\"" + text + "\"") != std::string::npos);
  }
  if (ok) Check(error.empty() && kb <= max);
  // No error text asked for: the same answer.
  uint32_t again = 0;
  Check(platform::ParseMemorySetting(variable, text, fallback, max, again, nullptr) == ok);
  if (ok) Check(again == kb);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  One("ZEPHYR_EMS", text, platform::kDefaultEmsKb, platform::kEmsMaxKb);
  One("ZEPHYR_XMS", text, platform::kDefaultXmsKb, platform::kXmsMaxKb);
  return 0;
}

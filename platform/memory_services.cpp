// The memory start: settings, conventional memory, EMS and XMS.
#include "platform/memory_services.h"

#include <cctype>

#include "platform/dos/memory.h"
#include "platform/dos/program.h"
#include "platform/ems.h"
#include "platform/xms.h"

namespace platform {

bool ParseMemorySetting(const char* variable, const std::string& text, uint32_t fallback,
                        uint32_t max, uint32_t& kb, std::string* error) {
  // Set first, so kb holds the fallback both for empty text and after an error.
  kb = fallback;
  if (text.empty()) return true;
  // Any number of digits (leading zeros too); the value stops growing once past `max`.
  uint64_t value = 0;
  bool ok = true;
  // With max 1000, "12345" stops growing at 1234, which is still above max and so rejected below.
  // Because growth ends there, the 64-bit value cannot overflow however long the text is.
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c)))
      ok = false;
    else if (value <= max)
      value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (!ok || value > max) {
    if (error != nullptr)
      *error = std::string(variable) + "=\"" + text +
               "\" is not a valid size (expected KB from 0 to " + std::to_string(max) +
               ", 0 for none)";
    return false;
  }
  kb = static_cast<uint32_t>(value);
  return true;
}

bool StartMemoryServicesWith(const std::string& emsSetting, const std::string& xmsSetting,
                             std::string* error) {
  uint32_t emsKb = 0, xmsKb = 0;
  // Both settings are parsed before anything starts, so a bad one leaves DOS memory, EMS and XMS
  // untouched. An EMS error ends the test early, so error then describes that setting and XMS is
  // not parsed.
  if (!ParseMemorySetting("ZEPHYR_EMS", emsSetting, kDefaultEmsKb, kEmsMaxKb, emsKb, error) ||
      !ParseMemorySetting("ZEPHYR_XMS", xmsSetting, kDefaultXmsKb, kXmsMaxKb, xmsKb, error))
    return false;
  dos::StartDosMemory();
  InstallEms(emsKb);
  InstallXms(xmsKb);
  return true;
}

bool StartMemoryServices(std::string* error) {
  return StartMemoryServicesWith(dos::GetEnv("ZEPHYR_EMS"), dos::GetEnv("ZEPHYR_XMS"), error);
}

}  // namespace platform

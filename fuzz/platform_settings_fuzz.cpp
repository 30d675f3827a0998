// Fuzzes the ZEPHYR_* settings checker: the input's lines are the values of the settings in
// a fixed order. Either every value is taken (no message), or each fault is one line that
// names its variable and shows no control byte, and nothing is taken.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "platform/host/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const kNames[] = {
      "ZEPHYR_CLOCK", "ZEPHYR_FOSSIL",  "ZEPHYR_COM1",        "ZEPHYR_COM2",   "ZEPHYR_COM3",
      "ZEPHYR_COM4",  "ZEPHYR_COM5",    "ZEPHYR_COM6",        "ZEPHYR_COM7",   "ZEPHYR_COM8",
      "ZEPHYR_VIDEO", "ZEPHYR_CONSOLE", "ZEPHYR_SCREEN_DUMP", "ZEPHYR_DRIVES", "ZEPHYR_EMS",
      "ZEPHYR_XMS",   "ZEPHYR_LOG"};
  std::map<std::string, std::string> vars;
  const std::string text(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  for (const char* name : kNames) {
    if (start > text.size()) break;
    const size_t nl = text.find('\n', start);
    vars[name] = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    start = nl == std::string::npos ? text.size() + 1 : nl + 1;
  }
  const platform::SettingLookup lookup = [&vars](const std::string& name) {
    const auto it = vars.find(name);
    return it == vars.end() ? std::string() : it->second;
  };
  platform::PlatformSettings s;
  s.emsKb = 1234;  // a value no setting gives: shows whether anything was taken
  std::vector<std::string> errors;
  const bool ok = platform::ReadPlatformSettings(lookup, s, errors);
  if (ok != errors.empty()) std::abort();
  if (!ok && s.emsKb != 1234) std::abort();
  for (const std::string& e : errors) {
    if (e.rfind("ZEPHYR_", 0) != 0) std::abort();
    for (const char c : e)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) std::abort();
  }
  return 0;
}

// Fuzz target: arbitrary bytes as GLYPHBOX.CFG for glyphbox --check. The check must end
// with all well or warnings (the file exists), say so in its last line, and print valid
// UTF-8 whatever the bytes are (control bytes as \xNN).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "app/config_check.h"
#include "fuzz/check.h"
#include "fuzz/scratch_dir.h"
#include "platform/machine/machine.h"

namespace {

bool ValidUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<uint8_t>(s[i]);
    size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<uint8_t>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::EnterScratchDir("check-fuzz");
  FILE* f = std::fopen("GLYPHBOX.CFG", "wb");
  fuzzing::Check(f != nullptr);
  if (size > 0) fuzzing::Check(std::fwrite(data, 1, size, f) == size);
  std::fclose(f);
  platform::ResetMachine();
  const ConfigCheck check = CheckViewerConfig();
  fuzzing::Check(check.exitCode == kCheckAllWell || check.exitCode == kCheckWarnings);
  fuzzing::Check(!check.report.empty() && check.report.back() == '\n');
  const std::string last =
      check.report.substr(check.report.rfind('\n', check.report.size() - 2) + 1);
  fuzzing::Check((check.exitCode == kCheckAllWell) == (last == "all well\n"));
  fuzzing::Check(ValidUtf8(check.report));
  return 0;
}

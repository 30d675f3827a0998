// Fuzzes the pipe and @X colour-code expansions: arbitrary text with ANSI on or off and
// configurable colour strings from the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/check.h"
#include "kit/core/door_state.h"
#include "kit/core/records.h"
#include "kit/output/colour_codes.h"

namespace {

// True when `sub` is `text` with some characters left out.
bool IsSubsequence(const std::string& sub, const std::string& text) {
  size_t j = 0;
  for (size_t i = 0; i < text.size() && j < sub.size(); ++i)
    if (text[i] == sub[j]) ++j;
  return j == sub.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in, size_t len) {
  if (len < 1) return 0;
  const uint8_t flags = in[0];
  std::string rest(reinterpret_cast<const char*>(in + 1), len - 1);
  // Up to four colour strings come first, each ended by a NUL.
  for (int n = 1; n <= 4 && (flags & 0x04); ++n) {
    const size_t end = rest.find('\0');
    if (end == std::string::npos) break;
    const rec::Field fields[] = {BbsConfigField::ColourStrings1, BbsConfigField::ColourStrings2,
                                 BbsConfigField::ColourStrings3, BbsConfigField::ColourStrings4};
    SetBbsConfigString(fields[n - 1], rest.substr(0, end));
    rest.erase(0, end + 1);
  }
  Str255 text = rest.substr(0, 255);
  const Str255 original = text;
  DoorState.AnsiOn = (flags & 0x01) != 0;
  if (flags & 0x02) ExpandPipeCodes(text);
  else ExpandColourCodes(text);
  fuzzing::Check(text.size() <= 255);
  // Without ANSI every code is only taken out.
  if (!DoorState.AnsiOn) fuzzing::Check(IsSubsequence(text, original));
  // Text without a lead-in character passes unchanged.
  if (original.find(flags & 0x02 ? '|' : '@') == std::string::npos) fuzzing::Check(text == original);
  BbsConfig.fill(0);
  return 0;
}

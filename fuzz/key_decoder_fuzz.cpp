// Fuzzes the terminal key decoder: any bytes, split anywhere, must decode to the same
// keys as when fed whole, and a timeout must leave nothing held.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/host/terminal/key_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the split points.
  uint8_t step = static_cast<uint8_t>(data[0] % 7 + 1);
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  platform::KeyDecoder whole;
  std::vector<platform::KeyStroke> a;
  whole.Feed(bytes, a);
  whole.Timeout(a);
  if (whole.Pending()) std::abort();

  platform::KeyDecoder split;
  std::vector<platform::KeyStroke> b;
  for (size_t i = 0; i < bytes.size(); i += step) split.Feed(bytes.substr(i, step), b);
  split.Timeout(b);
  if (split.Pending() || a.size() != b.size()) std::abort();
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].ch != b[i].ch || a[i].scan != b[i].scan || a[i].shift != b[i].shift) std::abort();
  return 0;
}

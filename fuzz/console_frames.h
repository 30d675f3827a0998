// The frames a console-protocol reader cuts from a byte stream fed `step` bytes at a time,
// for the fuzz targets that check the cut does not depend on the reads' sizes.
#pragma once
#include <cstddef>
#include <string_view>
#include <vector>

#include "platform/host/console/console_protocol.h"

namespace fuzzing {

// The frames `reader` takes from `bytes` read `step` at a time, up to the first error;
// `error` tells whether the stream went wrong.
inline std::vector<platform::console_protocol::Frame> Frames(
    platform::console_protocol::Reader reader, std::string_view bytes, size_t step, bool& error) {
  namespace cp = platform::console_protocol;
  cp::FrameReader r(reader);
  std::vector<cp::Frame> out;
  error = false;
  for (size_t i = 0; i < bytes.size() && !error; i += step) {
    r.Feed(bytes.substr(i, step));
    cp::Frame f;
    for (;;) {
      const auto result = r.Next(f);
      if (result == cp::FrameReader::Result::Error) error = true;
      if (result != cp::FrameReader::Result::Frame) break;
      out.push_back(f);
    }
  }
  return out;
}

}  // namespace fuzzing

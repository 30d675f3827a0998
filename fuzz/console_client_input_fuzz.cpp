// Fuzzes what zephyr-console reads from a door: any bytes cut into frames the same way
// whatever the reads' sizes, greetings and screen updates decoded, and every accepted
// update applied to a console model, which must stay within its screen; keyboard and
// status messages decoded and encoded back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/console_frames.h"
#include "platform/bios/console.h"
#include "platform/host/console/console_mirror.h"
#include "platform/host/console/console_protocol.h"

namespace cp = platform::console_protocol;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t step = data[0] % 9 + 1;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  bool wholeError = false, splitError = false;
  const std::vector<cp::Frame> a =
      fuzzing::Frames(cp::Reader::Console, bytes, bytes.size() + 1, wholeError);
  const std::vector<cp::Frame> b = fuzzing::Frames(cp::Reader::Console, bytes, step, splitError);
  if (a.size() != b.size() || wholeError != splitError) std::abort();

  platform::Console model;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].type != b[i].type || a[i].payload != b[i].payload) std::abort();
    std::string why;
    if (a[i].type == cp::MessageType::Hello) {
      cp::Hello hello;
      if (cp::DecodeHello(a[i].payload, hello, why) && hello.caller.size() > 255) std::abort();
    } else if (a[i].type == cp::MessageType::Screen) {
      cp::ScreenUpdate update;
      if (!cp::DecodeScreen(a[i].payload, update, why)) continue;
      platform::ApplyScreenUpdate(update, model);
      if (model.Rows() != update.rows || model.CursorScreenX() != update.cursorX ||
          model.CursorScreenY() != update.cursorY)
        std::abort();
      // What was decoded encodes back to the same bytes.
      if (cp::EncodeScreen(update) != a[i].payload) std::abort();
    } else if (a[i].type == cp::MessageType::Status) {
      cp::Status status;
      if (cp::DecodeStatus(a[i].payload, status, why) && cp::EncodeStatus(status) != a[i].payload)
        std::abort();
    } else if (a[i].type == cp::MessageType::Keyboard) {
      cp::KeyboardState state;
      if (cp::DecodeKeyboard(a[i].payload, state, why) && cp::EncodeKeyboard(state) != a[i].payload)
        std::abort();
    }
  }
  return 0;
}

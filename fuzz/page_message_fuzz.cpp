// The web console page's messages as a hostile page could send them: never a crash, keys
// only as canonical base64 that encodes back to what came, never more than 4096 bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tools/console/page_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const console_tool::PageMessage m = console_tool::ParsePageMessage(text);
  using Verb = console_tool::PageMessage::Verb;
  if (m.verb != Verb::None && m.door <= 0) std::abort();
  if (m.verb == Verb::Keys) {
    if (m.bytes.empty() || m.bytes.size() > 4096) std::abort();
    if (text.substr(text.rfind(' ') + 1) != console_tool::ToBase64(m.bytes)) std::abort();
  } else if (!m.bytes.empty()) {
    std::abort();
  }
  return 0;
}

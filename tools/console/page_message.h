// What a web console page says on its WebSocket: one line of text, "take ID", "release ID"
// or "keys ID BASE64" (the bytes a terminal sends for the keys typed). Anything else, a
// bad number or bad base64 included, is nothing.
#pragma once
#include <string>
#include <string_view>

namespace console_tool {

struct PageMessage {
  enum class Verb : unsigned char { None, Take, Release, Keys };
  Verb verb = Verb::None;
  int door = 0;       // the door's number on the page
  std::string bytes;  // Keys: the bytes, at most 4096
};

// The message in `text`; Verb::None when it is not one.
PageMessage ParsePageMessage(std::string_view text);

// Base64 both ways (the page's keys come in it, the cells go out in it).
std::string ToBase64(std::string_view in);
// False for anything but canonical padded base64.
bool FromBase64(std::string_view in, std::string& out);

}  // namespace console_tool

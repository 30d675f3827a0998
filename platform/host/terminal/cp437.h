// Code page 437 to Unicode and back, with the PC's glyphs for the control range.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The glyph a PC shows for a CP437 byte (0 shows as a space, 1..31 and 127 as their
// symbols ☺ ☻ ♥ … ⌂, 255 as a no-break space).
char32_t Cp437ToUnicode(uint8_t ch);
// The CP437 byte for a Unicode code point, or -1 when the code page has no such glyph.
int UnicodeToCp437(char32_t cp);
// Appends the UTF-8 form of a code point (invalid ones become U+FFFD).
void AppendUtf8(std::string& out, char32_t cp);
// CP437 bytes as UTF-8, every byte shown as its glyph.
std::string Cp437ToUtf8(std::string_view cp437);
// UTF-8 text as CP437; characters without a glyph and malformed bytes become '?'.
std::string Utf8ToCp437(std::string_view utf8);

}  // namespace platform

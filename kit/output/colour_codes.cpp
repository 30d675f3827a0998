#include "kit/output/colour_codes.h"

#include "kit/core/door_state.h"
#include "kit/core/records.h"

namespace {

constexpr char kEsc = '\x1b';

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexLetter(char c) { return (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

char Ansi(int colour) { return AnsiColourDigits[colour & 7]; }

// The sequence of the "@X" key (background digit b, foreground digit f, as written);
// false when the key is not in the table.
bool ColourCodeSequence(char b, char f, Str255& out) {
  int fore;
  if (IsDigit(f)) fore = f - '0';
  else if (f >= 'A' && f <= 'F') fore = f - 'A' + 10;
  else return false;  // lower-case hex letters are not table keys
  const int back = b - '0';
  const char bright = fore >= 8 ? '1' : '0';
  const char a = Ansi(fore % 8);
  out.clear();
  if (back == 0) {
    out = {kEsc, '[', '0', 'm', kEsc, '[', bright, ';', '3', a, 'm'};
  } else if (back <= 7) {
    if (fore == 15) out = {kEsc, '[', '0', ';', '1', ';', '4', Ansi(back), 'm'};
    else out = {kEsc, '[', bright, ';', '3', a, ';', '4', Ansi(back), 'm'};
  } else if (back == 8) {
    out = {kEsc, '[', bright, ';', '3', a, 'm', kEsc, '[', '5', 'm'};
  } else {  // back == 9
    if (fore == 0) out = {kEsc, '[', '0', '0', 'm'};
    else if (fore <= 4) out = ColourString(fore);
    else return false;
  }
  return true;
}

// The sequence of pipe code n (0..59) when ANSI is on; empty for the dropped numbers.
Str255 PipeCodeSequence(int n) {
  if (n <= 15) return SgrForeground(static_cast<uint8_t>(n)) + 'm';
  if (n >= 20 && n <= 35) return SgrForeground(static_cast<uint8_t>(128 + n - 20)) + 'm';
  if (n >= 40 && n <= 47) return SgrBackground(static_cast<uint8_t>(n - 40)) + 'm';
  if (n >= 51 && n <= 54) return ColourString(n - 50);
  return {};
}

}  // namespace

Str255 SgrForeground(uint8_t attr) {
  Str255 s{kEsc, '['};
  if (attr >= 128) {
    s += "5;";
    attr = static_cast<uint8_t>(attr - 128);
  } else {
    s += "0;";
  }
  if (attr > 7) {
    s += "1;";
    attr = static_cast<uint8_t>(attr - 8);
  }
  s += '3';
  s += Ansi(attr);  // attributes beyond 15 (+128) have no colour of their own: masked to 0..7
  return s;
}

Str255 SgrBackground(uint8_t colour) { return Str255{kEsc, '[', '4', Ansi(colour)}; }

namespace {

// Rewrites `text` with every code that starts at a `lead` character replaced: `code`
// (text, position of the lead, result) appends what replaces a code and returns its
// length, or returns 0 when no code starts there (the lead is then kept as it is).
// The result is cut at 255 characters.
template <typename Code>
void ExpandLeadCodes(Str255& text, char lead, Code code) {
  Str255 result;
  result.reserve(text.size());
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    const size_t p = text.find(lead, i);
    if (p == Str255::npos) break;
    result.append(text, i, p - i);
    const size_t length = code(text, p, result);
    if (length == 0) {
      result += lead;
      i = p + 1;
    } else {
      i = p + length;
    }
  }
  result.append(text, i, Str255::npos);
  Cut255(result);
  text = std::move(result);
}

}  // namespace

void ExpandColourCodes(Str255& text) {
  const bool ansi = DoorState.AnsiOn;
  Str255 seq;
  ExpandLeadCodes(text, '@', [&](const Str255& t, size_t p, Str255& result) -> size_t {
    const bool code = p + 3 < t.size() && (t[p + 1] == 'X' || t[p + 1] == 'x') && IsDigit(t[p + 2]) &&
                      (IsDigit(t[p + 3]) || IsHexLetter(t[p + 3]));
    if (!code) return 0;
    if (ansi && ColourCodeSequence(t[p + 2], t[p + 3], seq)) result += seq;
    return 4;
  });
}

void ExpandPipeCodes(Str255& text) {
  const bool ansi = DoorState.AnsiOn;
  ExpandLeadCodes(text, '|', [&](const Str255& t, size_t p, Str255& result) -> size_t {
    const bool code = p + 2 < t.size() && t[p + 1] >= '0' && t[p + 1] <= '5' && IsDigit(t[p + 2]);
    if (!code) return 0;
    if (ansi) result += PipeCodeSequence((t[p + 1] - '0') * 10 + (t[p + 2] - '0'));
    return 3;
  });
}

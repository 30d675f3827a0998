// Parsing a web console page's messages.
#include "tools/console/page_message.h"

#include <charconv>

namespace console_tool {

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kMaxKeyBytes = 4096;

// The value 0 to 63 of a base64 character, or -1 for one outside the alphabet. '=' gives -1 too,
// which is how FromBase64 refuses padding anywhere but at the end.
int Digit(char c) {
  const size_t at = kAlphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

}  // namespace

std::string ToBase64(std::string_view in) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  for (size_t i = 0; i < in.size(); i += 3) {
    // Each byte goes through uint8_t first, as a negative char would spread its sign over the
    // upper bits. "Hi" makes 0x486900, the digits 18, 6 and 36, and so "SGk=".
    uint32_t v = static_cast<uint32_t>(static_cast<uint8_t>(in[i])) << 16;
    if (i + 1 < in.size()) v |= static_cast<uint32_t>(static_cast<uint8_t>(in[i + 1])) << 8;
    if (i + 2 < in.size()) v |= static_cast<uint8_t>(in[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < in.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < in.size() ? kAlphabet[v & 63] : '=';
  }
  return out;
}

bool FromBase64(std::string_view in, std::string& out) {
  // Cleared first, so `in` must not be a view of `out`. On failure `out` may hold the bytes
  // decoded so far; empty input succeeds with empty output.
  out.clear();
  if (in.size() % 4 != 0) return false;
  for (size_t i = 0; i < in.size(); i += 4) {
    const bool last = i + 4 == in.size();
    // Only the last group may be padded, and '=' in its third place counts only when the fourth is
    // '=' as well. "QQ==" has pad 2 and yields the single byte 0x41; "QR==" yields the same byte
    // but fails the comparison at the end.
    const int pad = last ? (in[i + 3] == '=') + (in[i + 2] == '=' && in[i + 3] == '=') : 0;
    int d[4];
    for (int k = 0; k < 4; ++k) {
      d[k] = k >= 4 - pad ? 0 : Digit(in[i + static_cast<size_t>(k)]);
      if (d[k] < 0) return false;
    }
    const uint32_t v = static_cast<uint32_t>((d[0] << 18) | (d[1] << 12) | (d[2] << 6) | d[3]);
    out += static_cast<char>((v >> 16) & 0xFF);
    if (pad < 2) out += static_cast<char>((v >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(v & 0xFF);
  }
  // Only the canonical form: what decodes encodes back to the same text.
  return ToBase64(out) == in;
}

PageMessage ParsePageMessage(std::string_view text) {
  PageMessage m;
  const size_t a = text.find(' ');
  if (a == std::string_view::npos) return m;
  const std::string_view verb = text.substr(0, a);
  const std::string_view rest = text.substr(a + 1);
  const size_t b = rest.find(' ');
  // Without a second space `b` is npos and the number is all the rest. "keys 3 QQ==" splits into
  // "keys", "3" and "QQ==".
  const std::string_view number = rest.substr(0, b);
  int door = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), door);
  // The whole field must be a number: "3x", "+3", an empty field and one too big for an int are
  // refused, as are zero and negatives.
  if (error != std::errc() || end != number.data() + number.size() || door <= 0) return m;
  m.door = door;
  if (verb == "take" && b == std::string_view::npos) {
    m.verb = PageMessage::Verb::Take;
  } else if (verb == "release" && b == std::string_view::npos) {
    m.verb = PageMessage::Verb::Release;
  } else if (verb == "keys" && b != std::string_view::npos) {
    // The limit is on the decoded bytes, not on the text. Clearing them on failure keeps a partial
    // decode out of the result, whose verb is still None.
    if (!FromBase64(rest.substr(b + 1), m.bytes) || m.bytes.empty() ||
        m.bytes.size() > kMaxKeyBytes) {
      m.bytes.clear();
      return m;
    }
    m.verb = PageMessage::Verb::Keys;
  }
  return m;
}

}  // namespace console_tool

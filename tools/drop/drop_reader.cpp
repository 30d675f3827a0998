// Drop-file lines into record fields, with the checks and messages all formats share.
#include "tools/drop/drop_reader.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "kit/core/door_start.h"
#include "platform/machine/ascii.h"
#include "platform/machine/log.h"

namespace {

// Compares with ASCII digits directly, so the locale plays no part and a negative char is simply
// not a digit; std::isdigit is undefined for one.
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Optional sign and decimal digits, saturating far beyond any field; false if not a number.
bool ParseDecimal(std::string_view s, bool allowSign, int64_t& out) {
  size_t i = 0;
  bool negative = false;
  if (allowSign && !s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    i = 1;
  }
  // Refuses empty text and a sign with no digits after it.
  if (i >= s.size()) return false;
  int64_t v = 0;
  constexpr int64_t kCap = int64_t{1} << 40;
  for (; i < s.size(); ++i) {
    if (!IsDigit(s[i])) return false;
    // v is at most 2^40 before each step, so v * 10 + 9 stays well inside 64 bits however many
    // digits follow. The loop goes on after the cap because a later character may still not be a
    // digit.
    v = std::min(kCap, v * 10 + (s[i] - '0'));
  }
  out = negative ? -v : v;
  return true;
}

std::string TwoDigits(int v) {
  char buf[4];
  // The remainder turns a year such as 2024 into "24", and the padding turns 7 into "07".
  std::snprintf(buf, sizeof buf, "%02d", v % 100);
  return buf;
}

}  // namespace

std::string QuoteForMessage(std::string_view value) {
  constexpr size_t kShown = 40;
  // The cut comes before the escaping, so the limit counts the value's own bytes and no escape is
  // split.
  return "\"" + platform::LogText(value.substr(0, kShown)) + (value.size() > kShown ? "..." : "") +
         "\"";
}

// The lines are views into `text`, not copies: the caller must keep that text alive and unchanged
// for as long as the reader is used. Only the file name is owned here.
DropReader::DropReader(std::string_view text, std::string fileName)
    : fileName_(std::move(fileName)) {
  const size_t eof = text.find('\x1A');
  if (eof != std::string_view::npos) text = text.substr(0, eof);
  size_t start = 0;
  // A final LF adds no empty line: "a\nb\n" and "a\nb" both give two lines, while "a\n\nb" gives
  // three. Empty text gives none.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines_.push_back(line);
    // For a last line without LF this is one past the size, which ends the loop.
    start = end + 1;
  }
}

std::string_view DropReader::Line(size_t n) const {
  if (!Has(n)) return {};
  return platform::TrimBlanks(lines_[n - 1]);
}

bool DropReader::Fail(size_t n, const std::string& message) {
  // Holds one message; a later failure replaces it.
  error_ = n == 0 ? fileName_ + ": " + message
                  : fileName_ + " line " + std::to_string(n) + ": " + message;
  return false;
}

bool DropReader::Require(size_t count, const char* format) {
  if (lines_.size() >= count) return true;
  const size_t have = lines_.size();
  return Fail(have + 1, std::string("missing: the file ends after ") + std::to_string(have) +
                            (have == 1 ? " line" : " lines") + ", and " + format +
                            " has at least " + std::to_string(count));
}

bool DropReader::Number(size_t n, const char* what, int64_t min, int64_t max, int64_t& out) {
  const std::string_view s = Line(n);
  int64_t v = 0;
  // With min at 0 or above, "-1" and even "+5" are reported as not a number; with min at -1 both
  // are read and then checked against the range.
  if (!ParseDecimal(s, min < 0, v)) {
    if (s.empty()) return Fail(n, std::string(what) + " is empty; it must be a number");
    return Fail(n, std::string(what) + " must be a number, not " + QuoteForMessage(s));
  }
  if (v < min || v > max)
    return Fail(n, std::string(what) + " must be from " + std::to_string(min) + " to " +
                       std::to_string(max) + ", not " + QuoteForMessage(s));
  // Written only on success, so a failure leaves the caller's variable as it was.
  out = v;
  return true;
}

// Unlike Number, a value out of range is not an error here but is moved to the nearest limit; only
// text that is no number fails. For a field of 0 to 65535, "70000" is stored as 65535 and "-5" as
// 0.
bool DropReader::Count(size_t n, const char* what, uint8_t* image, const rec::Field& f,
                       int64_t scale) {
  const std::string_view s = Line(n);
  if (s.empty()) return true;  // not given: the field keeps its value
  int64_t v = 0;
  if (!ParseDecimal(s, true, v))
    return Fail(n, std::string(what) + " must be a number, not " + QuoteForMessage(s));
  int64_t lo = 0, hi = 0;
  rec::NumberRange(f, lo, hi);
  rec::SetNumber(image, f, std::clamp(v * scale, lo, hi));  // |v| <= 2^40, scale <= 1024
  return true;
}

bool DropReader::TextValue(size_t n, const char* what, std::string_view value, uint8_t* image,
                           const rec::Field& f) {
  // Checked before the write, so a text that is too long leaves the field untouched instead of
  // being cut.
  if (value.size() > rec::StringRoom(f))
    return Fail(n, std::string(what) + " has " + std::to_string(value.size()) +
                       " characters, more than the " + std::to_string(rec::StringRoom(f)) + " of " +
                       f.name);
  rec::SetString(image, f, value);
  return true;
}

bool DropReader::Text(size_t n, const char* what, uint8_t* image, const rec::Field& f) {
  // An empty line is stored as empty text, replacing the new caller's value, where Count and Date
  // would keep it.
  return TextValue(n, what, Line(n), image, f);
}

bool DropReader::Name(size_t nameLine, size_t aliasLine, bool alias, uint8_t* image,
                      const rec::Field& f) {
  // The line is chosen before the length check, so a message about a long name points at the line
  // really used. An alias that is too long fails and does not fall back to the real name.
  if (alias && !Line(aliasLine).empty()) return Text(aliasLine, "the alias", image, f);
  return Text(nameLine, "the caller's name", image, f);
}

bool DropReader::Date(size_t n, const char* what, uint8_t* image, const rec::Field& f) {
  const std::string_view s = Line(n);
  if (s.empty()) return true;
  // MM?DD?YY or MM?DD?YYYY with / or - between.
  const bool shape = (s.size() == 8 || s.size() == 10) && IsDigit(s[0]) && IsDigit(s[1]) &&
                     (s[2] == '/' || s[2] == '-') && IsDigit(s[3]) && IsDigit(s[4]) &&
                     s[5] == s[2] && std::all_of(s.begin() + 6, s.end(), IsDigit);
  // Only the form is tested, not the calendar: "99/99/99" passes, while "03/07-24" does not, as
  // its separators differ.
  if (shape) {
    // The last two digits serve both year lengths, so "03/07/2024" and "03/07/24" both become
    // "03-07-24".
    const std::string value = std::string(s.substr(0, 2)) + "-" + std::string(s.substr(3, 2)) +
                              "-" + std::string(s.substr(s.size() - 2));
    return TextValue(n, what, value, image, f);
  }
  return TextValue(n, what, s, image, f);
}

void NewCallerRecords(DropCall& call, const platform::DosDateTime& now) {
  // Every field not set below stays zero. The fills must come first, as they would wipe the values
  // and colours written after them.
  call.doorInfo.fill(0);
  call.bbsConfig.fill(0);
  uint8_t* di = call.doorInfo.data();
  namespace f = DoorInfoField;
  const std::string today =
      TwoDigits(now.month) + "-" + TwoDigits(now.day) + "-" + TwoDigits(now.year);
  rec::SetString(di, f::LastCallDate, today);
  rec::SetString(di, f::FirstCallDate, today);
  rec::SetString(di, f::LastCallTime, TwoDigits(now.hour) + ":" + TwoDigits(now.minute));
  rec::SetNumber(di, f::TotalCalls, 1);
  rec::SetNumber(di, f::RatioType, 3);  // disabled
  rec::SetNumber(di, f::ScreenLength, 24);
  rec::SetNumber(di, f::MinutesLeft, kNewCallerMinutes);
  rec::SetNumber(di, f::ComPortNumber, 1);
  rec::SetNumber(di, f::CommDriver, 3);  // the FOSSIL driver
  // A starting value only: ParseDropFile sets it again from the line the format names.
  rec::SetNumber(di, f::LocalLogon, 1);
  DefaultColourStrings(call.bbsConfig.data());
}

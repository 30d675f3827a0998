// glyphbox --check: reads GLYPHBOX.CFG as the door does, names the file each slot shows,
// and warns about bytes that an editor shows differently from how the door reads them.
#include "app/config_check.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/viewer.h"
#include "kit/output/screen_file.h"
#include "platform/dos/files.h"
#include "platform/host/terminal/cp437.h"

namespace {

namespace dos = platform::dos;

constexpr const char* kConfigName = ".\\GLYPHBOX.CFG";
constexpr uint8_t kCr = '\r';
constexpr uint8_t kLf = '\n';
constexpr uint8_t kCtrlZ = 0x1A;
constexpr size_t kMaxLine = 255;
constexpr size_t kMaxFileName = 79;
// The caption's room in the menu: columns 15..70, between the slot's brackets.
constexpr size_t kCaptionRoom = 56;

bool ReadWhole(std::string& bytes) {
  uint16_t handle = 0;
  if (dos::Open(kConfigName, dos::kAccessRead | dos::kDenyNone, handle) != dos::kOk) return false;
  char buf[4096];
  uint32_t got = 0;
  bool ok = true;
  do {
    if (dos::Read(handle, buf, sizeof buf, got) != dos::kOk) {
      ok = false;
      break;
    }
    bytes.append(buf, got);
  } while (got == sizeof buf);
  dos::Close(handle);
  return ok;
}

// One line of the file as the door's reader splits it: its bytes (uncut) and how it ended.
struct RawLine {
  std::string bytes;
  bool loneCr = false;  // ended by a CR without LF (CR CR LF gives one such line)
  bool crCrLf = false;  // the CR of a CR CR LF
};

// Splits as the door's text reader does: CR LF, CR or LF end a line; Ctrl-Z ends the file.
std::vector<RawLine> SplitLines(std::string_view data) {
  std::vector<RawLine> lines;
  const size_t end = data.find(static_cast<char>(kCtrlZ));
  if (end != std::string_view::npos) data = data.substr(0, end);
  size_t i = 0;
  while (i < data.size()) {
    RawLine line;
    while (i < data.size() && data[i] != kCr && data[i] != kLf) line.bytes.push_back(data[i++]);
    if (i < data.size() && data[i] == kCr) {
      ++i;
      if (i < data.size() && data[i] == kLf) {
        ++i;
      } else {
        line.loneCr = true;
        line.crCrLf = i + 1 < data.size() && data[i] == kCr && data[i + 1] == kLf;
      }
    } else if (i < data.size()) {
      ++i;
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

// Length of a well-formed UTF-8 multi-byte sequence at `p`, or 0.
size_t Utf8Sequence(std::string_view s, size_t p) {
  const auto b = static_cast<uint8_t>(s[p]);
  size_t n = 0;
  if (b >= 0xC2 && b <= 0xDF)
    n = 2;
  else if (b >= 0xE0 && b <= 0xEF)
    n = 3;
  else if (b >= 0xF0 && b <= 0xF4)
    n = 4;
  if (n == 0 || p + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<uint8_t>(s[p + k]) & 0xC0) != 0x80) return 0;
  return n;
}

// The first UTF-8 character of a line, as its bytes would show in an editor, or "".
std::string FirstUtf8(std::string_view s) {
  for (size_t p = 0; p < s.size(); ++p)
    if (const size_t n = Utf8Sequence(s, p); n != 0) return std::string(s.substr(p, n));
  return {};
}

// Columns a caption takes on the menu (colour codes take none); false when it holds a
// macro, whose width is known only in a call.
bool CaptionColumns(std::string_view c, size_t& cols) {
  auto hex = [](char h) {
    return (h >= '0' && h <= '9') || (h >= 'A' && h <= 'F') || (h >= 'a' && h <= 'f');
  };
  auto digit = [](char d) { return d >= '0' && d <= '9'; };
  cols = 0;
  for (size_t i = 0; i < c.size();) {
    if (c[i] == '@' && i + 3 < c.size() && (c[i + 1] == 'X' || c[i + 1] == 'x') && hex(c[i + 2]) &&
        hex(c[i + 3])) {
      i += 4;
    } else if (c[i] == '@') {
      return false;
    } else if (c[i] == '|' && i + 2 < c.size() && digit(c[i + 1]) && digit(c[i + 2])) {
      i += 3;
    } else {
      ++cols;
      ++i;
    }
  }
  return true;
}

// A text as the sysop's UTF-8 terminal shows code page 437, control bytes as \xNN.
std::string Shown(std::string_view cp437) {
  std::string out;
  for (const char ch : cp437) {
    const auto b = static_cast<uint8_t>(ch);
    if (b < 0x20 || b == 0x7F) {
      static const char* const kHex = "0123456789ABCDEF";
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += platform::Cp437ToUtf8(std::string_view(&ch, 1));
    }
  }
  return out;
}

// A host path as the terminal can show it: its UTF-8 kept, other bytes as \xNN.
std::string HostShown(std::string_view path) {
  std::string out;
  for (size_t p = 0; p < path.size();) {
    const auto b = static_cast<uint8_t>(path[p]);
    if (const size_t n = Utf8Sequence(path, p); n != 0) {
      out += path.substr(p, n);
      p += n;
      continue;
    }
    if (b >= 0x20 && b < 0x7F) {
      out += path[p++];
      continue;
    }
    static const char* const kHex = "0123456789ABCDEF";
    out += "\\x";
    out += kHex[b >> 4];
    out += kHex[b & 15];
    ++p;
  }
  return out;
}

// ANSI or ASCII, by the name's extension, else by an escape character in the file.
std::string KindOf(const Str255& found) {
  const std::string upper = [&] {
    std::string u = found;
    for (char& ch : u)
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
    return u;
  }();
  auto ends = [&](const char* ext) {
    return upper.size() >= 4 && upper.compare(upper.size() - 4, 4, ext) == 0;
  };
  if (ends(".ANS")) return "ANSI";
  if (ends(".ASC")) return "ASCII";
  uint16_t handle = 0;
  if (dos::Open(found, dos::kAccessRead | dos::kDenyNone, handle) != dos::kOk) return "unreadable";
  char buf[4096];
  uint32_t got = 0;
  bool ansi = false;
  while (!ansi && dos::Read(handle, buf, sizeof buf, got) == dos::kOk && got != 0)
    ansi = std::string_view(buf, got).find('\x1b') != std::string_view::npos;
  dos::Close(handle);
  return ansi ? "ANSI" : "ASCII";
}

}  // namespace

ConfigCheck CheckViewerConfig() {
  ConfigCheck result;
  std::string& out = result.report;
  std::vector<std::string> warnings;
  const std::string hostPath = HostShown(dos::MapPath(kConfigName));
  std::string data;
  if (!FileExists(kConfigName) || !ReadWhole(data)) {
    out += "\\GLYPHBOX.CFG not found: " + hostPath + "\n";
    out += "The door reads GLYPHBOX.CFG from the folder it is started in.\n";
    result.exitCode = kCheckNoConfig;
    return result;
  }
  out += "GLYPHBOX.CFG: " + hostPath + "\n";

  const std::vector<RawLine> lines = SplitLines(data);
  if (data.compare(0, 3, "\xEF\xBB\xBF") == 0)
    warnings.push_back(
        "line 1 starts with a UTF-8 byte-order mark (the bytes EF BB BF, read as \"" +
        Shown("\xEF\xBB\xBF") + "\"): save the file without it");
  const size_t readLines = std::min<size_t>(lines.size(), kViewerConfigLines);
  for (size_t n = 0; n < readLines; ++n) {
    const RawLine& line = lines[n];
    const std::string at = "line " + std::to_string(n + 1) + ": ";
    const std::string utf8 = FirstUtf8(line.bytes);
    if (!utf8.empty())
      warnings.push_back(at + "UTF-8 text (\"" + utf8 + "\" reads as \"" + Shown(utf8) +
                         "\"): convert the file to code page 437");
    if (line.crCrLf)
      warnings.push_back(at +
                         "ends in CR CR LF: the lone CR ends a line, so every line after it "
                         "moves down by one");
    else if (line.loneCr)
      warnings.push_back(at + "ends in a CR without LF, which ends a line of its own");
    if (line.bytes.size() > kMaxLine)
      warnings.push_back(at + std::to_string(line.bytes.size()) +
                         " characters: the door reads the first 255");
    if (n < 2) continue;
    if (n % 2 == 0 && line.bytes.size() > kMaxFileName)
      warnings.push_back(at + "the file name is " + std::to_string(line.bytes.size()) +
                         " characters: the door uses the first 79");
    size_t cols = 0;
    if (n % 2 == 1 &&
        CaptionColumns(
            std::string_view(line.bytes).substr(0, std::min(line.bytes.size(), kMaxLine)), cols) &&
        cols > kCaptionRoom)
      warnings.push_back(at + "the caption takes " + std::to_string(cols) +
                         " columns: the menu has room for 56");
  }

  LoadViewerConfig();
  for (int slot = 1; slot <= 8; ++slot) {
    const Str255& file = EntryFile(slot);
    const Str255& caption = EntryCaption(slot);
    out += "slot " + std::to_string(slot) + ": caption \"" + Shown(caption) + "\"\n";
    if (file.empty()) {
      out += "        no file (the slot shows an empty screen and the prompt)\n";
      continue;
    }
    const Str255 found = FindScreenFile(file, true);
    if (found.empty()) {
      out += "        file \"" + Shown(file) + "\": not found\n";
      warnings.push_back("slot " + std::to_string(slot) + " (line " + std::to_string(2 * slot + 1) +
                         "): \"" + Shown(file) + "\" not found (tried " +
                         HostShown(dos::MapPath(file)) + ", with .ANS and .ASC)");
      continue;
    }
    out += "        file \"" + Shown(file) + "\": " + HostShown(dos::MapPath(found)) + " (" +
           KindOf(found) + ")\n";
  }
  if (lines.size() > kViewerConfigLines)
    out += "lines after the 18th are not read (" +
           std::to_string(lines.size() - kViewerConfigLines) + " more)\n";
  for (const std::string& w : warnings) out += "warning: " + w + "\n";
  out += warnings.empty() ? "all well\n"
                          : std::to_string(warnings.size()) + " warning" +
                                (warnings.size() == 1 ? "" : "s") + "\n";
  result.exitCode = warnings.empty() ? kCheckAllWell : kCheckWarnings;
  return result;
}

// zephyr-drop: makes and shows a node's host BBS files (door-info, configuration,
// conference list, call counters) field by field, so a sysop can set up a node
// without the BBS.
//
//   zephyr-drop make doorinfo|bbsconfig|conference|bbsdat FILE [FIELD=VALUE ...]
//   zephyr-drop show FILE [doorinfo|bbsconfig|conference|bbsdat]
//
// `show` prints FIELD=VALUE lines in the syntax `make` reads. Control bytes in strings
// are written as \xNN (and so is a backslash that would otherwise read as one).
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "kit/core/record_tables.h"
#include "kit/core/records.h"

namespace {

constexpr int kExitUsage = 1;
constexpr int kExitBadValue = 2;
constexpr int kExitIo = 3;

void Usage() {
  std::cerr << "usage: zephyr-drop make doorinfo|bbsconfig|conference|bbsdat FILE [FIELD=VALUE ...]\n"
               "       zephyr-drop show FILE [doorinfo|bbsconfig|conference|bbsdat]\n";
}

size_t StringRoom(const rec::Field& f) {
  size_t room = f.size - 1u;
  return room > 255 ? 255 : room;
}

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

std::string Escape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    bool ambiguousBackslash = c == '\\' && i + 3 < s.size() && s[i + 1] == 'x' &&
                              IsHex(s[i + 2]) && IsHex(s[i + 3]);
    if (c < 0x20 || c == 0x7F || ambiguousBackslash) {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' && IsHex(s[i + 2]) &&
        IsHex(s[i + 3])) {
      out += static_cast<char>(std::stoi(s.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

const rec::Field* FindField(const HostFileLayout& layout, const std::string& name) {
  for (const auto& f : layout.fields) {
    if (name == f.name) return &f;
  }
  return nullptr;
}

// A decimal number (leading zeros are still decimal: "090" is 90) or 0x and hex digits,
// with an optional sign.
std::optional<int64_t> ParseInteger(const std::string& text) {
  size_t digits = text.empty() || (text[0] != '-' && text[0] != '+') ? 0 : 1;
  int base = 10;
  if (text.size() > digits + 2 && text[digits] == '0' && (text[digits + 1] == 'x' || text[digits + 1] == 'X')) {
    base = 16;
    digits += 2;
  }
  if (digits >= text.size()) return std::nullopt;
  for (size_t i = digits; i < text.size(); ++i)
    if (base == 10 ? !std::isdigit(static_cast<unsigned char>(text[i])) : !IsHex(text[i])) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, base);
  if (errno != 0 || *end != '\0') return std::nullopt;
  return v;
}

// Stores one FIELD=VALUE into a record; false (with a message) when it does not fit.
bool SetField(uint8_t* image, const rec::Field& f, const std::string& raw) {
  if (f.type == rec::FieldType::String) {
    std::string value = Unescape(raw);
    if (value.size() > StringRoom(f)) {
      std::cerr << "zephyr-drop: " << f.name << " holds at most " << StringRoom(f)
                << " characters; the value has " << value.size() << "\n";
      return false;
    }
    rec::SetString(image, f, value);
    return true;
  }
  auto v = ParseInteger(raw);
  int64_t lo = 0, hi = 0;
  switch (f.type) {
    case rec::FieldType::Byte:
    case rec::FieldType::Boolean: lo = 0; hi = 255; break;
    case rec::FieldType::Word: lo = 0; hi = 65535; break;
    case rec::FieldType::Integer: lo = -32768; hi = 32767; break;
    case rec::FieldType::LongInt:
      lo = std::numeric_limits<int32_t>::min();
      hi = std::numeric_limits<int32_t>::max();
      break;
    case rec::FieldType::String: break;
  }
  if (!v || *v < lo || *v > hi) {
    std::cerr << "zephyr-drop: " << f.name << " must be a number from " << lo << " to " << hi
              << ", not \"" << raw << "\"\n";
    return false;
  }
  rec::SetNumber(image, f, *v);
  return true;
}

std::string FieldText(const uint8_t* image, const rec::Field& f) {
  switch (f.type) {
    case rec::FieldType::String: return Escape(rec::GetString(image, f));
    case rec::FieldType::Integer:
    case rec::FieldType::LongInt: return std::to_string(rec::GetSigned(image, f));
    default: return std::to_string(rec::GetUnsigned(image, f));
  }
}

// Writes the file through a temporary name, so a failure never leaves half a file.
bool WriteWhole(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::string tmp = path + ".zephyr-drop.tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) {
      std::cerr << "zephyr-drop: cannot write " << path << ": " << std::strerror(errno) << "\n";
      return false;
    }
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) {
      std::cerr << "zephyr-drop: write to " << tmp << " failed\n";
      std::remove(tmp.c_str());
      return false;
    }
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::cerr << "zephyr-drop: cannot replace " << path << ": " << std::strerror(errno) << "\n";
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

int Make(const HostFileLayout& layout, const std::string& path,
         const std::vector<std::string>& assignments) {
  std::vector<uint8_t> bytes;
  size_t recordStart = 0;
  if (!layout.manyRecords) bytes.assign(layout.recordSize, 0);
  for (const auto& a : assignments) {
    size_t eq = a.find('=');
    if (eq == std::string::npos) {
      std::cerr << "zephyr-drop: expected FIELD=VALUE, got \"" << a << "\"\n";
      return kExitUsage;
    }
    std::string name = a.substr(0, eq);
    const rec::Field* f = FindField(layout, name);
    if (!f) {
      std::cerr << "zephyr-drop: " << layout.name << " has no field named \"" << name << "\"\n";
      return kExitBadValue;
    }
    // In the conference list each ConferenceName starts the next record.
    if (layout.manyRecords && f == &layout.fields[0]) {
      recordStart = bytes.size();
      bytes.resize(bytes.size() + layout.recordSize, 0);
    } else if (layout.manyRecords && bytes.empty()) {
      std::cerr << "zephyr-drop: " << name << " before the first " << layout.fields[0].name << "\n";
      return kExitUsage;
    }
    if (!SetField(bytes.data() + recordStart, *f, a.substr(eq + 1))) return kExitBadValue;
  }
  return WriteWhole(path, bytes) ? 0 : kExitIo;
}

int Show(const HostFileLayout& layout, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "zephyr-drop: cannot read " << path << ": " << std::strerror(errno) << "\n";
    return kExitIo;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < layout.recordSize) {
    std::cerr << "zephyr-drop: " << path << " has " << bytes.size() << " bytes, less than one "
              << layout.name << " record (" << layout.recordSize << ")\n";
    return kExitBadValue;
  }
  size_t records = layout.manyRecords ? bytes.size() / layout.recordSize : 1;
  for (size_t r = 0; r < records; ++r) {
    const uint8_t* image = bytes.data() + r * layout.recordSize;
    for (const auto& f : layout.fields) {
      std::string text = FieldText(image, f);
      // Empty entries of the computer-type array are left out; they read back as zero.
      if (text.empty() && std::strchr(f.name, '[') != nullptr) continue;
      std::cout << f.name << '=' << text << '\n';
    }
  }
  if (layout.manyRecords && bytes.size() % layout.recordSize != 0) {
    std::cerr << "zephyr-drop: " << path << " ends with " << bytes.size() % layout.recordSize
              << " bytes of an incomplete record\n";
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 3 && args[0] == "make") {
    const HostFileLayout* layout = LayoutByName(args[1]);
    if (!layout) {
      std::cerr << "zephyr-drop: unknown file kind \"" << args[1] << "\"\n";
      Usage();
      return kExitUsage;
    }
    return Make(*layout, args[2], {args.begin() + 3, args.end()});
  }
  if ((args.size() == 2 || args.size() == 3) && args[0] == "show") {
    const HostFileLayout* layout =
        args.size() == 3 ? LayoutByName(args[2]) : LayoutForFileName(args[1]);
    if (!layout) {
      std::cerr << "zephyr-drop: cannot tell what kind of file " << args[1]
                << " is; name the kind after it\n";
      Usage();
      return kExitUsage;
    }
    return Show(*layout, args[1]);
  }
  Usage();
  return kExitUsage;
}

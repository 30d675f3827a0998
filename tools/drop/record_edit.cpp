// make, show and fields: host BBS files field by field. `show` prints FIELD=VALUE lines in
// the syntax `make` reads; control bytes in strings are written as \xNN (and so is a
// backslash that would otherwise read as one).
#include "tools/drop/record_edit.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <optional>

#include "platform/machine/ascii.h"
#include "tools/drop/exit_codes.h"
#include "tools/drop/whole_file.h"

namespace {

// Host BBS files are at most a few conference records beyond this.
constexpr size_t kRecordFileMaxBytes = 64 * 1024 * 1024;

// The cast is needed because isxdigit takes only unsigned char values and EOF; where char is
// signed, a byte above 0x7F would reach it as a negative number.
bool IsHex(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

using platform::AsciiLower;

// Edits (insert, delete, replace) turning one name into the other, in any case.
size_t EditDistance(std::string_view a, std::string_view b) {
  // One row stands in for the whole edit table. Between passes row[j] is the cost of turning the
  // first i characters of a into the first j of b; at the start i is 0, so that cost is j
  // insertions.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // The previous row's entry at j - 1 is needed for a match or a replacement, but the inner loop
    // has already overwritten it, so it is carried along in this variable.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      // Here row[j] still belongs to the previous row (a deletion), while row[j - 1] is already
      // the current one (an insertion). "nod" against "Node" ends at 1: three matches and one
      // insertion.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1,
                         diagonal + (AsciiLower(a[i - 1]) == AsciiLower(b[j - 1]) ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Unescape undoes this exactly. A backslash is escaped only when x and two hex digits follow: the
// four characters \x41 come out as \x5Cx41, which reads back as the same four and not as "A".
// Bytes from 0x80 up pass through unchanged.
std::string Escape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    bool ambiguousBackslash =
        c == '\\' && i + 3 < s.size() && s[i + 1] == 'x' && IsHex(s[i + 2]) && IsHex(s[i + 3]);
    if (c < 0x20 || c == 0x7F || ambiguousBackslash) {
      // Room for the backslash, the x, two digits and the closing NUL; c is unsigned, so %02X
      // cannot give more than two digits.
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Makes one pass and does not scan decoded bytes again, so a decoded backslash cannot start
// another escape. An incomplete form such as \x4 or \xZZ is kept as typed.
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' && IsHex(s[i + 2]) && IsHex(s[i + 3])) {
      // stoi cannot throw here, since both characters were just checked to be hex digits.
      out += static_cast<char>(std::stoi(s.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

// A decimal number (leading zeros are still decimal: "090" is 90) or 0x and hex digits,
// with an optional sign.
std::optional<int64_t> ParseInteger(const std::string& text) {
  // Index of the first character after an optional sign.
  size_t digits = text.empty() || (text[0] != '-' && text[0] != '+') ? 0 : 1;
  int base = 10;
  // The size test asks for a digit after the prefix, so a bare "0x" stays decimal and is refused
  // at its x. "-0x10" passes and gives -16.
  if (text.size() > digits + 2 && text[digits] == '0' &&
      (text[digits + 1] == 'x' || text[digits + 1] == 'X')) {
    base = 16;
    digits += 2;
  }
  // Refuses an empty text and a lone sign.
  if (digits >= text.size()) return std::nullopt;
  // Checked before the conversion because strtoll itself would skip leading blanks and stop
  // quietly at the first character it cannot use.
  for (size_t i = digits; i < text.size(); ++i)
    if (base == 10 ? !std::isdigit(static_cast<unsigned char>(text[i])) : !IsHex(text[i]))
      return std::nullopt;
  // strtoll sets errno on overflow but does not clear it on success, so an old error would make a
  // good number look bad.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, base);
  if (errno != 0 || *end != '\0') return std::nullopt;
  return v;
}

// Stores one FIELD=VALUE into a record; false (with a message) when it does not fit.
bool SetField(uint8_t* image, const rec::Field& f, const std::string& raw) {
  if (f.type == rec::FieldType::String) {
    // Measured after unescaping, so \x41 takes up one character of the field's room and not four.
    std::string value = Unescape(raw);
    if (value.size() > rec::StringRoom(f)) {
      std::cerr << "zephyr-drop: " << f.name << " holds at most " << rec::StringRoom(f)
                << " characters; the value has " << value.size() << "\n";
      return false;
    }
    rec::SetString(image, f, value);
    return true;
  }
  auto v = ParseInteger(raw);
  int64_t lo = 0, hi = 0;
  rec::NumberRange(f, lo, hi);
  // The bounds come from the field itself. A refused value returns before SetNumber, so the record
  // keeps what it had; an empty value is refused as well.
  if (!v || *v < lo || *v > hi) {
    std::cerr << "zephyr-drop: " << f.name << " must be a number from " << lo << " to " << hi
              << ", not \"" << raw << "\"\n";
    return false;
  }
  rec::SetNumber(image, f, *v);
  return true;
}

// Gives the value in a form SetField can parse. The two signed types need the signed reader, or a
// negative number would be shown as a large positive one.
std::string FieldText(const uint8_t* image, const rec::Field& f) {
  switch (f.type) {
    case rec::FieldType::String:
      return Escape(rec::GetString(image, f));
    case rec::FieldType::Integer:
    case rec::FieldType::LongInt:
      return std::to_string(rec::GetSigned(image, f));
    default:
      return std::to_string(rec::GetUnsigned(image, f));
  }
}

const char* TypeName(rec::FieldType t) {
  switch (t) {
    case rec::FieldType::String:
      return "string";
    case rec::FieldType::Byte:
      return "byte";
    case rec::FieldType::Boolean:
      return "boolean";
    case rec::FieldType::Word:
      return "word";
    case rec::FieldType::Integer:
      return "integer";
    case rec::FieldType::LongInt:
      return "longint";
  }
  // Reached only by a value outside the cases above.
  return "";
}

// What a field holds: "30 characters", "0..65535", "0 or 1 (any other byte reads as 1)".
std::string RoomText(const rec::Field& f) {
  if (f.type == rec::FieldType::String) return std::to_string(rec::StringRoom(f)) + " characters";
  if (f.type == rec::FieldType::Boolean) return "0 or 1 (any byte but 0 reads as true)";
  int64_t lo = 0, hi = 0;
  rec::NumberRange(f, lo, hi);
  return std::to_string(lo) + ".." + std::to_string(hi);
}

// The layout named on the command line, with the list of kinds when it is unknown.
const HostFileLayout* KindArgument(const std::string& name) {
  const HostFileLayout* layout = LayoutByName(name);
  // The message is printed here, so callers only turn nullptr into kExitUsage.
  if (layout == nullptr)
    std::cerr << "zephyr-drop: unknown file kind \"" << name
              << "\" (expected doorinfo, bbsconfig, conference or bbsdat)\n";
  return layout;
}

}  // namespace

const rec::Field* FindField(const HostFileLayout& layout, std::string_view name) {
  // The result points into the layout's own table, which lets MakeCommand recognise the first
  // field by its address.
  for (const auto& f : layout.fields)
    if (platform::SameIgnoringCase(name, f.name)) return &f;
  return nullptr;
}

const rec::Field& ClosestField(const HostFileLayout& layout, std::string_view name) {
  // Compared in lower case without the separators people add ("minutes_left").
  auto plain = [](std::string_view s) {
    std::string out;
    for (char c : s)
      if (c != '_' && c != '-' && c != ' ' && c != '.') out += AsciiLower(c);
    return out;
  };
  const std::string typed = plain(name);
  // The layout must have at least one field, since the result is a reference and there is no
  // "none" to return.
  const rec::Field* best = &layout.fields[0];
  size_t bestDistance = SIZE_MAX;
  for (const auto& f : layout.fields) {
    const std::string candidate = plain(f.name);
    // A name that holds what was typed ("Node" in NodeNumber) is as close as the letters
    // it adds; anything else counts its edits twice over.
    const size_t d = !typed.empty() && candidate.find(typed) != std::string::npos
                         ? candidate.size() - typed.size()
                         : 2 * EditDistance(typed, candidate);
    // The strict comparison gives a tie to the field listed first.
    if (d < bestDistance) {
      bestDistance = d;
      best = &f;
    }
  }
  return *best;
}

// Needs at least the kind and the file in args. The records are built in memory and written only
// after the last argument is accepted, so a bad FIELD=VALUE leaves an existing file alone.
int MakeCommand(const std::vector<std::string>& args) {
  const HostFileLayout* found = KindArgument(args[0]);
  if (found == nullptr) return kExitUsage;
  const HostFileLayout& layout = *found;
  const std::string& path = args[1];
  std::vector<uint8_t> bytes;
  size_t recordStart = 0;
  // A single-record file starts as all zero bytes, and fields that are not given stay zero. A
  // conference list starts empty and grows with each record.
  if (!layout.manyRecords) bytes.assign(layout.recordSize, 0);
  for (size_t i = 2; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Splits at the first '=', so the value may contain more of them.
    size_t eq = a.find('=');
    if (eq == std::string::npos) {
      std::cerr << "zephyr-drop: expected FIELD=VALUE, got \"" << a << "\"\n";
      return kExitUsage;
    }
    std::string name = a.substr(0, eq);
    const rec::Field* f = FindField(layout, name);
    if (!f) {
      std::cerr << "zephyr-drop: " << layout.name << " has no field named \"" << name
                << "\"; did you mean " << ClosestField(layout, name).name
                << "? (zephyr-drop fields " << layout.name << " lists them)\n";
      return kExitBadValue;
    }
    // In the conference list each ConferenceName starts the next record.
    if (layout.manyRecords && f == &layout.fields[0]) {
      // The new record begins at the old end: the first at 0, the second at recordSize. Later
      // fields go to this record until the next one starts.
      recordStart = bytes.size();
      bytes.resize(bytes.size() + layout.recordSize, 0);
    } else if (layout.manyRecords && bytes.empty()) {
      std::cerr << "zephyr-drop: " << f->name << " before the first " << layout.fields[0].name
                << "\n";
      return kExitUsage;
    }
    // The address is worked out anew for each field because resize may have moved the buffer.
    if (!SetField(bytes.data() + recordStart, *f, a.substr(eq + 1))) return kExitBadValue;
  }
  std::string error;
  if (!WriteWholeFile(path, bytes.data(), bytes.size(), error)) {
    std::cerr << "zephyr-drop: " << error << "\n";
    return kExitIo;
  }
  return 0;
}

int ShowCommand(const std::vector<std::string>& args) {
  const std::string& path = args[0];
  std::vector<uint8_t> bytes;
  std::string error;
  if (!ReadWholeFile(path, kRecordFileMaxBytes, bytes, error, true)) {
    std::cerr << "zephyr-drop: " << error << "\n";
    return kExitIo;
  }
  const HostFileLayout* layout = nullptr;
  if (args.size() == 2) {
    layout = KindArgument(args[1]);
    if (layout == nullptr) return kExitUsage;
  } else {
    // Without a KIND the file name decides first, and the size is tried only when the name tells
    // nothing. Notes and errors go to stderr, so stdout holds only FIELD=VALUE lines.
    layout = LayoutForFileName(path);
    if (layout == nullptr) {
      layout = LayoutForFileSize(bytes.size());
      if (layout == nullptr) {
        std::cerr << "zephyr-drop: cannot tell what kind of file " << path
                  << " is: its name is none of "
                  << "HRBDOOR.DAn, HARBOR.CFn, CONFER.CFG, BBS.DAT and its size (" << bytes.size()
                  << " bytes) fits no single kind; name the kind after it\n";
        return kExitUsage;
      }
      std::cerr << "zephyr-drop: " << path << " read as " << layout->name << " from its size ("
                << bytes.size() << " bytes)\n";
    }
  }
  // Guards the loop below, which reads at least one full record from the buffer.
  if (bytes.size() < layout->recordSize) {
    std::cerr << "zephyr-drop: " << path << " has " << bytes.size() << " bytes, less than one "
              << layout->name << " record (" << layout->recordSize << ")\n";
    return kExitBadValue;
  }
  // The division drops an incomplete last record: two and a half records show as two, and the rest
  // is reported after the loop.
  size_t records = layout->manyRecords ? bytes.size() / layout->recordSize : 1;
  for (size_t r = 0; r < records; ++r) {
    const uint8_t* image = bytes.data() + r * layout->recordSize;
    // Table order puts the first field at the head of each record, the place where make expects it
    // to start a new one.
    for (const auto& f : layout->fields) {
      std::string text = FieldText(image, f);
      // Empty entries of the computer-type array are left out; they read back as zero.
      if (text.empty() && std::strchr(f.name, '[') != nullptr) continue;
      std::cout << f.name << '=' << text << '\n';
    }
  }
  // Only a warning: the full records have been shown and the exit code stays 0.
  if (layout->manyRecords && bytes.size() % layout->recordSize != 0) {
    std::cerr << "zephyr-drop: " << path << " ends with " << bytes.size() % layout->recordSize
              << " bytes of an incomplete record\n";
  }
  return 0;
}

int FieldsCommand(const std::vector<std::string>& args) {
  const HostFileLayout* layout = KindArgument(args[0]);
  if (layout == nullptr) return kExitUsage;
  std::printf("%s: %s of %zu bytes\n", layout->name,
              layout->manyRecords ? "a sequence of records" : "one record", layout->recordSize);
  std::printf("%-22s %6s %6s  %-8s %s\n", "FIELD", "OFFSET", "BYTES", "TYPE", "ROOM");
  // The columns match the heading's widths. %u needs an unsigned int, and the braces reject at
  // compile time an offset or size type that would not fit one.
  for (const auto& f : layout->fields)
    std::printf("%-22s %6u %6u  %-8s %s\n", f.name, unsigned{f.offset}, unsigned{f.size},
                TypeName(f.type), RoomText(f).c_str());
  return 0;
}

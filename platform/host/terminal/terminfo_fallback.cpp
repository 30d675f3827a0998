// The built-in terminal description and the curses start on it.
#include "platform/host/terminal/terminfo_fallback.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>
#include <utility>

#include <ncursesw/term.h>

namespace platform {

namespace {

// Builds a compiled terminfo entry in memory from three capability tables and starts curses on it
// through a temporary folder. The format knows a capability only by its position, so
// FallbackTerminfo looks each name up in ncurses' own name arrays and then lays out header, names,
// booleans, numbers, string offsets and string table in that order. NewFallbackTerm saves the
// entry, points TERMINFO at it just while newterm runs, then restores the variable and deletes
// what it wrote.
constexpr uint16_t kLegacyMagic = 0432;

const std::initializer_list<const char*> kBooleans = {"am", "xenl", "msgr"};
// 8 foregrounds times 8 backgrounds need the 64 pairs; with fewer, TerminalBridge::Open falls back
// to bold and reverse.
const std::initializer_list<std::pair<const char*, int>> kNumbers = {
    {"cols", 80}, {"lines", 24}, {"colors", 8}, {"pairs", 64}, {"it", 8}};
// In cup, %i makes the zero-based position one-based: row 0, column 0 is sent as ESC[1;1H. There
// is no smcup, so Close leaves no screen text behind on this description.
const std::initializer_list<std::pair<const char*, const char*>> kStrings = {
    {"bel", "\a"},
    {"cr", "\r"},
    {"ht", "\t"},
    {"ind", "\n"},
    {"cud1", "\n"},
    {"cub1", "\b"},
    {"cuf1", "\x1b[C"},
    {"cuu1", "\x1b[A"},
    {"cub", "\x1b[%p1%dD"},
    {"cuf", "\x1b[%p1%dC"},
    {"cuu", "\x1b[%p1%dA"},
    {"cud", "\x1b[%p1%dB"},
    {"home", "\x1b[H"},
    {"cup", "\x1b[%i%p1%d;%p2%dH"},
    {"clear", "\x1b[H\x1b[2J"},
    {"ed", "\x1b[J"},
    {"el", "\x1b[K"},
    {"sgr0", "\x1b[0m"},
    {"bold", "\x1b[1m"},
    {"blink", "\x1b[5m"},
    {"rev", "\x1b[7m"},
    {"smso", "\x1b[7m"},
    {"rmso", "\x1b[27m"},
    {"smul", "\x1b[4m"},
    {"rmul", "\x1b[24m"},
    {"setaf", "\x1b[3%p1%dm"},
    {"setab", "\x1b[4%p1%dm"},
    {"op", "\x1b[39;49m"},
    {"civis", "\x1b[?25l"},
    {"cnorm", "\x1b[?25h"},
};

// Index of a capability in one of ncurses' name tables (its place in the format).
int IndexOf(NCURSES_CONST char* const* names, const char* name) {
  for (int i = 0; names[i] != nullptr; ++i)
    if (std::strcmp(names[i], name) == 0) return i;
  return -1;
}

// Low byte first, as the format wants: 0432 (0x11A) goes out as 1A 01, and -1 as FF FF, the mark
// of an absent capability.
void PutShort(std::vector<uint8_t>& out, int v) {
  out.push_back(static_cast<uint8_t>(v & 0xFF));
  out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose runs even after a short write, and its result counts because buffered bytes may fail
  // only then.
  return std::fclose(f) == 0 && ok;
}

}  // namespace

std::vector<uint8_t> FallbackTerminfo(const std::string& name) {
  std::vector<int8_t> booleans;
  std::vector<int> numbers;
  std::vector<int> offsets;
  std::string table;
  for (const char* cap : kBooleans) {
    const int i = IndexOf(boolnames, cap);
    if (i < 0) continue;
    if (static_cast<size_t>(i) >= booleans.size()) booleans.resize(static_cast<size_t>(i) + 1, 0);
    booleans[static_cast<size_t>(i)] = 1;
  }
  for (const auto& [cap, value] : kNumbers) {
    const int i = IndexOf(numnames, cap);
    if (i < 0) continue;
    // Gaps up to the new index are filled with -1, so capabilities not listed here read as absent
    // rather than as 0.
    if (static_cast<size_t>(i) >= numbers.size()) numbers.resize(static_cast<size_t>(i) + 1, -1);
    numbers[static_cast<size_t>(i)] = value;
  }
  for (const auto& [cap, value] : kStrings) {
    const int i = IndexOf(strnames, cap);
    if (i < 0) continue;
    if (static_cast<size_t>(i) >= offsets.size()) offsets.resize(static_cast<size_t>(i) + 1, -1);
    // The offset is taken before the text is appended: bel starts at 0, cr at 2 and ht at 4, each
    // with its closing NUL.
    offsets[static_cast<size_t>(i)] = static_cast<int>(table.size());
    table += value;
    table += '\0';
  }
  const std::string names = name + "|ANSI terminal, the console's own description";
  std::vector<uint8_t> out;
  PutShort(out, kLegacyMagic);
  // The extra one counts the NUL pushed after the names.
  PutShort(out, static_cast<int>(names.size() + 1));
  PutShort(out, static_cast<int>(booleans.size()));
  PutShort(out, static_cast<int>(numbers.size()));
  PutShort(out, static_cast<int>(offsets.size()));
  PutShort(out, static_cast<int>(table.size()));
  out.insert(out.end(), names.begin(), names.end());
  out.push_back(0);
  for (const int8_t b : booleans) out.push_back(static_cast<uint8_t>(b));
  // Numbers start on an even byte.
  if ((names.size() + 1 + booleans.size()) % 2 != 0) out.push_back(0);
  for (const int v : numbers) PutShort(out, v);
  for (const int v : offsets) PutShort(out, v);
  out.insert(out.end(), table.begin(), table.end());
  return out;
}

SCREEN* NewFallbackTerm(FILE* out, FILE* in) {
  const char* tmp = std::getenv("TMPDIR");
  std::string folder =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zephyr-term.XXXXXX";
  // mkdtemp replaces the X's in place, so from here on folder holds the real path.
  if (mkdtemp(folder.data()) == nullptr) return nullptr;
  const std::vector<uint8_t> entry = FallbackTerminfo(kFallbackTermName);
  // The entry goes under its first letter and under that letter's hex code, as
  // terminfo databases are laid out on different systems.
  const std::string name = kFallbackTermName;
  char hex[3];
  // For "zephyr-ansi" the two folders are "z" and "7a"; one successful copy is enough to go on.
  std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(name[0]));
  const std::string dirs[] = {folder + "/" + name.substr(0, 1), folder + "/" + hex};
  bool written = false;
  for (const std::string& d : dirs)
    if (mkdir(d.c_str(), 0700) == 0 && WriteFile(d + "/" + name, entry)) written = true;

  SCREEN* screen = nullptr;
  if (written) {
    const char* old = std::getenv("TERMINFO");
    // Copied, because setenv may invalidate the pointer getenv returned.
    const std::string saved = old != nullptr ? old : "";
    setenv("TERMINFO", folder.c_str(), 1);
    screen = newterm(kFallbackTermName, out, in);
    if (old != nullptr)
      setenv("TERMINFO", saved.c_str(), 1);
    else
      unsetenv("TERMINFO");
  }
  // Runs whether or not newterm succeeded. Files go before their folders, since rmdir removes only
  // empty ones.
  for (const std::string& d : dirs) {
    unlink((d + "/" + name).c_str());
    rmdir(d.c_str());
  }
  rmdir(folder.c_str());
  return screen;
}

}  // namespace platform

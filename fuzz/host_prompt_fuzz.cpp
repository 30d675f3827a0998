// Fuzzes the translation of PROMPT into the host shell's PS1. PS1 may hold nothing but the
// translation's own pieces (a prompt variable, ${PWD}, the time and date commands), so no
// text of the prompt reaches the shell's expansion; every prompt variable it names is set
// once, and the pieces shown in order are what DOS shows for the prompt.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "platform/dos/command_processor.h"
#include "platform/dos/version.h"

namespace {

// Markers for what the shell fills in when it shows the prompt.
constexpr char kPath[] = "\x01P";
constexpr char kTime[] = "\x01T";
constexpr char kDate[] = "\x01D";

// The prompt as DOS shows it, with the markers for path, time and date.
std::string DosView(std::string_view prompt, char drive) {
  const platform::dos::DosVersionNumber v = platform::dos::DosVersion();
  const std::string version = "DOS Version " + std::to_string(v.major) + "." +
                              (v.minor < 10 ? "0" : "") + std::to_string(v.minor);
  const std::map<char, std::string> codes = {
      {'P', kPath},   {'G', ">"},   {'L', "<"},    {'B', "|"},  {'Q', "="},
      {'$', "$"},     {'_', "\n"},  {'E', "\x1b"}, {'H', "\b"}, {'N', std::string(1, drive)},
      {'V', version}, {'T', kTime}, {'D', kDate}};
  std::string out;
  for (size_t i = 0; i < prompt.size(); ++i) {
    if (prompt[i] != '$') {
      out += prompt[i];
    } else if (i + 1 < prompt.size()) {
      char c = prompt[++i];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      const auto it = codes.find(c);
      if (it != codes.end()) out += it->second;
    }
  }
  return out;
}

bool Take(std::string_view& s, std::string_view piece) {
  if (s.substr(0, piece.size()) != piece) return false;
  s.remove_prefix(piece.size());
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const char drive = static_cast<char>('A' + data[0] % 26);
  const std::string_view prompt(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<std::string> env;
  const std::string ps1 = platform::dos::HostPrompt(prompt, drive, env);

  std::map<std::string, std::string> vars;
  for (const std::string& e : env) {
    const size_t eq = e.find('=');
    fuzzing::Check(eq != std::string::npos && e.compare(0, 14, "ZEPHYR_PROMPT_") == 0);
    fuzzing::Check(vars.emplace(e.substr(0, eq), e.substr(eq + 1)).second);  // each set once
    fuzzing::Check(eq + 1 < e.size());
    if (prompt.find('\0') == std::string_view::npos) fuzzing::Check(e.find('\0') == std::string::npos);
  }

  std::string shown;
  size_t used = 0;
  std::string_view rest = ps1;
  while (!rest.empty()) {
    if (Take(rest, "${PWD}")) {
      shown += kPath;
    } else if (Take(rest, "$(date +%H:%M:%S.00)")) {
      shown += kTime;
    } else if (Take(rest, "$(date '+%a %m-%d-%Y')")) {
      shown += kDate;
    } else {
      fuzzing::Check(Take(rest, "${"));
      const size_t end = rest.find('}');
      fuzzing::Check(end != std::string_view::npos);
      const auto it = vars.find(std::string(rest.substr(0, end)));
      fuzzing::Check(it != vars.end());
      shown += it->second;
      ++used;
      rest.remove_prefix(end + 1);
    }
  }
  fuzzing::Check(used == vars.size());
  fuzzing::Check(shown == DosView(prompt, drive));
  return 0;
}

// Reading and checking the ZEPHYR_* settings.
#include "platform/host/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "platform/bios/clock.h"
#include "platform/fossil/fossil_service.h"
#include "platform/host/console/console_socket.h"
#include "platform/host/host_path.h"
#include "platform/host/line/line_telnet.h"
#include "platform/host/serial_ports.h"
#include "platform/host/terminal/terminal_bridge.h"
#include "platform/machine/ascii.h"
#include "platform/machine/log.h"
#include "platform/memory/ems.h"
#include "platform/memory/xms.h"

namespace platform {

namespace {

// Turns the ZEPHYR_* variables into one PlatformSettings value, with an error message for what
// cannot be used. ReadPlatformSettings fetches each value through the lookup and hands it to a
// reader, which fills a field of a local copy or appends to the shared error list. That copy
// replaces the caller's only if the list has not grown, so a failed load leaves this object as it
// was. LoadPlatformSettings fills it from the environment and Settings() hands it out, so code
// that calls Settings() before a successful load sees the defaults.
PlatformSettings gSettings;

// NAME="value", the start of every message about a setting.
std::string Named(const std::string& name, const std::string& value) {
  return name + "=" + LogQuote(value);
}

// A file the door will write: its folder must exist and take new files, and the path
// must not be a folder. "" when it can be used, else why not.
std::string WritableFileProblem(const std::string& path) {
  if (IsFolder(path)) return "is a folder";
  const std::string folder = FolderOf(path);
  if (!IsFolder(folder)) return "the folder " + LogText(folder) + " does not exist";
  struct stat st {};
  // An existing file needs write permission on itself only. When stat fails the file would have to
  // be created, which takes write permission on the folder instead.
  if (stat(path.c_str(), &st) == 0) {
    if (access(path.c_str(), W_OK) != 0) return "the file cannot be written to";
  } else if (access(folder.c_str(), W_OK) != 0) {
    return "the folder " + LogText(folder) + " cannot be written to";
  }
  return "";
}

// One ZEPHYR_CONSOLE form: its name, the name of the argument after ":" for a form that
// takes one, and the argument's check ("" when it can be used, else why not).
struct ConsoleForm {
  const char* name;
  ConsoleMode mode;
  const char* argument;
  std::string (*check)(const std::string& argument);
};
// ReadConsole lowercases only what the user typed, so names here must be lower case to match. The
// error message lists the forms in this order.
constexpr ConsoleForm kConsoleForms[] = {
    {"auto", ConsoleMode::Auto, nullptr, nullptr},
    {"tty", ConsoleMode::Tty, nullptr, nullptr},
    {"none", ConsoleMode::None, nullptr, nullptr},
    {"socket", ConsoleMode::Socket, "PATH", ConsoleSocketPathProblem},
};

// "a, b or c" from the forms' names (with ":ARG" for those that take one).
std::string ConsoleFormList() {
  std::string out;
  const size_t n = std::size(kConsoleForms);
  for (size_t i = 0; i < n; ++i) {
    // The last item gets " or " and those between get a comma, giving "auto, tty, none or
    // socket:PATH".
    if (i > 0) out += i + 1 == n ? " or " : ", ";
    out += kConsoleForms[i].name;
    if (kConsoleForms[i].argument != nullptr) out += std::string(":") + kConsoleForms[i].argument;
  }
  return out;
}

void ReadConsole(const std::string& value, PlatformSettings& out,
                 std::vector<std::string>& errors) {
  if (value.empty()) return;
  // Only the first colon splits, so a socket path may contain more of them: "Socket:/tmp/a:b"
  // gives form "socket" and argument "/tmp/a:b". Without a colon, substr takes the whole value as
  // the form.
  const size_t colon = value.find(':');
  const std::string form = AsciiLowerString(value.substr(0, colon));
  for (const ConsoleForm& f : kConsoleForms) {
    if (form != f.name) continue;
    const bool takesArgument = f.argument != nullptr;
    const std::string argument = colon == std::string::npos ? "" : value.substr(colon + 1);
    // A known form used the wrong way, such as "tty:", "socket" or "socket:", leaves the loop and
    // gets the same message as an unknown form.
    if (takesArgument != (colon != std::string::npos) || (takesArgument && argument.empty())) break;
    if (f.check != nullptr) {
      const std::string problem = f.check(argument);
      if (!problem.empty()) {
        errors.push_back(Named("ZEPHYR_CONSOLE", value) + ": " + problem);
        return;
      }
    }
    out.console = f.mode;
    out.consoleArgument = argument;
    return;
  }
  errors.push_back(Named("ZEPHYR_CONSOLE", value) + ": expected " + ConsoleFormList());
}

void ReadVideo(const std::string& value, PlatformSettings& out, std::vector<std::string>& errors) {
  if (value.empty()) return;
  if (const auto adapter = ParseVideoAdapter(value)) {
    out.video = *adapter;
    return;
  }
  errors.push_back(Named("ZEPHYR_VIDEO", value) + ": expected vga, ega, cga or mono");
}

// A size in KB: decimal digits only, 0..max.
void ReadSize(const std::string& name, const std::string& value, uint32_t max, const char* what,
              uint32_t& out, std::vector<std::string>& errors) {
  // An empty value leaves `out` alone, so the default already in the struct stands; "0" is
  // different and is stored as zero.
  if (value.empty()) return;
  // Any number of digits (leading zeros too); the value stops growing once past `max`.
  uint64_t v = 0;
  bool ok = true;
  for (const char c : value) {
    if (c < '0' || c > '9') ok = false;
    // Growth stops after the first step past `max`, so v stays at or below max * 10 + 9, which 64
    // bits hold for any 32-bit max. With max 100, "99999" goes 9, 99, 999 and stays there, still
    // too large for the test below.
    if (ok && v <= max) v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (ok && v <= max) {
    out = static_cast<uint32_t>(v);
    return;
  }
  errors.push_back(Named(name, value) + ": expected a size in KB from 0 (no " + what + ") to " +
                   std::to_string(max) + ", for example " +
                   (name == "ZEPHYR_EMS" ? "4096" : "16384"));
}

void ReadDrives(const std::string& value, PlatformSettings& out, std::vector<std::string>& errors) {
  if (value.empty()) return;
  // Collected apart from `out`, so an error in a later item does not leave half a drive list
  // behind.
  std::vector<DriveSetting> drives;
  std::string_view rest = value;
  while (true) {
    const size_t comma = rest.find(',');
    // With no comma left, substr takes all the rest. An empty item, as after the trailing comma in
    // "C=/,", has no "=" and is refused below.
    const std::string_view item = TrimBlanks(rest.substr(0, comma));
    const size_t eq = item.find('=');
    const std::string_view letter = eq == std::string_view::npos ? item : TrimBlanks(item.substr(0, eq));
    const std::string folder =
        eq == std::string_view::npos ? "" : std::string(TrimBlanks(item.substr(eq + 1)));
    // Clearing bit 0x20 turns an ASCII lower case letter into upper case: 'c' (0x63) becomes 'C'
    // (0x43). A name that is not exactly one character becomes 0, which fails the range test.
    const char l = letter.size() == 1 ? static_cast<char>(letter[0] & ~0x20) : 0;
    if (eq == std::string_view::npos || l < 'A' || l > 'Z' || folder.empty()) {
      errors.push_back(Named("ZEPHYR_DRIVES", value) + ": " + LogQuote(item) +
                       " is not LETTER=FOLDER (expected items like C=/,D=/srv/files)");
      return;
    }
    // Compared after the case change, so "c=/a,C=/b" counts as the same drive twice.
    for (const DriveSetting& d : drives) {
      if (d.letter == l) {
        errors.push_back(Named("ZEPHYR_DRIVES", value) + ": drive " + l + " is given twice");
        return;
      }
    }
    if (!IsFolder(folder)) {
      errors.push_back(Named("ZEPHYR_DRIVES", value) + ": drive " + l + "'s folder " +
                       LogText(folder) + " does not exist");
      return;
    }
    drives.push_back({l, folder});
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  out.drives = std::move(drives);
}

void ReadFileSetting(const std::string& name, const std::string& value, bool dashIsStderr,
                     std::string& out, std::vector<std::string>& errors) {
  // An empty value, and "-" where it is accepted, names no file, so it is stored without the path
  // checks.
  if (value.empty() || (dashIsStderr && value == "-")) {
    out = value;
    return;
  }
  const std::string problem = WritableFileProblem(value);
  if (problem.empty()) {
    out = value;
    return;
  }
  errors.push_back(Named(name, value) + ": " + problem + " (expected a file in an existing folder" +
                   (dashIsStderr ? ", or - for standard error)" : ")"));
}

}  // namespace

std::string EnvironmentLookup(const std::string& name) {
  // getenv gives null for an unset variable, and a std::string must not be built from null. Unset
  // and empty therefore look the same to the readers.
  const char* v = std::getenv(name.c_str());
  return v == nullptr ? std::string() : std::string(v);
}

bool ReadSerialLineSettings(const SettingLookup& lookup, std::array<LineConfig, 9>& lines,
                            std::vector<std::string>& errors) {
  const size_t before = errors.size();
  // Index 0 stays unused so that the index is the COM number. The caller's array is replaced only
  // when no port gave an error.
  std::array<LineConfig, 9> read{};
  std::array<std::string, 9> values;
  for (int n = 1; n <= kSerialPorts; ++n) {
    values[n] = lookup("ZEPHYR_COM" + std::to_string(n));
    std::string error;
    if (!ReadLineConfig(n, values[n], read[n], error)) {
      errors.push_back(error);
      // Clears whatever the failed read left, so later ports are not compared with a half-read
      // address.
      read[n] = LineConfig{};
      continue;
    }
    if (read[n].kind == LineKind::None) continue;
    // Every line kind, a listen line's caller too, is refused here rather than run raw.
    if (read[n].telnet && !TelnetFilter::Available()) {
      errors.push_back(Named("ZEPHYR_COM" + std::to_string(n), values[n]) +
                       ": the telnet option is not available in this build (it needs libtelnet)");
      continue;
    }
    // A base of 0 stands for the port's standard address. Resolving it first also catches a port
    // given explicitly the address another one has by default.
    const uint16_t base = read[n].base != 0 ? read[n].base : SerialPortBase(n);
    // Looking only at lower ports reports a clash once, on the higher port; with COM1 and COM3 at
    // one address, the message is for COM3.
    for (int m = 1; m < n; ++m) {
      if (read[m].kind == LineKind::None) continue;
      const uint16_t other = read[m].base != 0 ? read[m].base : SerialPortBase(m);
      if (other == base) {
        errors.push_back(Named("ZEPHYR_COM" + std::to_string(n), values[n]) + ": COM" +
                         std::to_string(m) + " is already at that address");
        break;
      }
    }
  }
  if (errors.size() != before) return false;
  lines = read;
  return true;
}

bool ReadLogSetting(const SettingLookup& lookup, std::string& log,
                    std::vector<std::string>& errors) {
  // The list may already hold messages from earlier calls, so success means that it did not grow,
  // not that it is empty.
  const size_t before = errors.size();
  ReadFileSetting("ZEPHYR_LOG", lookup("ZEPHYR_LOG"), true, log, errors);
  return errors.size() == before;
}

bool ReadPlatformSettings(const SettingLookup& lookup, PlatformSettings& out,
                          std::vector<std::string>& errors) {
  const size_t before = errors.size();
  PlatformSettings s;

  s.clock = lookup("ZEPHYR_CLOCK");
  try {
    // Called only to check the text: the result is dropped and the setting keeps the string as
    // given. An exception other than invalid_argument passes on to the caller.
    ParseClockSpec(s.clock);
  } catch (const std::invalid_argument&) {
    errors.push_back(
        "ZEPHYR_CLOCK=" + LogQuote(s.clock) +
        " is not a valid clock setting (expected [HH:MM[:SS]][xFACTOR], for example 23:58x10)");
  }
  std::string error;
  if (!ParseFossilSetting(lookup("ZEPHYR_FOSSIL"), s.fossil, &error)) errors.push_back(error);
  // The result can be ignored because a failure has added to `errors`, which the count below
  // detects. Reading goes on after a bad setting so that one run reports problems in the others
  // too.
  ReadSerialLineSettings(lookup, s.lines, errors);
  ReadConsole(lookup("ZEPHYR_CONSOLE"), s, errors);
  ReadVideo(lookup("ZEPHYR_VIDEO"), s, errors);
  ReadFileSetting("ZEPHYR_SCREEN_DUMP", lookup("ZEPHYR_SCREEN_DUMP"), false, s.screenDump, errors);
  ReadDrives(lookup("ZEPHYR_DRIVES"), s, errors);
  ReadSize("ZEPHYR_EMS", lookup("ZEPHYR_EMS"), kEmsMaxKb, "expanded memory", s.emsKb, errors);
  ReadSize("ZEPHYR_XMS", lookup("ZEPHYR_XMS"), kXmsMaxKb, "extended memory", s.xmsKb, errors);
  ReadLogSetting(lookup, s.log, errors);

  if (errors.size() != before) return false;
  out = std::move(s);
  return true;
}

bool LoadPlatformSettings(std::vector<std::string>& errors) {
  return ReadPlatformSettings(EnvironmentLookup, gSettings, errors);
}

const PlatformSettings& Settings() {
  return gSettings;
}

}  // namespace platform

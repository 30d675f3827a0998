// DOS and host forms of the environment's path variables.
#include "platform/dos/dos_environment.h"

#include <cstdlib>

#include "platform/dos/directories.h"
#include "platform/dos/paths.h"
#include "platform/machine/ascii.h"

namespace platform::dos {

namespace {

bool IsPathName(std::string_view name) {
  return name == "TMP" || name == "TEMP";
}

// Joins the elements of a `from`-separated list that `convert` takes, `to`-separated. An
// element whose converted form holds `to` is left out: it would read as two elements, the
// second of them relative to whatever directory the reader is in.
template <typename Convert>
std::string ConvertList(std::string_view list, char from, char to, Convert convert) {
  std::string out;
  while (!list.empty()) {
    const size_t cut = list.find(from);
    const std::string_view element = list.substr(0, cut);
    list = cut == std::string_view::npos ? std::string_view{} : list.substr(cut + 1);
    std::string converted;
    if (element.empty() || !convert(element, converted)) continue;
    if (converted.find(to) != std::string::npos) continue;
    out += (out.empty() ? std::string() : std::string(1, to)) + converted;
  }
  return out;
}

}  // namespace

std::string DosPathList(std::string_view hostList) {
  return ConvertList(hostList, ':', ';',
                     [](std::string_view e, std::string& dos) { return HostToDosPath(e, dos); });
}

std::string HostPathList(std::string_view dosList) {
  return ConvertList(dosList, ';', ':', [](std::string_view e, std::string& host) {
    // The command drive has no host directory.
    const char commandDrive = CommandDriveLetter();
    if (e.size() >= 2 && e[1] == ':' && commandDrive != 0 && AsciiUpper(e[0]) == commandDrive)
      return false;
    return MapDosPath(e, host);
  });
}

std::string HostEnvironmentEntry(std::string_view entry) {
  const size_t eq = entry.find('=');
  if (eq == std::string_view::npos) return std::string(entry);
  const std::string_view name = entry.substr(0, eq), value = entry.substr(eq + 1);
  if (name == "PATH") return "PATH=" + HostPathList(value);
  std::string host;
  if (IsPathName(name) && MapDosPath(value, host)) return std::string(name) + "=" + host;
  return std::string(entry);
}

void MakeDosEnvironment() {
  if (const char* path = std::getenv("PATH")) {
    std::string dos = DosPathList(path);
    const std::string command = CommandProcessorPath();
    if (!command.empty()) dos += (dos.empty() ? "" : ";") + command.substr(0, 3);
    setenv("PATH", dos.c_str(), 1);
  }
  for (const char* name : {"TMP", "TEMP"}) {
    const char* value = std::getenv(name);
    std::string dos;
    if (value != nullptr && HostToDosPath(value, dos)) setenv(name, dos.c_str(), 1);
  }
  if (std::getenv("COMSPEC") == nullptr) {
    const std::string command = CommandProcessorPath();
    if (!command.empty()) setenv("COMSPEC", command.c_str(), 1);
  }
}

}  // namespace platform::dos

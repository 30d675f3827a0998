// DOS and host forms of the environment's path variables.
#include "platform/dos/dos_environment.h"

#include <cstdlib>

#include "platform/dos/directories.h"
#include "platform/dos/paths.h"

namespace platform::dos {

namespace {

bool IsPathName(std::string_view name) {
  return name == "TMP" || name == "TEMP";
}

}  // namespace

std::string DosPathList(std::string_view hostList) {
  std::string out;
  while (!hostList.empty()) {
    const size_t colon = hostList.find(':');
    const std::string_view element = hostList.substr(0, colon);
    hostList = colon == std::string_view::npos ? std::string_view{} : hostList.substr(colon + 1);
    std::string dos;
    if (!HostToDosPath(element, dos)) continue;
    out += (out.empty() ? "" : ";") + dos;
  }
  return out;
}

std::string HostPathList(std::string_view dosList) {
  std::string out;
  while (!dosList.empty()) {
    const size_t semi = dosList.find(';');
    const std::string_view element = dosList.substr(0, semi);
    dosList = semi == std::string_view::npos ? std::string_view{} : dosList.substr(semi + 1);
    if (element.empty() ||
        (element.size() >= 2 && element[1] == ':' &&
         IsCommandProcessor(std::string(element.substr(0, 2)) + "\\COMMAND.COM")))
      continue;
    std::string host;
    if (!MapDosPath(element, host)) continue;
    out += (out.empty() ? "" : ":") + host;
  }
  return out;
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

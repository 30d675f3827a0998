// DOS and host forms of the environment's path variables.
#include "platform/dos/dos_environment.h"

#include <sys/stat.h>

#include <cstdlib>
#include <vector>

#include "platform/dos/directories.h"
#include "platform/dos/folder_alias.h"
#include "platform/dos/paths.h"
#include "platform/machine/ascii.h"
#include "platform/machine/log.h"

extern "C" char** environ;

namespace platform::dos {

namespace {

// The longest NAME=value entry the kit's environment copy keeps.
constexpr size_t kKitEntryMax = 255;

// What the door started with, for the entries a child must get back whole: the DOS entry
// as the kit sees it (cut to its 255 characters) and the host entry it stands for.
struct StartEntry {
  std::string dos;
  std::string host;
};
std::vector<StartEntry> gStartEntries;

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
  // A variable the door did not change goes back as the host gave it, whatever its length.
  for (const StartEntry& e : gStartEntries)
    if (entry == std::string_view(e.dos).substr(0, kKitEntryMax)) return e.host;
  const size_t eq = entry.find('=');
  if (eq == std::string_view::npos) return std::string(entry);
  const std::string_view name = entry.substr(0, eq), value = entry.substr(eq + 1);
  if (name == "PATH") return "PATH=" + HostPathList(value);
  std::string host;
  if (IsPathName(name) && MapDosPath(value, host)) return std::string(name) + "=" + host;
  return std::string(entry);
}

namespace {

// The host folder a variable's value names, in host or DOS form; false when it names no
// folder that exists.
bool HostFolderOf(std::string_view value, std::string& host) {
  if (value.empty()) return false;
  if (value.front() == '/')
    host = std::string(value);
  else if (!MapDosPath(value, host))
    return false;
  struct stat st;
  return stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// TMP or TEMP: a folder in the DOS form the kit can use (a letter of its own when needed).
void MakeSwapFolder(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return;
  std::string host, dos;
  if (HostFolderOf(value, host))
    dos = ShortDosFolder(host, name);
  else if (!HostToDosPath(value, dos))
    return;
  if (!dos.empty()) setenv(name, dos.c_str(), 1);
}

// HARBOR: kept as given unless the BBS folder would not fit the kit's 79 characters.
void MakeBbsFolder() {
  const char* value = std::getenv("HARBOR");
  if (value == nullptr) return;
  const std::string_view v = value;
  const bool separator = !v.empty() && (v.back() == '\\' || v.back() == '/');
  std::string host;
  if (v.size() + (separator ? 0 : 1) <= kBbsFolderMax || !HostFolderOf(v, host)) return;
  const std::string dos = ShortDosFolder(host, "HARBOR");
  if (!dos.empty()) setenv("HARBOR", dos.c_str(), 1);
}

// A COMSPEC in host form ("/bin/bash -l") names that host program: its DOS form, so the
// kit does not read "/" as the start of the arguments.
void MakeCommandProcessor() {
  const char* value = std::getenv("COMSPEC");
  if (value == nullptr) {
    const std::string command = CommandProcessorPath();
    if (!command.empty()) setenv("COMSPEC", command.c_str(), 1);
    return;
  }
  const std::string_view v = value;
  if (v.empty() || v.front() != '/') return;
  const size_t blank = v.find_first_of(" \t");
  const std::string program(v.substr(0, blank));
  const std::string args(blank == std::string_view::npos ? "" : v.substr(blank));
  const size_t slash = program.find_last_of('/');
  const std::string folder = slash == 0 ? "/" : program.substr(0, slash);
  const std::string name = program.substr(slash + 1);
  std::string host;
  if (name.empty() || !HostFolderOf(folder, host)) return;
  std::string dos = ShortDosFolder(host, "COMSPEC");
  if (dos.empty()) return;
  if (dos.back() != '\\') dos += '\\';
  setenv("COMSPEC", (dos + name + args).c_str(), 1);
  Log("COMSPEC=" + LogQuote(value) + " is the host program " + LogQuote(program) + ", " + dos +
      name + " for DOS");
}

// PATH in DOS form within the kit's 255 characters: whole elements are left out from the
// end (the command drive stays last), never a name cut; the child gets the host PATH.
void MakeDosPath(const char* hostPath) {
  std::string dos = DosPathList(hostPath);
  const std::string command = CommandProcessorPath();
  const std::string tail = command.empty() ? "" : command.substr(0, 3);
  const size_t room = kKitEntryMax - std::string_view("PATH=").size();
  int dropped = 0;
  while (!dos.empty() && dos.size() + (tail.empty() ? 0 : tail.size() + 1) > room) {
    const size_t cut = dos.find_last_of(';');
    dos.resize(cut == std::string::npos ? 0 : cut);
    ++dropped;
  }
  if (!tail.empty()) dos += (dos.empty() ? "" : ";") + tail;
  setenv("PATH", dos.c_str(), 1);
  if (dropped > 0)
    Log("PATH: " + std::to_string(dropped) +
        " elements at its end are left out of the DOS form (the kit keeps 255 characters); a "
        "child gets the host PATH whole");
}

}  // namespace

void MakeDosEnvironment() {
  std::vector<std::string> host;
  for (char** e = environ; *e != nullptr; ++e) host.emplace_back(*e);
  // The door's own folder first: the current drive is the one whose root holds it.
  const std::string cwd = WorkingDirectory();
  std::string dosCwd;
  if (!HostToDosPath(cwd, dosCwd) || !FitsDosLimits(dosCwd))
    ShortDosFolder(cwd, "the door's working folder");
  if (const char* path = std::getenv("PATH")) MakeDosPath(path);
  MakeSwapFolder("TMP");
  MakeSwapFolder("TEMP");
  MakeBbsFolder();
  MakeCommandProcessor();
  // The entries a child must get back as the host had them: those rewritten here and
  // those longer than the kit keeps.
  gStartEntries.clear();
  for (const std::string& h : host) {
    const size_t eq = h.find('=');
    if (eq == std::string::npos) continue;
    const char* now = std::getenv(h.substr(0, eq).c_str());
    if (now == nullptr) continue;
    const std::string dos = h.substr(0, eq + 1) + now;
    if (dos != h || dos.size() > kKitEntryMax) gStartEntries.push_back({dos, h});
  }
}

void ForgetStartEnvironment() {
  gStartEntries.clear();
}

}  // namespace platform::dos

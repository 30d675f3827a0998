// DOS path names mapped to host paths. Directories are listed on every call, since files
// come and go; the drive table is parsed again whenever ZEPHYR_DRIVES changes.
#include "platform/dos/paths.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/dos/files.h"
#include "platform/machine/ascii.h"

namespace platform::dos {
namespace {

// Whether `host` lies at or below `root` (everything lies below "/").
bool Inside(const std::string& root, const std::string& host) {
  return root == "/" || host == root ||
         (host.size() > root.size() && host.compare(0, root.size(), root) == 0 &&
          host[root.size()] == '/');
}

// The mapped drive whose root holds `host` most closely (0 when none).
char DriveHolding(const std::string& host) {
  char best = 0;
  size_t bestLen = 0;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::string root = DriveRoot(letter);
    if (!root.empty() && Inside(root, host) && root.size() > bestLen) {
      best = letter;
      bestLen = root.size();
    }
  }
  return best;
}

// Drops trailing slashes except the one of "/".
std::string NormaliseRoot(std::string root) {
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

// The current directory of each drive that is not the current one: components below
// its root, "/"-separated ("" = the root).
std::string gDriveDirectory[26];

// Splits on both separators, dropping empty parts.
std::vector<std::string> SplitComponents(std::string_view s) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsSeparator(s[i])) ++i;
    size_t j = i;
    while (j < s.size() && !IsSeparator(s[j])) ++j;
    if (j > i) parts.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return parts;
}

std::string Join(const std::string& root, const std::string& name) {
  if (root.empty() || root.back() == '/') return root + name;
  return root + "/" + name;
}

// The entry of dir whose name equals name ignoring case; exact case first, then the
// lowest name in byte order so the choice does not depend on directory order.
// Returns false when no entry matches.
bool MatchEntry(const std::string& dir, const std::string& name, std::string& found) {
  struct stat st;
  if (lstat(Join(dir, name).c_str(), &st) == 0) {
    found = name;
    return true;
  }
  DIR* d = opendir(dir.empty() ? "/" : dir.c_str());
  if (d == nullptr) return false;
  bool any = false;
  while (dirent* e = readdir(d)) {
    std::string_view entry = e->d_name;
    if (entry == "." || entry == "..") continue;
    if (SameIgnoringCase(entry, name) && (!any || entry < found)) {
      found = std::string(entry);
      any = true;
    }
  }
  closedir(d);
  return any;
}

// The root of every drive from ZEPHYR_DRIVES, parsed again only when the variable changes
// (every path lookup asks, often once per letter). A relative folder counts from the
// working directory when the value is first seen, so a later change of directory does not
// move the drive.
const std::array<std::string, 26>& DriveRoots() {
  static std::array<std::string, 26> roots;
  static std::string parsedText;
  static bool parsed = false;
  const char* env = std::getenv("ZEPHYR_DRIVES");
  if (parsed && parsedText == (env != nullptr ? env : "")) return roots;
  parsed = true;
  parsedText = env != nullptr ? env : "";
  roots.fill("");
  roots['C' - 'A'] = "/";
  std::string_view rest = parsedText;
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    size_t eq = item.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view name = TrimBlanks(item.substr(0, eq));
    if (name.size() != 1) continue;
    const char letter = AsciiUpper(name[0]);
    if (letter < 'A' || letter > 'Z') continue;
    std::string_view path = TrimBlanks(item.substr(eq + 1));
    if (path.empty()) continue;
    roots[static_cast<size_t>(letter - 'A')] = NormaliseRoot(
        path.front() == '/' ? std::string(path) : Join(WorkingDirectory(), std::string(path)));
  }
  return roots;
}

// Drive letters the platform gave folders of its own (SetAliasDrive).
std::array<std::string, 26> gAliasRoots;

}  // namespace

std::string DriveRoot(char letter) {
  letter = AsciiUpper(letter);
  if (letter < 'A' || letter > 'Z') return "";
  const std::string& root = DriveRoots()[static_cast<size_t>(letter - 'A')];
  return root.empty() ? gAliasRoots[static_cast<size_t>(letter - 'A')] : root;
}

void SetAliasDrive(char letter, std::string_view hostFolder) {
  letter = AsciiUpper(letter);
  if (letter < 'A' || letter > 'Z') return;
  gAliasRoots[static_cast<size_t>(letter - 'A')] =
      hostFolder.empty() ? std::string() : NormaliseRoot(std::string(hostFolder));
}

std::string WorkingDirectory() {
  std::vector<char> buf(4096);
  while (getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return "/";
    buf.resize(buf.size() * 2);
  }
  return buf.data();
}

bool PathBelow(const std::string& root, const std::string& host, std::string& rest) {
  if (!Inside(root, host)) return false;
  if (root == "/")
    rest = host.size() > 1 ? host.substr(1) : "";
  else
    rest = host == root ? "" : host.substr(root.size() + 1);
  return true;
}

char CurrentDrive() {
  const char drive = DriveHolding(WorkingDirectory());
  return drive != 0 ? drive : 'C';
}

bool MapDosPath(std::string_view dosPath, std::string& hostPath) {
  if (dosPath.find('\0') != std::string_view::npos) return false;

  std::string root;                // host directory that ".." never climbs above
  std::vector<std::string> start;  // components below root already resolved
  std::string_view rest = dosPath;

  // The working directory as root plus components, rooted at the drive it lies on.
  auto fromWorkingDirectory = [&](char drive) {
    std::string cwd = WorkingDirectory();
    std::string driveRoot = DriveRoot(drive);
    if (!driveRoot.empty() && driveRoot != "/" && Inside(driveRoot, cwd)) {
      root = driveRoot;
      start = SplitComponents(std::string_view(cwd).substr(driveRoot.size()));
    } else {
      root = "/";
      start = SplitComponents(cwd);
    }
  };

  if (rest.size() >= 2 && rest[1] == ':' &&
      ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'))) {
    char drive = AsciiUpper(rest[0]);
    rest.remove_prefix(2);
    std::string driveRoot = DriveRoot(drive);
    if (driveRoot.empty()) return false;
    if (!rest.empty() && IsSeparator(rest.front())) {
      root = driveRoot;
    } else if (drive == CurrentDrive()) {
      fromWorkingDirectory(drive);
    } else {
      root = driveRoot;
      start = SplitComponents(DriveDirectory(drive));
    }
  } else if (!rest.empty() && rest.front() == '/') {
    root = "/";
  } else if (!rest.empty() && rest.front() == '\\') {
    root = DriveRoot(CurrentDrive());
    if (root.empty()) root = "/";
  } else {
    fromWorkingDirectory(CurrentDrive());
  }

  // Resolve the given components against what exists, starting below root.
  std::vector<std::string> resolved = std::move(start);
  bool missing = false;  // once a component is missing, nothing below it exists
  auto current = [&] {
    std::string path = root;
    for (const std::string& c : resolved) path = Join(path, c);
    return path;
  };
  for (std::string& part : SplitComponents(rest)) {
    if (part == ".") continue;
    if (part == "..") {
      if (!resolved.empty()) resolved.pop_back();
      missing = false;
      continue;
    }
    std::string found;
    if (!missing && MatchEntry(current(), part, found)) {
      resolved.push_back(found);
    } else {
      missing = true;
      resolved.push_back(part);
    }
  }
  hostPath = current();
  return true;
}

std::string MapPath(std::string_view dosPath) {
  std::string host;
  return MapDosPath(dosPath, host) ? host : std::string{};
}

std::string DriveDirectory(char letter) {
  letter = AsciiUpper(letter);
  return letter >= 'A' && letter <= 'Z' ? gDriveDirectory[letter - 'A'] : std::string{};
}

void SetDriveDirectory(char letter, std::string_view below) {
  letter = AsciiUpper(letter);
  if (letter < 'A' || letter > 'Z') return;
  std::string joined;
  for (const std::string& part : SplitComponents(below))
    joined += (joined.empty() ? "" : "/") + part;
  gDriveDirectory[letter - 'A'] = joined;
}

bool MapDosPathForLookup(std::string_view dosPath, std::string& hostPath) {
  if (!MapDosPath(dosPath, hostPath)) return false;
  struct stat st;
  if (lstat(hostPath.c_str(), &st) == 0) return true;
  // NAME.EXE without such a file: an executable host file NAME answers to it.
  const size_t slash = hostPath.find_last_of('/');
  const std::string name = hostPath.substr(slash + 1);
  if (name.size() < 5 || name.size() > 12 ||
      !SameIgnoringCase(std::string_view(name).substr(name.size() - 4), ".EXE"))
    return true;
  const std::string base = name.substr(0, name.size() - 4);
  if (base.find('.') != std::string::npos) return true;
  const std::string dir = slash == 0 ? "/" : hostPath.substr(0, slash);
  std::string found;
  if (!MatchEntry(dir, base, found)) return true;
  const std::string candidate = Join(dir, found);
  if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0)
    hostPath = candidate;
  return true;
}

bool HostToDosPath(std::string_view hostPath, std::string& dosPath) {
  if (hostPath.empty() || hostPath.front() != '/') return false;
  const std::string host = NormaliseRoot(std::string(hostPath));
  const char best = DriveHolding(host);
  std::string rest;
  if (best == 0 || !PathBelow(DriveRoot(best), host, rest)) return false;
  // A host name holding a backslash would read as two DOS names: another path.
  if (rest.find('\\') != std::string::npos) return false;
  dosPath = std::string(1, best) + ":\\";
  for (const std::string& part : SplitComponents(rest)) {
    if (dosPath.back() != '\\') dosPath += '\\';
    dosPath += part;
  }
  return true;
}

}  // namespace platform::dos

// Listing the console sockets below a folder.
#include "tools/console/list.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/host/terminal/cp437.h"

namespace console_tool {

namespace {

// Folder levels searched below the one given.
constexpr int kMaxDepth = 4;
// How long each door has to say its Hello.
constexpr int kHelloMs = 1000;

// Collects the sockets below `folder`, `depth` levels down.
void Walk(const std::string& folder, int depth, std::vector<std::string>& sockets) {
  DIR* dir = opendir(folder.c_str());
  // A folder that cannot be opened adds nothing and stops nothing: the walk goes on with its
  // neighbours.
  if (dir == nullptr) return;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    // The root is the one folder that already ends in a slash, so "/" and "a" give "/a" and not
    // "//a".
    const std::string path = folder == "/" ? "/" + name : folder + "/" + name;
    struct stat st {};
    // lstat reports a symbolic link as a link, neither socket nor folder, so links are passed over
    // and a link back to a parent cannot make the walk loop. An entry that vanished since readdir
    // is skipped.
    if (lstat(path.c_str(), &st) != 0) continue;
    // The folder given counts as depth 1, so with kMaxDepth 4 the socket /r/a/b/c/s is found from
    // /r, but /r/a/b/c/d is not entered.
    if (S_ISSOCK(st.st_mode))
      sockets.push_back(path);
    else if (S_ISDIR(st.st_mode) && depth < kMaxDepth)
      Walk(path, depth + 1, sockets);
  }
  closedir(dir);
}

std::string StateText(const ListedSocket& s) {
  switch (s.reach) {
    case Reach::Ok: {
      // Watching consoles are counted beside the one that holds the keyboard.
      const int watching = s.hello.watchers - (s.hello.attached ? 1 : 0);
      const std::string state = s.hello.attached ? "attached" : "free";
      return watching > 0 ? state + ", " + std::to_string(watching) + " watching" : state;
    }
    case Reach::Missing:
      return "gone";
    case Reach::NoAccess:
      return "no access";
    case Reach::Stale:
      return "stale (no door)";
    case Reach::NotADoor:
      return "not a door's console";
    case Reach::OtherUser:
      return "another user's";
    case Reach::Silent:
      return "no answer";
    case Reach::Untrusted:
      return "untrusted";
  }
  return "?";
}

std::string Pad(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

}  // namespace

std::vector<std::string> SocketPathsBelow(const std::string& folder) {
  // Trailing slashes go so that the joined paths have one form ("/run/doors//" gives
  // "/run/doors"); a lone "/" stays.
  std::string root = folder;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  std::vector<std::string> paths;
  Walk(root, 1, paths);
  // readdir gives names in no set order; sorting keeps listings comparable from one run to the
  // next.
  std::sort(paths.begin(), paths.end());
  return paths;
}

bool FindConsoleSockets(const std::string& folder, std::vector<ListedSocket>& out,
                        std::string& why) {
  out.clear();
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0) {
    why = std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    why = "it is not a folder";
    return false;
  }
  // Reading the folder gives the names, searching it lets lstat look at them; both are needed.
  // Walk itself reports no failure, so it has to be found here.
  if (access(folder.c_str(), R_OK | X_OK) != 0) {
    why = std::strerror(errno);
    return false;
  }
  for (const std::string& path : SocketPathsBelow(folder)) {
    ListedSocket s;
    s.path = path;
    DoorSocket door;
    std::string ignored;
    s.reach = ConnectDoor(path, kHelloMs, door, ignored);
    if (s.reach == Reach::Ok) {
      // Only an answer of Ok carries a Hello worth keeping; ListingTable shows dashes for the
      // others. The connection was made just to ask, so it is closed at once.
      s.hello = door.hello;
      close(door.fd);
    }
    out.push_back(std::move(s));
  }
  return true;
}

std::string ListingTable(const std::vector<ListedSocket>& sockets) {
  // The width of the heading "SOCKET", the least the first column can have.
  size_t width = 6;
  for (const ListedSocket& s : sockets) width = std::max(width, s.path.size());
  std::string out = Pad("SOCKET", width) + "  NODE  PID      CONSOLE               CALLER\n";
  for (const ListedSocket& s : sockets) {
    const bool ok = s.reach == Reach::Ok;
    std::string caller = ok && !s.hello.caller.empty() ? platform::Cp437ToUtf8(s.hello.caller) : "";
    // A local call without a caller's name shows "(local)" alone, one with a name has it appended,
    // and neither leaves "-".
    if (ok && s.hello.local) caller += caller.empty() ? "(local)" : " (local)";
    if (caller.empty()) caller = "-";
    const std::string node = ok && s.hello.node >= 0 ? std::to_string(s.hello.node) : "-";
    const std::string pid = ok ? std::to_string(s.hello.pid) : "-";
    char line[64];
    std::snprintf(line, sizeof line, "  %4s  %-7s  %-20s  ", node.c_str(), pid.c_str(),
                  StateText(s).c_str());
    out += Pad(s.path, width) + line + caller + "\n";
  }
  return out;
}

int RunList(const std::string& folder) {
  std::vector<ListedSocket> sockets;
  std::string why;
  if (!FindConsoleSockets(folder, sockets, why)) {
    std::fprintf(stderr, "zephyr-console: %s: %s\n", folder.c_str(), why.c_str());
    return kExitUnreachable;
  }
  if (sockets.empty()) {
    std::printf("no console sockets below %s\n", folder.c_str());
    // Finding no sockets is a listing made, not a failure.
    return kExitDetached;
  }
  const std::string table = ListingTable(sockets);
  std::fwrite(table.data(), 1, table.size(), stdout);
  return kExitDetached;
}

}  // namespace console_tool

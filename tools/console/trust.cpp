// The rule of which door sockets zephyr-console talks to.
#include "tools/console/trust.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace console_tool {

namespace {

// "door.sock" gives ".", "/door.sock" gives "/" and "/run/z/door.sock" gives "/run/z".
std::string FolderOfPath(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

bool ReadSocketFacts(const std::string& path, SocketFacts& facts, std::string& why) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    why = std::strerror(errno);
    return false;
  }
  if (S_ISLNK(st.st_mode)) {
    why = "it is a symbolic link (name the socket itself)";
    return false;
  }
  facts.socketOwner = st.st_uid;
  facts.folder = FolderOfPath(path);
  struct stat folder {};
  // stat follows links here, unlike the lstat above: the owner and mode that count are those of
  // the folder the socket really lies in.
  if (stat(facts.folder.c_str(), &folder) != 0) {
    why = "its folder cannot be looked at (" + std::string(std::strerror(errno)) + ")";
    return false;
  }
  facts.folderOwner = folder.st_uid;
  // Keeps the permission, set-id and sticky bits and drops the file type.
  facts.folderMode = folder.st_mode & 07777;
  return true;
}

std::string FolderTrustProblem(uid_t client, const SocketFacts& facts) {
  // This rule binds the superuser only; an ordinary user is judged by PeerTrustProblem alone.
  if (client != 0) return "";
  if ((facts.folderMode & (S_IWGRP | S_IWOTH)) != 0)
    return "its folder " + facts.folder +
           " can be written to by other users (a shared folder such as the system's "
           "temporary folder), so anyone could have put the socket there: serve the console "
           "in a private folder that only its user can write to";
  // With the socket owned by uid 1000, a folder of uid 1000 or 0 passes and one of uid 1001 is
  // refused.
  if (facts.folderOwner != 0 && facts.folderOwner != facts.socketOwner)
    return "its folder " + facts.folder + " belongs to uid " + std::to_string(facts.folderOwner) +
           ", not to the socket's owner (uid " + std::to_string(facts.socketOwner) +
           ") or the superuser";
  return "";
}

std::string PeerTrustProblem(uid_t client, uid_t peer, const SocketFacts& facts) {
  if (client == 0) {
    // For the superuser the process must match the socket's owner exactly: even a peer of uid 0 is
    // refused on a socket that uid 1000 owns.
    if (peer != facts.socketOwner)
      return "it is served by a process of uid " + std::to_string(peer) +
             ", not of the socket's owner (uid " + std::to_string(facts.socketOwner) + ")";
    return "";
  }
  if (peer != client && peer != 0)
    return "it is served by a process of another user (uid " + std::to_string(peer) + ")";
  return "";
}

}  // namespace console_tool

// Checking, making and removing the console's Unix socket.
#include "platform/host/console/console_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/host/host_path.h"
#include "platform/machine/log.h"

namespace platform {

namespace {

// Connections the listening socket holds before the door accepts them.
constexpr int kBacklog = 64;

// Zeroing the whole structure first is what ends the copied path with a NUL, since only the path's
// own bytes are copied. An empty path is refused because Linux would read a leading NUL as an
// abstract name, not a file.
bool FillAddress(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() > kMaxSocketPath) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

// What is at `path` now: "" when nothing is, or a stale socket of ours that may be
// replaced (`stale` set), else why it must be left alone.
std::string ExistingProblem(const std::string& path, bool& stale) {
  const std::string is = LogText(path) + " ";
  stale = false;
  struct stat st {};
  // lstat looks at the name itself, so a symbolic link is reported as a link and not judged by its
  // target.
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return "";
    return is + std::string("cannot be looked at (") + std::strerror(errno) + ")";
  }
  if (S_ISLNK(st.st_mode))
    return is + "is a symbolic link (the console is only made at a real path)";
  if (S_ISDIR(st.st_mode)) return is + "is a folder";
  if (!S_ISSOCK(st.st_mode)) return is + "exists and is not a socket (it is left as it is)";
  if (st.st_uid != geteuid())
    return is + "is a socket of another user (uid " + std::to_string(st.st_uid) + ")";
  const int fd = ConnectUnixSocket(path);
  // Connecting is the probe for a live door. EAGAIN counts as one too: a full backlog still means
  // a process is listening.
  if (fd >= 0 || errno == EAGAIN) {
    if (fd >= 0) close(fd);
    return is + "is the console of another door that is running";
  }
  if (errno == ECONNREFUSED) {
    stale = true;  // left by a door that has gone: nothing listens
    return "";
  }
  return is + std::string("is a socket that cannot be checked (") + std::strerror(errno) + ")";
}

}  // namespace

std::string ConsoleSocketPathProblem(const std::string& path) {
  if (path.size() > kMaxSocketPath)
    return "the path is " + std::to_string(path.size()) +
           " bytes long (a socket path has at most " + std::to_string(kMaxSocketPath) + ")";
  // back() needs a non-empty path, so callers must not pass "".
  if (path.back() == '/') return LogText(path) + " is a folder";
  const std::string folder = FolderOf(path);
  if (!IsFolder(folder)) return "the folder " + LogText(folder) + " does not exist";
  bool stale = false;
  const std::string problem = ExistingProblem(path, stale);
  if (!problem.empty()) return problem;
  // Making or removing a name needs write and search permission on the folder, not on the socket
  // itself.
  if (access(folder.c_str(), W_OK | X_OK) != 0)
    return "the folder " + LogText(folder) + " cannot be written to";
  return "";
}

int ListenConsoleSocket(const std::string& path, dev_t& device, ino_t& inode, std::string& why) {
  why = ConsoleSocketPathProblem(path);
  if (!why.empty()) return -1;
  bool stale = false;
  // The first check keeps its stale flag to itself, so the path is looked at again to learn
  // whether a socket must be removed before bind.
  why = ExistingProblem(path, stale);
  if (!why.empty()) return -1;
  // ENOENT is no failure here: the name is already free.
  if (stale && unlink(path.c_str()) != 0 && errno != ENOENT) {
    why = std::string("the stale socket cannot be removed (") + std::strerror(errno) + ")";
    return -1;
  }
  sockaddr_un address;
  FillAddress(path, address);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    why = std::string("no socket (") + std::strerror(errno) + ")";
    return -1;
  }
  // Owner-only from the start: nobody else can connect between bind and a chmod.
  const mode_t old = umask(0177);
  // bind creates the file with 0777 less the mask, 0777 & ~0177 = 0600. It never replaces an
  // existing name, hence the EADDRINUSE case below.
  const int bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int bindError = errno;
  // The mask belongs to the whole process, so it is put back at once, on success and failure
  // alike.
  umask(old);
  if (bound != 0) {
    why = bindError == EADDRINUSE
              ? std::string("something else appeared at the path meanwhile")
              : std::string("cannot be bound (") + std::strerror(bindError) + ")";
    close(fd);
    return -1;
  }
  struct stat st {};
  if (listen(fd, kBacklog) != 0 || lstat(path.c_str(), &st) != 0) {
    // The reason is built before unlink and close, which may change errno.
    why = std::string("cannot listen (") + std::strerror(errno) + ")";
    unlink(path.c_str());
    close(fd);
    return -1;
  }
  device = st.st_dev;
  inode = st.st_ino;
  return fd;
}

// A path can be reused, so device and inode must both match; a socket that another door has since
// made there stays.
void RemoveConsoleSocket(const std::string& path, dev_t device, ino_t inode) {
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == device &&
      st.st_ino == inode)
    unlink(path.c_str());
}

int ConnectUnixSocket(const std::string& path) {
  sockaddr_un address;
  if (!FillAddress(path, address)) {
    // An empty path gets this error as well.
    errno = ENAMETOOLONG;
    return -1;
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int rc;
  do {
    rc = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // close may overwrite errno, and ExistingProblem tells a stale socket from a live one by it.
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

}  // namespace platform

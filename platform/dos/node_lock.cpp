// The node's lock file: an flock taken without waiting, kept on a descriptor that no
// child inherits, so it lasts exactly as long as this process.
#include "platform/dos/node_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/dos/files.h"

namespace platform::dos {

namespace {

int gHeldFd = -1;

// A process id at the start of `text` ("4242", "4242\n"); 0 for anything else.
int PidFrom(const char* text) {
  char* end = nullptr;
  errno = 0;
  const long pid = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || pid <= 0 || pid > 0x3FFFFFFF) return 0;
  return static_cast<int>(pid);
}

// The process holding an flock on the file behind `st`, as /proc/locks lists it; 0 when
// it is not listed there.
int LockHolderFromProc(const struct stat& st) {
  std::ifstream locks("/proc/locks");
  char wanted[64];
  std::snprintf(wanted, sizeof wanted, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  std::string line;
  while (std::getline(locks, line)) {
    // "1: FLOCK  ADVISORY  WRITE 4242 fe:00:1234 0 EOF"; "1: -> FLOCK ..." is a waiter.
    std::istringstream in(line);
    std::string index, kind, mode, access, pid, file;
    in >> index >> kind >> mode >> access >> pid >> file;
    if (kind == "FLOCK" && file == wanted) return PidFrom(pid.c_str());
  }
  return 0;
}

// The process id the holder wrote into the lock file; 0 without one.
int LockHolderFromFile(int fd) {
  char text[32] = {};
  const ssize_t n = pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return 0;
  return PidFrom(text);
}

// Writes our process id into the lock file, for the next door's message and the sysop.
void NameHolder(int fd) {
  const std::string text = std::to_string(getpid()) + "\n";
  if (ftruncate(fd, 0) == 0 && pwrite(fd, text.data(), text.size(), 0) < 0) {
  }
}

}  // namespace

std::string NodeLockName(int node) {
  return "HRBDOOR.LK" + std::to_string(node);
}

NodeHold HoldNode(const std::string& bbsDir, int node) {
  NodeHold hold;
  hold.lockFile = MapPath(bbsDir + NodeLockName(node));
  if (hold.lockFile.empty()) {
    hold.error = "the folder cannot be named on this host";
    return hold;
  }
  // Never through a link or a FIFO someone left there; a file of another user that we
  // may only read still takes the lock.
  const int common = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  bool writable = true;
  int fd = open(hold.lockFile.c_str(), O_RDWR | O_CREAT | common, 0664);
  if (fd < 0 && errno == EACCES) {
    writable = false;
    fd = open(hold.lockFile.c_str(), O_RDONLY | common);
    if (fd < 0) errno = EACCES;
  }
  if (fd < 0) {
    hold.error = std::strerror(errno);
    return hold;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    hold.error = "not a regular file";
    close(fd);
    return hold;
  }
  struct stat held {};
  if (gHeldFd >= 0 && fstat(gHeldFd, &held) == 0 && held.st_dev == st.st_dev &&
      held.st_ino == st.st_ino) {
    close(fd);  // this process holds the node already
    hold.result = NodeHold::kHeld;
    return hold;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EWOULDBLOCK) {
      hold.result = NodeHold::kInUse;
      hold.holder = LockHolderFromProc(st);
      if (hold.holder == 0) hold.holder = LockHolderFromFile(fd);
    } else {
      hold.error = std::strerror(err);
    }
    close(fd);
    return hold;
  }
  if (writable) NameHolder(fd);
  ReleaseNode();
  gHeldFd = fd;
  hold.result = NodeHold::kHeld;
  return hold;
}

void ReleaseNode() {
  if (gHeldFd >= 0) close(gHeldFd);
  gHeldFd = -1;
}

}  // namespace platform::dos

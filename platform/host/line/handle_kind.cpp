// The kind of an inherited descriptor, checked before a line is made on it.
#include "platform/host/line/handle_kind.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

const char* KindName(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISLNK(mode)) return "a link";
  return "neither a socket, a terminal nor a pipe";
}

// The file behind the descriptor, as the kernel names it; empty when it gives none.
std::string FileOf(int fd) {
  char buf[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace

std::string LineHandleProblem(int fd) {
  struct stat st {};
  if (fd < 0 || fcntl(fd, F_GETFD) < 0) return "is not an open descriptor";
  if (fstat(fd, &st) != 0) return std::string("cannot be looked at: ") + std::strerror(errno);
  if (S_ISSOCK(st.st_mode) || isatty(fd)) return {};
  if (S_ISFIFO(st.st_mode)) {
    if ((fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDWR) return {};
    return "is a pipe open in one direction only; a caller's line needs both";
  }
  const std::string file = FileOf(fd);
  return "is " + (file.empty() ? "" : file + ", ") + KindName(st.st_mode) +
         ", not a socket, a terminal or a pipe";
}

}  // namespace platform

// Reopening a descriptor as a description of our own.
#include "platform/host/own_description.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace platform {

// Opens the descriptor's /proc/self/fd entry, which makes a new open file description with its own
// flags, then compares device and inode of both, closing the new one if they differ.
int OpenOwnDescription(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return -1;
  char path[48];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  const int own = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (own < 0) return -1;
  struct stat os {};
  if (fstat(own, &os) != 0 || os.st_dev != st.st_dev || os.st_ino != st.st_ino) {
    close(own);
    return -1;
  }
  return own;
}

}  // namespace platform

// Reading what a socket's peer end holds now, for tests on socket pairs.
#pragma once
#include <sys/socket.h>

#include <string>

namespace testsupport {

// Everything `fd` can read without waiting (the bytes a socket pair has delivered).
inline std::string ReadAvailable(int fd) {
  std::string s;
  char buf[65536];
  for (ssize_t n; (n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0;)
    s.append(buf, static_cast<size_t>(n));
  return s;
}

}  // namespace testsupport

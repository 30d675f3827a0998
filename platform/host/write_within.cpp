// Bounded writes to a non-blocking descriptor.
#include "platform/host/write_within.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

// Writes what the descriptor accepts, then polls for room and repeats until the text is gone;
// stallMs starts afresh at each wait, so a slow reader that keeps taking bytes can hold the call
// longer than that.
int WriteWithin(int fd, std::string_view text, int stallMs, bool socket) {
  while (!text.empty()) {
    const ssize_t w = socket ? send(fd, text.data(), text.size(), MSG_NOSIGNAL)
                             : write(fd, text.data(), text.size());
    if (w > 0) {
      text.remove_prefix(static_cast<size_t>(w));
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, stallMs) <= 0) return EAGAIN;
  }
  return 0;
}

}  // namespace platform

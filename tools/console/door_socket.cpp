// Connecting to a door's console socket.
#include "tools/console/door_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/bios/clock.h"
#include "platform/host/console/console_socket.h"
#include "tools/console/trust.h"

namespace console_tool {

namespace cp = platform::console_protocol;

namespace {

// Connects to a door's Unix socket, checks who serves it and reads its Hello before reporting
// success. ConnectDoor goes from checks on the path to the connection, then the peer's user, then
// the first frame, and turns the failure of each step into its own Reach value. ReadFrame serves
// that first frame and later ones; the reader in DoorSocket keeps bytes left over between calls,
// so the same object must be used for the whole connection.
int64_t NowMs() {
  return platform::HostMonotonicNs() / 1'000'000;
}

// A socket connected to `path`, non-blocking and close-on-exec. A door's backlog that is
// full (a flood of connections keeps it busy) is waited out in the kernel's queue for up
// to `timeoutMs`, which lets this connection in as soon as there is room; -1 with errno.
int ConnectWaiting(const std::string& path, int timeoutMs) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Checked before the memcpy into the fixed-size sun_path. The address was zeroed, so the bytes
  // after the path stay zero.
  if (path.empty() || path.size() > platform::kMaxSocketPath) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Split into seconds and microseconds: 1500 ms gives 1 s and 500000 us. The send time-out also
  // limits a blocking connect, which is why the socket becomes non-blocking only after connecting.
  timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  const int64_t until = NowMs() + timeoutMs;
  int rc;
  do {
    rc = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR && NowMs() < until);
  if (rc != 0) {
    // A connect that ran out of time may report either code; folding them into EAGAIN leaves
    // ConnectDoor one value to test. The copy also keeps close from changing the errno the caller
    // reads.
    const int error = errno == EINPROGRESS ? EAGAIN : errno;
    close(fd);
    errno = error;
    return -1;
  }
  // A zero timeval means no time limit, so the connect limit does not carry over to later sends.
  limit = {};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

}  // namespace

Reach ConnectDoor(const std::string& path, int timeoutMs, DoorSocket& door, std::string& why) {
  door = DoorSocket{};
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    why = errno == EACCES ? "permission denied" : "there is no socket there";
    return errno == EACCES ? Reach::NoAccess : Reach::Missing;
  }
  if (!S_ISSOCK(st.st_mode)) {
    why = "it is not a socket";
    return Reach::NotADoor;
  }
  // The superuser's rule is checked before anything is sent or read.
  const uid_t client = getuid();
  SocketFacts facts;
  // The facts are read only for user 0; for other users they stay as constructed when passed to
  // PeerTrustProblem below.
  if (client == 0) {
    if (!ReadSocketFacts(path, facts, why)) return Reach::Untrusted;
    why = FolderTrustProblem(client, facts);
    if (!why.empty()) return Reach::Untrusted;
  }
  door.fd = ConnectWaiting(path, timeoutMs);
  if (door.fd < 0) {
    const int error = errno;
    if (error == ECONNREFUSED) {
      why = "no door serves it any more (a stale socket)";
      return Reach::Stale;
    }
    if (error == EACCES || error == EPERM) {
      why = "permission denied (the socket is its owner's only)";
      return Reach::NoAccess;
    }
    why = error == EAGAIN ? "the door does not answer" : std::strerror(error);
    return Reach::Silent;
  }
  ucred peer{};
  socklen_t length = sizeof peer;
  if (getsockopt(door.fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
    why = "its process cannot be checked";
    peer.uid = static_cast<uid_t>(-1);
  } else {
    why = PeerTrustProblem(client, peer.uid, facts);
  }
  // From here on each failure closes the descriptor and sets it to -1, so the caller has one to
  // close only after Reach::Ok.
  if (!why.empty()) {
    close(door.fd);
    door.fd = -1;
    return client == 0 ? Reach::Untrusted : Reach::OtherUser;
  }
  cp::Frame frame;
  if (!ReadFrame(door, timeoutMs, frame, why)) {
    if (why.empty()) why = "the door does not answer";
    close(door.fd);
    door.fd = -1;
    return Reach::Silent;
  }
  if (frame.type != cp::MessageType::Hello || !cp::DecodeHello(frame.payload, door.hello, why)) {
    if (why.empty()) why = "it is not a door's console";
    close(door.fd);
    door.fd = -1;
    return Reach::NotADoor;
  }
  return Reach::Ok;
}

bool ReadFrame(DoorSocket& door, int timeoutMs, cp::Frame& frame, std::string& why) {
  // The deadline is fixed once, so a door sending a few bytes at a time cannot stretch the wait.
  const int64_t until = NowMs() + timeoutMs;
  for (;;) {
    // Buffered bytes are tried before the socket, because one read can bring several frames and
    // poll would not report those already taken in.
    switch (door.reader.Next(frame)) {
      case cp::FrameReader::Result::Frame:
        return true;
      case cp::FrameReader::Result::Error:
        why = "the door sent " + door.reader.Why();
        return false;
      case cp::FrameReader::Result::NeedMore:
        break;
    }
    const int64_t left = until - NowMs();
    // A time-out leaves why untouched; ConnectDoor relies on finding it empty to put in its own
    // text.
    if (left <= 0) return false;
    pollfd p{door.fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char buf[4096];
    const ssize_t n = read(door.fd, buf, sizeof buf);
    // The socket is non-blocking, so a read may find nothing even after poll; the loop goes on
    // with the time left.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      why = "the door closed the connection";
      return false;
    }
    door.reader.Feed(std::string_view(buf, static_cast<size_t>(n)));
  }
}

}  // namespace console_tool

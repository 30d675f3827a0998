// Non-blocking writes to standard error (and to any descriptor shared with others).
#include "platform/host/stderr_writer.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/bios/clock.h"
#include "platform/host/own_description.h"
#include "platform/machine/program_name.h"

namespace platform {

namespace {

// A write of at most this many bytes to a pipe is whole or nothing.
constexpr size_t kPiece = PIPE_BUF;

int64_t MonotonicMs() {
  return HostMonotonicNs() / 1'000'000;
}

}  // namespace

NonBlockingWriter::~NonBlockingWriter() {
  if (ownFd_ >= 0) close(ownFd_);
}

void NonBlockingWriter::Prepare() {
  if (mode_ != Mode::Unknown) return;
  mode_ = Mode::Polled;
  struct stat st {};
  if (fstat(fd_, &st) != 0) return;
  if (S_ISSOCK(st.st_mode)) {
    mode_ = Mode::Socket;
  } else if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) {
    mode_ = Mode::Plain;  // a file never waits for a reader (a full disk fails at once)
  } else if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
    // A pipe, a terminal or another device: O_NONBLOCK on a description of our own
    // leaves the one shared with the BBS as it is.
    ownFd_ = OpenOwnDescription(fd_);
    if (ownFd_ >= 0) mode_ = Mode::Own;
  }
}

size_t NonBlockingWriter::WriteSome(std::string_view piece) {
  piece = piece.substr(0, std::min(piece.size(), kPiece));
  if (piece.empty()) return 0;
  for (;;) {
    ssize_t n = -1;
    switch (mode_) {
      case Mode::Own:
        n = write(ownFd_, piece.data(), piece.size());
        break;
      case Mode::Socket:
        n = send(fd_, piece.data(), piece.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        break;
      case Mode::Plain:
        n = write(fd_, piece.data(), piece.size());
        break;
      case Mode::Unknown:
      case Mode::Polled: {
        // The shared description may block: write only when poll says a piece fits.
        pollfd p{fd_, POLLOUT, 0};
        const int ready = poll(&p, 1, 0);
        if (ready < 0 && errno == EINTR) continue;
        if (ready != 1 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 ||
            (p.revents & POLLOUT) == 0)
          return 0;
        n = write(fd_, piece.data(), piece.size());
        break;
      }
    }
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;  // EAGAIN, EPIPE, a full disk ...: nothing taken
    midLine_ = piece[static_cast<size_t>(n) - 1] != '\n';
    return static_cast<size_t>(n);
  }
}

size_t NonBlockingWriter::WritePieces(std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    const std::string_view rest = text.substr(done);
    size_t len = std::min(rest.size(), kPiece);
    if (len < rest.size()) {
      // Whole lines where they fit: a reader then never gets half a line from a drop.
      const size_t end = rest.substr(0, len).rfind('\n');
      if (end != std::string_view::npos) len = end + 1;
    }
    const size_t n = WriteSome(rest.substr(0, len));
    done += n;
    if (n < len) break;
  }
  return done;
}

bool NonBlockingWriter::ReportDropped() {
  if (dropped_ == reported_) return true;
  std::string note = midLine_ ? "\n" : "";
  note += platform::ProgramName() + ": " + std::to_string(dropped_ - reported_) +
          " bytes for standard error could not be written\n";
  const size_t n = WriteSome(note);
  if (n > 0) reported_ = dropped_;  // begun is reported: a cut note is not written twice
  return n == note.size();
}

bool NonBlockingWriter::Write(std::string_view text) {
  if (text.empty()) return true;
  Prepare();
  const size_t n = ReportDropped() ? WritePieces(text) : 0;
  dropped_ += text.size() - n;
  return n == text.size();
}

bool NonBlockingWriter::WriteWhole(std::string_view piece) {
  Prepare();
  size_t done = WriteSome(piece);
  if (done == 0) return false;
  // A terminal or a socket may take part of it: the rest at once, or the piece is cut.
  while (done < piece.size()) {
    const size_t n = WriteSome(piece.substr(done));
    if (n == 0) break;
    done += n;
  }
  return done == piece.size();
}

bool NonBlockingWriter::WriteWaiting(std::string_view text, int waitMs) {
  Prepare();
  const int64_t deadline = MonotonicMs() + std::max(0, waitMs);
  // Waits for room until the deadline; false when the time is up or the reader is gone.
  const auto waitForRoom = [&] {
    for (;;) {
      const int64_t left = deadline - MonotonicMs();
      if (left <= 0) return false;
      pollfd p{PollFd(), POLLOUT, 0};
      const int ready = poll(&p, 1, static_cast<int>(left));
      if (ready < 0 && errno == EINTR) continue;
      return ready == 1 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
    }
  };
  while (!ReportDropped()) {
    if (!waitForRoom()) {
      dropped_ += text.size();
      return false;
    }
  }
  size_t done = 0;
  while (done < text.size()) {
    done += WritePieces(text.substr(done));
    if (done < text.size() && !waitForRoom()) break;
  }
  dropped_ += text.size() - done;
  return done == text.size();
}

NonBlockingWriter& StderrWriter() {
  // Never destroyed: writes may come from the last shutdown steps.
  static NonBlockingWriter* const writer = new NonBlockingWriter(STDERR_FILENO);
  return *writer;
}

bool WriteStderr(std::string_view text) {
  return StderrWriter().Write(text);
}

}  // namespace platform

// The terminal renderer's output held in an in-memory file and moved to the terminal
// through a non-blocking description of its own.
#include "platform/host/terminal/terminal_output.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/bios/clock.h"
#include "platform/host/own_description.h"

namespace platform {

namespace {

// Held bytes already written are dropped from the front once this many have gathered.
constexpr size_t kCompactBytes = 65536;

}  // namespace

TerminalOutput::~TerminalOutput() {
  Stop();
}

bool TerminalOutput::Start(int rendererFd, int terminalFd, std::string& why) {
  if (Started()) return true;
  const int mem = memfd_create("glyphbox-screen", MFD_CLOEXEC);
  if (mem < 0) {
    why = std::string("no in-memory file for the screen: ") + std::strerror(errno);
    return false;
  }
  // The terminal opened again gives a description of our own, so O_NONBLOCK does not
  // reach the shell or anyone else sharing the terminal's descriptor. Where that cannot
  // be done, a duplicate is made non-blocking for each write only.
  int w = OpenOwnDescription(terminalFd);
  bool shared = false;
  if (w < 0) {
    w = fcntl(terminalFd, F_DUPFD_CLOEXEC, 0);
    shared = true;
  }
  if (w < 0 || dup3(mem, rendererFd, O_CLOEXEC) < 0) {
    why = std::string("cannot take over the terminal's output: ") + std::strerror(errno);
    close(mem);
    if (w >= 0) close(w);
    return false;
  }
  memFd_ = mem;
  writeFd_ = w;
  sharedFlags_ = shared;
  broken_ = false;
  Discard();
  return true;
}

void TerminalOutput::Stop() {
  if (memFd_ >= 0) close(memFd_);
  if (writeFd_ >= 0) close(writeFd_);
  memFd_ = writeFd_ = -1;
}

void TerminalOutput::Collect() {
  if (memFd_ < 0) return;
  // The renderer's writes advance the offset it shares with memFd_: everything before it
  // is new. Writing starts at the front again, over what was taken.
  const off_t end = lseek(memFd_, 0, SEEK_CUR);
  if (end <= 0) return;
  const size_t before = held_.size();
  held_.resize(before + static_cast<size_t>(end));
  size_t got = 0;
  while (got < static_cast<size_t>(end)) {
    const ssize_t n = pread(memFd_, held_.data() + before + got, static_cast<size_t>(end) - got,
                            static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  held_.resize(before + got);
  lseek(memFd_, 0, SEEK_SET);
  if (broken_) Discard();
}

bool TerminalOutput::WriteSome() {
  int flags = -1;
  if (sharedFlags_) {
    flags = fcntl(writeFd_, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK) == 0) fcntl(writeFd_, F_SETFL, flags | O_NONBLOCK);
  }
  ssize_t w;
  do {
    w = write(writeFd_, held_.data() + sent_, held_.size() - sent_);
  } while (w < 0 && errno == EINTR);
  const int error = errno;
  if (flags >= 0 && (flags & O_NONBLOCK) == 0) fcntl(writeFd_, F_SETFL, flags);
  if (w > 0) {
    sent_ += static_cast<size_t>(w);
    return true;
  }
  if (w < 0 && (error == EAGAIN || error == EWOULDBLOCK)) return false;
  broken_ = true;  // EIO after a hang-up, EBADF ...: nothing will be shown any more
  Discard();
  return false;
}

bool TerminalOutput::Push() {
  if (writeFd_ < 0 || broken_) {
    Discard();
    return true;
  }
  while (Holding() && WriteSome()) {
  }
  if (!Holding()) {
    Discard();
  } else if (sent_ >= kCompactBytes && sent_ * 2 >= held_.size()) {
    held_.erase(0, sent_);
    sent_ = 0;
  }
  return !Holding();
}

bool TerminalOutput::Drain(int stallMs) {
  int64_t lastProgressNs = HostMonotonicNs();
  size_t left = HeldBytes();
  while (!Push()) {
    const int64_t now = HostMonotonicNs();
    if (HeldBytes() < left) {
      left = HeldBytes();
      lastProgressNs = now;
    }
    const int64_t waitedMs = (now - lastProgressNs) / 1000000;
    if (waitedMs >= stallMs) break;
    pollfd p{writeFd_, POLLOUT, 0};
    poll(&p, 1, static_cast<int>(std::min<int64_t>(stallMs - waitedMs, 50)));
  }
  return !Holding();
}

}  // namespace platform

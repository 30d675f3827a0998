// Pty lines: master side as the line, slave name printed for the terminal program.
#include "platform/host/line/line_pty.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/host/line/line_buffer.h"
#include "platform/host/stderr_writer.h"

namespace platform {

namespace {

class PtyLine final : public BufferedLine {
 public:
  PtyLine(int master, int slave, std::string slaveName, std::unique_ptr<TelnetFilter> telnet)
      : BufferedLine(master, master, false, true, std::move(telnet),
                     "pseudo-terminal " + slaveName),
        slave_(slave),
        slaveName_(std::move(slaveName)) {
    // Opens of the slave from now on are other programs' (the line's own is done).
    watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch_ >= 0 && inotify_add_watch(watch_, slaveName_.c_str(), IN_OPEN) < 0) StopWatching();
  }
  ~PtyLine() override {
    FinishLine();
    if (slave_ >= 0) close(slave_);
    StopWatching();
  }
  const std::string& SlaveName() const { return slaveName_; }
  int WatchFd() const { return watch_; }

  // True once another program has opened the slave, or when that cannot be told.
  bool SlaveOpened() {
    if (watch_ < 0) return true;
    alignas(inotify_event) char buf[4096];
    const ssize_t n = read(watch_, buf, sizeof buf);
    if (n > 0) {
      for (ssize_t off = 0; off + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
        if ((ev->mask & IN_OPEN) != 0) opened_ = true;
        off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      StopWatching();
      return true;
    }
    if (opened_) StopWatching();
    return opened_;
  }

 protected:
  // Closing the master discards what the terminal program has not read yet (the farewell,
  // say): give it the time to read while it keeps reading, a few seconds at most. Bytes
  // just written reach the slave a moment later, so an empty slave counts only once it
  // has stayed empty for a while.
  void ReleaseHost() override {
    if (slave_ < 0) return;
    int left = -1, sameMs = 0;
    for (int waitedMs = 0; waitedMs < kReadWaitMs; waitedMs += kStepMs) {
      int now = 0;
      if (ioctl(slave_, FIONREAD, &now) != 0) return;
      sameMs = now == left ? sameMs + kStepMs : 0;
      left = now;
      if (sameMs >= (now == 0 ? kEmptyMs : kQuietMs)) return;
      usleep(kStepMs * 1000);
    }
  }
  // The terminal program sees the pty hang up.
  void HangUpHost() override {
    MarkDead();
    if (slave_ >= 0) close(slave_);
    if (inFd_ >= 0) close(inFd_);
    slave_ = inFd_ = outFd_ = -1;
  }

 private:
  static constexpr int kReadWaitMs = 3000;  // longest wait for the reader at the end
  static constexpr int kQuietMs = 500;      // a reader that took nothing for this long is gone
  static constexpr int kEmptyMs = 50;       // an empty slave this long has nothing on the way
  static constexpr int kStepMs = 10;

  void StopWatching() {
    if (watch_ >= 0) close(watch_);
    watch_ = -1;
  }

  int slave_;
  std::string slaveName_;
  int watch_ = -1;
  bool opened_ = false;
};

}  // namespace

std::unique_ptr<HostLine> OpenPtyLine(const LineConfig& config, std::string& error) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) {
    error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
    return nullptr;
  }
  char name[128] = {};
  if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
    error = std::string("cannot set up a pseudo-terminal: ") + std::strerror(errno);
    close(master);
    return nullptr;
  }
  const int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    error = std::string("cannot open ") + name + ": " + std::strerror(errno);
    close(master);
    return nullptr;
  }
  // Raw on the slave: nothing the door sends is echoed back or translated.
  termios t{};
  if (tcgetattr(slave, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
  }
  WriteStderr(std::string("Serial line on ") + name + "\n");
  return std::make_unique<PtyLine>(master, slave, name, MakeTelnetFilter(config));
}

std::string PtySlaveName(const HostLine& line) {
  const auto* pty = dynamic_cast<const PtyLine*>(&line);
  return pty == nullptr ? std::string() : pty->SlaveName();
}

int PtyOpenWatchFd(const HostLine& line) {
  const auto* pty = dynamic_cast<const PtyLine*>(&line);
  return pty == nullptr ? -1 : pty->WatchFd();
}

bool PtySlaveOpened(HostLine& line) {
  auto* pty = dynamic_cast<PtyLine*>(&line);
  return pty == nullptr || pty->SlaveOpened();
}

}  // namespace platform

// Pty lines: master side as the line, slave name printed for the terminal program.
#include "platform/host/line_pty.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/host/line_buffer.h"

namespace platform {

namespace {

// Creates a pseudo-terminal, keeps the master as the line and prints the slave's name for a
// terminal program to open. OpenPtyLine sets up both ends before PtyLine takes them over. The line
// holds its own slave descriptor, so the master doesn't see a hang-up when the terminal program
// closes its end and comes back later.
class PtyLine final : public BufferedLine {
 public:
  PtyLine(int master, int slave, std::string slaveName, std::unique_ptr<TelnetFilter> telnet)
      : BufferedLine(master, master, false, true, std::move(telnet), "pseudo-terminal " + slaveName),
        slave_(slave),
        slaveName_(std::move(slaveName)) {}
  ~PtyLine() override {
    FinishLine();
    if (slave_ >= 0) close(slave_);
  }
  const std::string& SlaveName() const { return slaveName_; }

 protected:
  // The terminal program sees the pty hang up.
  void HangUpHost() override {
    MarkDead();
    if (slave_ >= 0) close(slave_);
    if (inFd_ >= 0) close(inFd_);
    // Clearing the descriptors keeps the destructor from closing a number that may have been
    // reused. inFd_ and outFd_ are the same master, hence the single close above.
    slave_ = inFd_ = outFd_ = -1;
  }

 private:
  int slave_;
  std::string slaveName_;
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
    // Closed after the message is built, because close could change errno.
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
  std::fprintf(stderr, "Serial line on %s\n", name);
  // The filter never makes opening offers here, whatever config.passive says; it waits for the
  // peer to negotiate.
  return std::make_unique<PtyLine>(master, slave, name,
                                   config.telnet ? std::make_unique<TelnetFilter>(false) : nullptr);
}

// Gives an empty string for other kinds of line. The name stays available after a hang-up.
std::string PtySlaveName(const HostLine& line) {
  const auto* pty = dynamic_cast<const PtyLine*>(&line);
  return pty == nullptr ? std::string() : pty->SlaveName();
}

}  // namespace platform

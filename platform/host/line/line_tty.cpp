// Tty lines: raw termios, speed and format as divisor and LCR, modem-control ioctls.
#include "platform/host/line/line_tty.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/host/line/line_buffer.h"

namespace platform {

namespace {

// Runs a serial device as a line and translates between termios and the divisor and LCR a UART
// shows. OpenTtyLine opens the path, MakeTtyLine saves the modes, goes raw and probes for modem
// lines, and TtyLine works from there. It keeps two termios: saved_ goes back at release, current_
// follows each change that was applied. Modem inputs are read through RefreshModem, which caches
// them, while DTR and RTS are driven directly by ioctl.
struct Speed {
  speed_t code;
  uint32_t baud;
};

const Speed kSpeeds[] = {
    {B50, 50},       {B75, 75},       {B110, 110},     {B134, 134},     {B150, 150},
    {B200, 200},     {B300, 300},     {B600, 600},     {B1200, 1200},   {B1800, 1800},
    {B2400, 2400},   {B4800, 4800},   {B9600, 9600},   {B19200, 19200}, {B38400, 38400},
    {B57600, 57600}, {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B921600, 921600},
};

// Real time, coarse and cheap: limits how often the modem lines are read.
int64_t CoarseNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// At 4 ms, a door that polls the modem status in a tight loop costs at most about 250 TIOCMGET
// calls a second.
constexpr int64_t kModemRefreshNs = 4'000'000;

class TtyLine final : public BufferedLine {
 public:
  TtyLine(int fd, bool owned, std::unique_ptr<TelnetFilter> telnet, std::string description,
          const termios& saved, const termios& current, bool hasModem)
      : BufferedLine(fd, fd, false, owned, std::move(telnet), std::move(description)),
        saved_(saved),
        current_(current),
        hasModem_(hasModem),
        owned_(owned) {
    TermiosToLineSettings(current_, divisor_, lcr_);
    RefreshModem(true);
  }
  // FinishLine has to run here: in the base destructor, virtual calls no longer reach this class's
  // overrides.
  ~TtyLine() override { FinishLine(); }

  // The comma expression refreshes the cached bits before testing them. Without modem lines DSR
  // reads as on and RI as off.
  bool Dsr() const override { return !hasModem_ || (RefreshModem(false), (bits_ & TIOCM_DSR) != 0); }
  bool Ri() const override { return hasModem_ && (RefreshModem(false), (bits_ & TIOCM_RI) != 0); }
  // A full output buffer holds the door off first, whatever the real CTS says.
  bool Cts() const override {
    if (UnpacedRoom() == 0) return false;
    if (!hasModem_ || !Carrier()) return true;  // no carrier: output is discarded anyway
    RefreshModem(false);
    return (bits_ & TIOCM_CTS) != 0;
  }

  void SetRts(bool on) override {
    BufferedLine::SetRts(on);
    // With CRTSCTS the driver drives RTS from its own buffer, which fills once we stop
    // reading; otherwise the chip's RTS is the real one.
    if (hasModem_ && (current_.c_cflag & CRTSCTS) == 0 && on != realRts_) {
      int bit = TIOCM_RTS;
      ioctl(inFd_, on ? TIOCMBIS : TIOCMBIC, &bit);
      realRts_ = on;
    }
  }

  void SetLineSettings(uint16_t divisor, uint8_t lcr) override {
    uint16_t curDiv = 0;
    uint8_t curLcr = 0;
    GetLineSettings(curDiv, curLcr);
    // The base takes the requested values even when the tty is left alone below, so LCR bits 6 and
    // 7, which the format comparison masks out, still get through.
    BufferedLine::SetLineSettings(divisor, lcr);
    // Writing back what was read changes nothing (speeds above 115200 stay).
    if (divisor == curDiv && (lcr & 0x3F) == (curLcr & 0x3F)) return;
    // Divisor 0 names no speed, so the tty keeps its old speed and format.
    if (divisor == 0 || inFd_ < 0) return;
    termios t = current_;
    LineSettingsToTermios(divisor, lcr, t);
    // If this fails, current_ stays as it was and the read-back below returns the base to the old
    // settings. On success the values can still differ from the request: divisor 5 asks for 23040
    // baud, gets 19200 and reads back as 6.
    if (tcsetattr(inFd_, TCSANOW, &t) == 0) current_ = t;
    // What the tty really applied, for the chip and a paced line's character time alike.
    TermiosToLineSettings(current_, divisor, lcr);
    BufferedLine::SetLineSettings(divisor, lcr);
  }

 protected:
  // Death is tested first because a line without modem lines would otherwise report carrier for
  // good, even after its hang-up.
  bool Carrier() const override {
    if (Dead()) return false;
    if (!hasModem_) return true;
    RefreshModem(false);
    return (bits_ & TIOCM_CD) != 0;
  }

  void HangUpHost() override {
    if (!hasModem_) {
      MarkDead();
      return;
    }
    int bit = TIOCM_DTR;
    ioctl(inFd_, TIOCMBIC, &bit);
    // The line isn't marked dead here: the descriptor stays usable, and ServiceHost raises DTR
    // later.
    realDtrLow_ = true;
    realDtrLowNs_ = NowNs();
  }

  void ServiceHost(int64_t now) override {
    RefreshModem(false);
    // Both conditions must hold: the chip's DTR is up again, and the real one has been low for at
    // least 100 ms. A door that drops and raises DTR at once still gives the modem a pulse it can
    // see.
    if (realDtrLow_ && dtr_ && now - realDtrLowNs_ >= kTtyDtrHoldNs) {
      int bit = TIOCM_DTR;
      ioctl(inFd_, TIOCMBIS, &bit);
      realDtrLow_ = false;
    }
  }

  void ReleaseHost() override {
    if (inFd_ < 0) return;
    termios t = saved_;
    // Closing our own descriptor must not hang the caller up.
    if (owned_) t.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    tcsetattr(inFd_, TCSANOW, &t);
    // RTS isn't part of termios, so restoring saved_ would leave it low for the next program.
    if (hasModem_ && !realRts_) {
      int bit = TIOCM_RTS;
      ioctl(inFd_, TIOCMBIS, &bit);
    }
  }

 private:
  void RefreshModem(bool force) const {
    if (!hasModem_ || inFd_ < 0) return;
    const int64_t now = CoarseNs();
    if (!force && now - lastRefreshNs_ < kModemRefreshNs) return;
    // Stamped before the ioctl, so a failing device is also asked just once per interval; bits_
    // then keeps its last value.
    lastRefreshNs_ = now;
    int bits = 0;
    if (ioctl(inFd_, TIOCMGET, &bits) == 0) bits_ = bits;
  }

  termios saved_;
  termios current_;
  bool hasModem_;
  bool owned_;
  // Taken as high at the start, so a first SetRts(true) makes no ioctl.
  bool realRts_ = true;
  bool realDtrLow_ = false;
  int64_t realDtrLowNs_ = 0;
  mutable int bits_ = 0;
  mutable int64_t lastRefreshNs_ = 0;
};

}  // namespace

void TermiosToLineSettings(const termios& t, uint16_t& divisor, uint8_t& lcr) {
  const speed_t code = cfgetospeed(&t);
  for (const Speed& s : kSpeeds) {
    if (s.code == code) {
      // Speeds above the divisor clock would divide to 0, so they show as 1, the fastest divisor.
      // 9600 baud gives 12. A code missing from the table, such as B0, leaves the caller's divisor
      // untouched.
      divisor = static_cast<uint16_t>(s.baud >= kDivisorClockHz ? 1 : kDivisorClockHz / s.baud);
      break;
    }
  }
  uint8_t l = 0;
  switch (t.c_cflag & CSIZE) {
    case CS5: l = 0x00; break;
    case CS6: l = 0x01; break;
    case CS7: l = 0x02; break;
    default: l = 0x03; break;
  }
  if (t.c_cflag & CSTOPB) l |= 0x04;
  if (t.c_cflag & PARENB) {
    const bool odd = (t.c_cflag & PARODD) != 0;
    // CMSPAR turns odd into mark and even into space, matching the LCR's stick bit 0x20.
    if (t.c_cflag & CMSPAR) l |= odd ? 0x28 : 0x38;  // mark : space
    else l |= odd ? 0x08 : 0x18;
  }
  lcr = l;
}

void LineSettingsToTermios(uint16_t divisor, uint8_t lcr, termios& t) {
  if (divisor != 0) {
    // The standard speed nearest to 115200 / divisor (by ratio).
    const double want = 115200.0 / divisor;
    const Speed* best = &kSpeeds[0];
    double bestErr = 1e30;
    for (const Speed& s : kSpeeds) {
      // Relies on kSpeeds being in ascending order. No divisor can ask for more than 115200.
      if (s.baud > 115200) break;
      // The larger value is divided by the smaller, so the error is at least 1. For 23040 baud,
      // 19200 scores 1.2 and 38400 about 1.67, so 19200 wins.
      const double err = want > s.baud ? want / s.baud : s.baud / want;
      if (err < bestErr) {
        bestErr = err;
        best = &s;
      }
    }
    cfsetispeed(&t, best->code);
    cfsetospeed(&t, best->code);
  }
  // The old format bits must be cleared first, since the code below just sets bits. LCR 0x1A then
  // gives CS7 with PARENB and no PARODD, which is 7E1.
  tcflag_t c = t.c_cflag & ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR);
  static const tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  c |= kSizes[lcr & 0x03];
  if (lcr & 0x04) c |= CSTOPB;
  if (lcr & 0x08) {
    c |= PARENB;
    const bool even = (lcr & 0x10) != 0;
    if (lcr & 0x20) c |= even ? CMSPAR : (CMSPAR | PARODD);
    else if (!even) c |= PARODD;
  }
  t.c_cflag = c;
}

std::unique_ptr<HostLine> MakeTtyLine(int fd, bool owned, const LineConfig& config,
                                      std::string description, std::string& error) {
  termios saved{};
  if (tcgetattr(fd, &saved) != 0) {
    error = description + " is not a terminal: " + std::strerror(errno);
    return nullptr;
  }
  termios raw = saved;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF | IXANY);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag |= CLOCAL | CREAD;
  raw.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &raw) != 0) {
    error = "cannot set " + description + " to raw mode: " + std::strerror(errno);
    return nullptr;
  }
  int bits = 0;
  // The probe's success is what counts, not the bits; a pseudo-terminal fails it.
  const bool hasModem = ioctl(fd, TIOCMGET, &bits) == 0;
  return std::make_unique<TtyLine>(fd, owned, MakeTelnetFilter(config), std::move(description),
                                   saved, raw, hasModem);
}

std::unique_ptr<HostLine> OpenTtyLine(const LineConfig& config, std::string& error) {
  // O_NONBLOCK keeps open from waiting for carrier on a device whose CLOCAL is still clear.
  const int fd = open(config.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open " + config.path + ": " + std::strerror(errno);
    return nullptr;
  }
  std::unique_ptr<HostLine> line = MakeTtyLine(fd, true, config, config.path, error);
  // No line exists to own the descriptor after a failure, so it is closed here.
  if (!line) close(fd);
  return line;
}

}  // namespace platform

// Stdio lines: fd 0 and fd 1 as the line, a terminal there in raw mode.
#include "platform/host/line/line_stdio.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/host/line/line_buffer.h"

namespace platform {

namespace {

// Builds a line on two descriptors that it leaves open when it ends. MakeStdioLine checks both,
// decides whether they count as a socket and creates a StdioLine. Its constructor saves the
// terminal modes before going raw, and the hang-up and release hooks act on what was recorded
// then.
bool IsSocket(int fd) {
  struct stat st{};
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

class StdioLine final : public BufferedLine {
 public:
  StdioLine(int inFd, int outFd, bool socket, std::unique_ptr<TelnetFilter> telnet)
      : BufferedLine(inFd, outFd, socket, false, std::move(telnet), "standard input and output") {
    if (isatty(inFd) && tcgetattr(inFd, &saved_) == 0) {
      termios raw = saved_;
      cfmakeraw(&raw);
      // cfmakeraw also forces eight bits without parity, so a 7E1 terminal would change format
      // without this copy.
      raw.c_cflag = saved_.c_cflag;  // keep speed and format
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      rawTty_ = tcsetattr(inFd, TCSANOW, &raw) == 0;
    }
  }
  ~StdioLine() override { FinishLine(); }
  bool UsesStdio() const override { return true; }

 protected:
  // shutdown ends the connection itself, so the peer notices although the descriptors stay open.
  // Pipes and terminals are just marked dead.
  void HangUpHost() override {
    if (socket_) {
      shutdown(inFd_, SHUT_RDWR);
      if (outFd_ != inFd_) shutdown(outFd_, SHUT_RDWR);
    }
    MarkDead();
  }
  void ReleaseHost() override {
    if (rawTty_ && inFd_ >= 0) tcsetattr(inFd_, TCSANOW, &saved_);
  }

 private:
  termios saved_{};
  bool rawTty_ = false;
};

}  // namespace

std::unique_ptr<HostLine> MakeStdioLine(int inFd, int outFd, const LineConfig& config,
                                        std::string& error) {
  if (fcntl(inFd, F_GETFD) < 0 || fcntl(outFd, F_GETFD) < 0) {
    error = "standard input or output is closed";
    return nullptr;
  }
  // A socket paired with a pipe counts as no socket, so a hang-up won't call shutdown on either.
  const bool socket = IsSocket(inFd) && IsSocket(outFd);
  return std::make_unique<StdioLine>(inFd, outFd, socket, MakeTelnetFilter(config));
}

std::unique_ptr<HostLine> OpenStdioLine(const LineConfig& config, std::string& error) {
  return MakeStdioLine(STDIN_FILENO, STDOUT_FILENO, config, error);
}

}  // namespace platform

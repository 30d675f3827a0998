// zephyr-term: a terminal for the end-to-end tests that can stop reading. It runs a
// command on a new pseudo-terminal (80x25 unless told otherwise) as its controlling
// terminal, renders what the command writes with libvterm, and while a given file exists
// reads nothing at all, as a frozen terminal emulator or a stalled ssh session: the
// command's output then stays in the pseudo-terminal until it is full.
//
//   zephyr-term [--rows N] [--cols N] [--stall FILE] [--screen FILE] [--log FILE]
//               -- COMMAND ARGS...
//
// --screen FILE is rewritten (whole, by rename) with the rendered rows while they change
// and at the end. --log FILE gets "pid PID US" at the start (US: epoch microseconds),
// "full US" when the pseudo-terminal stops taking output, "room US" when it takes output
// again, and "exit CODE US" when the command ends. The exit code is the command's (128 + signal
// when it was killed).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/bios/clock.h"
#include "tests/support/vterm_screen.h"

namespace {

int64_t EpochUs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

int64_t MonoMs() { return platform::HostMonotonicNs() / 1000000; }

void WriteFileWhole(const std::string& path, const std::string& data) {
  const std::string tmp = path + ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (f == nullptr) return;
  std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
  std::rename(tmp.c_str(), path.c_str());
}

void Usage() {
  std::fprintf(
      stderr,
      "usage: zephyr-term [--rows N] [--cols N] [--stall FILE] [--screen FILE] [--log FILE]\n"
      "                   -- COMMAND ARGS...\n");
}

}  // namespace

int main(int argc, char** argv) {
  int rows = 25, cols = 80;
  std::string stallFile, screenFile, logFile;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--") {
      ++i;
      break;
    }
    if (i + 1 >= argc) {
      Usage();
      return 2;
    }
    if (a == "--rows")
      rows = std::atoi(argv[++i]);
    else if (a == "--cols")
      cols = std::atoi(argv[++i]);
    else if (a == "--stall")
      stallFile = argv[++i];
    else if (a == "--screen")
      screenFile = argv[++i];
    else if (a == "--log")
      logFile = argv[++i];
    else {
      Usage();
      return 2;
    }
  }
  if (i >= argc || rows <= 0 || cols <= 0) {
    Usage();
    return 2;
  }

  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    std::perror("zephyr-term: pseudo-terminal");
    return 3;
  }
  const char* slaveName = ptsname(master);
  // Our own end of the slave: it keeps the terminal alive after the command has gone
  // and shows whether the terminal still takes output.
  const int slave = slaveName != nullptr ? open(slaveName, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
  if (slave < 0) {
    std::perror("zephyr-term: pseudo-terminal");
    return 3;
  }
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  ioctl(master, TIOCSWINSZ, &ws);

  const pid_t child = fork();
  if (child < 0) {
    std::perror("zephyr-term: fork");
    return 3;
  }
  if (child == 0) {
    setsid();
    const int fd = open(slaveName, O_RDWR);
    if (fd < 0) _exit(126);
    ioctl(fd, TIOCSCTTY, 0);
    dup2(fd, 0);
    dup2(fd, 1);
    if (fd > 1) close(fd);
    execvp(argv[i], argv + i);
    std::fprintf(stderr, "zephyr-term: %s: %s\n", argv[i], std::strerror(errno));
    _exit(127);
  }

  std::FILE* log = logFile.empty() ? nullptr : std::fopen(logFile.c_str(), "w");
  auto note = [&](const std::string& what) {
    if (log == nullptr) return;
    std::fprintf(log, "%s %lld\n", what.c_str(), static_cast<long long>(EpochUs()));
    std::fflush(log);
  };
  note("pid " + std::to_string(child));
  testsupport::VtermScreen vt(rows, cols);
  std::string shown;
  bool changed = true, full = false;
  int64_t lastWriteMs = 0;
  int status = 0;
  bool running = true;
  auto writeScreen = [&](bool now) {
    if (screenFile.empty() || !changed || (!now && MonoMs() - lastWriteMs < 50)) return;
    const std::string text = vt.Text();
    if (text != shown) WriteFileWhole(screenFile, text);
    shown = text;
    changed = false;
    lastWriteMs = MonoMs();
  };
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  for (;;) {
    const bool stalled = !stallFile.empty() && access(stallFile.c_str(), F_OK) == 0;
    // The terminal is full when its slave side takes no more output.
    pollfd room{slave, POLLOUT, 0};
    const bool nowFull = poll(&room, 1, 0) == 0;
    if (nowFull != full) note(nowFull ? "full" : "room");
    full = nowFull;
    if (running && waitpid(child, &status, WNOHANG) == child) {
      running = false;
      const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      note("exit " + std::to_string(code));
      close(slave);  // the master reads EIO once everything written has been read
    }
    if (stalled) {
      if (!running) break;  // the command has gone while nothing was read: the end
      usleep(20000);
      continue;
    }
    pollfd p{master, POLLIN, 0};
    const int ready = poll(&p, 1, 20);
    if (ready > 0) {
      char buf[65536];
      const ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) {
        vt.Feed(std::string_view(buf, static_cast<size_t>(n)));
        changed = true;
      } else if (n < 0 && errno != EAGAIN && errno != EINTR && !running) {
        break;  // EIO: every slave is closed and everything has been read
      }
    }
    writeScreen(false);
  }
  changed = true;
  writeScreen(true);
  if (log != nullptr) std::fclose(log);
  if (running) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

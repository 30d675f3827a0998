// A terminal is the caller's line when a stdio or fd: line runs on the same device.
#include "platform/host/terminal/caller_terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

namespace platform {
namespace {

// A new pseudo-terminal: its master, and its slave opened twice (two descriptions).
struct Pty {
  int master = -1, slave = -1, again = -1;
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    again = open(ptsname(master), O_RDWR | O_NOCTTY);
  }
  ~Pty() {
    for (int fd : {again, slave, master})
      if (fd >= 0) close(fd);
  }
};

TEST(CallerTerminal, AnFdLineOnTheSameTerminalIsTheCallersLine) {
  Pty caller, sysop;
  ASSERT_GE(caller.again, 0);
  ASSERT_GE(sysop.slave, 0);
  PlatformSettings settings;
  settings.lines[2].kind = LineKind::Fd;
  settings.lines[2].fd = caller.slave;
  EXPECT_EQ(CallerLineOnTerminal(caller.again, settings),
            "ZEPHYR_COM2=fd:" + std::to_string(caller.slave));
  EXPECT_EQ(CallerLineOnTerminal(sysop.slave, settings), "");  // another terminal
  int pipeFds[2] = {-1, -1};
  ASSERT_EQ(pipe(pipeFds), 0);
  EXPECT_EQ(CallerLineOnTerminal(pipeFds[0], settings), "");  // no terminal at all
  close(pipeFds[0]);
  close(pipeFds[1]);
  settings.lines[2].kind = LineKind::None;
  EXPECT_EQ(CallerLineOnTerminal(caller.again, settings), "");  // no line on it
}

}  // namespace
}  // namespace platform

// Host child processes for DOS exec: posix_spawn, the terminal hand-over, a wait that
// keeps the host lines moving.
#include "platform/host/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/host/console/console_server.h"
#include "platform/host/terminal/terminal_bridge.h"
#include "platform/machine/machine.h"

namespace platform {

namespace {

// How often the wait looks at the child when the kernel has no process descriptors.
constexpr int kChildPollMs = 10;

int DosErrorOf(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return 2;
    case ENOEXEC:
      return 11;
    case E2BIG:
      return 10;
    case ENOMEM:
      return 8;
    default:
      return 5;
  }
}

int PidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// A copy of `fd` above the standard descriptors, so the child's dup2 onto 0..2 never
// meets a descriptor that is already in place (close-on-exec kept).
int Above(int fd) {
  return fd < 0 ? -1 : fcntl(fd, F_DUPFD_CLOEXEC, 10);
}

std::vector<char*> Pointers(const std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (const std::string& s : strings) p.push_back(const_cast<char*>(s.c_str()));
  p.push_back(nullptr);
  return p;
}

}  // namespace

void StartChildProcesses() {
  dos::gChildRunner = RunHostChild;
}

int RunHostChild(const dos::ChildCommand& command, uint16_t& result) {
  result = 0;
  int termIn = -1, termOut = -1;
  const bool terminal = TerminalFds(termIn, termOut);
  // Headless with the sysop's console attached on its socket: the standard handles the
  // child inherits are a pseudo-terminal relayed to that console, the child's own
  // controlling terminal in a session of its own.
  bool inherits = false;
  for (int h = 0; h < 3; ++h) inherits = inherits || command.stdFds[h] == -1;
  std::string ptyPath;
  const bool relay = !terminal && inherits && ConsoleShellOpen(ptyPath);
  int fds[3];
  for (int h = 0; h < 3; ++h) {
    int source = command.stdFds[h];
    if (source == -1 && relay) {
      fds[h] = -1;
      continue;
    }
    if (source == -1) source = terminal ? (h == 0 ? termIn : termOut) : (h == 0 ? -1 : 2);
    fds[h] = source >= 0 ? Above(source) : open("/dev/null", O_RDONLY | O_CLOEXEC);
  }

  // The child gets the terminal's foreground when the door has it.
  const bool foreground = terminal && isatty(termIn) && tcgetpgrp(termIn) == getpgrp();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (relay) {
    // The first open of a terminal by a session leader makes it the controlling one.
    int first = -1;
    for (int h = 0; h < 3; ++h) {
      if (command.stdFds[h] != -1) continue;
      if (first < 0) {
        posix_spawn_file_actions_addopen(&actions, h, ptyPath.c_str(), O_RDWR, 0);
        first = h;
      } else {
        posix_spawn_file_actions_adddup2(&actions, first, h);
      }
    }
  }
  for (int h = 0; h < 3; ++h)
    if (fds[h] >= 0) posix_spawn_file_actions_adddup2(&actions, fds[h], h);
  const int termFd = foreground ? Above(termIn) : -1;
  if (termFd >= 0) posix_spawn_file_actions_addtcsetpgrp_np(&actions, termFd);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU, SIGCHLD,
                  SIGXFSZ, SIGALRM})
    sigaddset(&defaults, sig);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (relay) flags |= POSIX_SPAWN_SETSID;
  if (termFd >= 0) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);

  std::vector<char*> argv = Pointers(command.argv);
  std::vector<char*> envp = Pointers(command.env);
  machine().SyncDeviceLines();
  if (terminal) TerminalSuspend();
  pid_t pid = 0;
  const int err =
      posix_spawn(&pid, command.program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  for (int fd : fds)
    if (fd >= 0) close(fd);
  if (termFd >= 0) close(termFd);
  if (err != 0) {
    if (terminal) TerminalResume();
    if (relay) ConsoleShellClose();
    return DosErrorOf(err);
  }

  const int pidfd = PidFd(pid);
  siginfo_t info{};
  for (;;) {
    machine().WaitAway(pidfd, pidfd >= 0 ? -1 : kChildPollMs);
    info.si_pid = 0;
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WSTOPPED | WNOHANG) != 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (info.si_pid == 0) continue;
    if (info.si_code == CLD_STOPPED) {
      kill(termFd >= 0 ? -pid : pid, SIGCONT);  // no job control here: the child goes on
      continue;
    }
    break;
  }
  if (pidfd >= 0) close(pidfd);
  if (terminal) TerminalResume();
  if (relay) ConsoleShellClose();
  switch (info.si_code) {
    case CLD_EXITED:
      result = static_cast<uint16_t>(info.si_status & 0xFF);
      break;
    case CLD_KILLED:
    case CLD_DUMPED:
      result = info.si_status == SIGINT ? 0x0100
                                        : static_cast<uint16_t>(0x0200 | (info.si_status & 0xFF));
      break;
    default:
      result = 0x0200;
      break;
  }
  return 0;
}

}  // namespace platform

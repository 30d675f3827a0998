// Host child processes for DOS exec: posix_spawn, the terminal hand-over, a wait that
// keeps the host lines moving.
#include "platform/host/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <vector>

#include "platform/dos/signals.h"
#include "platform/host/console/console_server.h"
#include "platform/host/process_tree.h"
#include "platform/host/terminal/terminal_bridge.h"
#include "platform/machine/log.h"
#include "platform/machine/machine.h"

namespace platform {

namespace {

// How often the wait looks at the child when the kernel has no process descriptors.
constexpr int kChildPollMs = 10;
// The longest wait on the child's descriptor: a signal that lands just before the wait
// begins is seen by then.
constexpr int kChildWaitMs = 250;
// What a child's tree gets between SIGHUP and SIGKILL when the door ends meanwhile.
constexpr int kEndGraceMs = 500;
constexpr int kEndPollMs = 20;
// The first descriptor the child does not get: it has exactly DOS's handles 0 to 4.
constexpr int kChildHandles = 5;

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

int64_t NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// SIGHUP to the tree, then SIGKILL to what is left of it after the grace.
void EndTreeNow(pid_t child) {
  const std::vector<pid_t> tree = ProcessTree(child);
  SignalProcessTree(tree, SIGHUP);
  const int64_t until = NowMs() + kEndGraceMs;
  while (AnyAlive(tree) && NowMs() < until) {
    const timespec pause{0, kEndPollMs * 1000000L};
    nanosleep(&pause, nullptr);
  }
  SignalProcessTree(tree, SIGKILL);
}

// A guard for a running child: a process of its own group (so a signal to the door's
// group leaves it) that waits on a pipe only the door can write. The door says the child
// is done by one byte; the pipe's end without that byte means the door died (SIGKILL),
// and the guard ends the child's tree. Returns the guard's pid (or -1) and the pipe end.
pid_t StartGuard(pid_t child, int& tell) {
  tell = -1;
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return -1;
  const pid_t guard = fork();
  if (guard < 0) {
    close(p[0]);
    close(p[1]);
    return -1;
  }
  if (guard == 0) {
    setpgid(0, 0);
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM})
      signal(sig, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Nothing of the door's stays open here: no line, no terminal, no log.
    if (p[0] > 0) close_range(0, static_cast<unsigned>(p[0] - 1), 0);
    close_range(static_cast<unsigned>(p[0] + 1), ~0u, 0);
    char c = 0;
    ssize_t n = 0;
    do n = read(p[0], &c, 1);
    while (n < 0 && errno == EINTR);
    if (n != 1) EndTreeNow(child);
    _exit(0);
  }
  close(p[0]);
  tell = p[1];
  return guard;
}

// A guard told to go that has not gone yet: reaped at the next exec, so the way back
// from the child never waits for it.
pid_t gLeftGuard = -1;

void ReapLeftGuard() {
  if (gLeftGuard > 0 && waitpid(gLeftGuard, nullptr, WNOHANG) != 0) gLeftGuard = -1;
}

void StopGuard(pid_t guard, int tell) {
  if (tell >= 0) {
    const char done = 1;
    (void)!write(tell, &done, 1);
    close(tell);
  }
  if (guard > 0 && waitpid(guard, nullptr, WNOHANG) == 0) gLeftGuard = guard;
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
  // DOS's AUX and PRN handles (3 and 4) lead nowhere here.
  for (int h = 3; h < kChildHandles; ++h)
    posix_spawn_file_actions_addopen(&actions, h, "/dev/null", O_RDWR, 0);
  const int termFd = foreground ? Above(termIn) : -1;
  if (termFd >= 0) posix_spawn_file_actions_addtcsetpgrp_np(&actions, termFd);
  // Nothing the door holds goes with the child: sockets, terminal copies, the log.
  posix_spawn_file_actions_addclosefrom_np(&actions, kChildHandles);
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
  // The child leads a process group of its own (a session on the console's relay), so
  // its end can reach all of it and a signal to the door's group does not.
  if (relay) {
    flags |= POSIX_SPAWN_SETSID;
  } else {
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

  ReapLeftGuard();
  int tell = -1;
  const pid_t guard = StartGuard(pid, tell);
  const int pidfd = PidFd(pid);
  siginfo_t info{};
  // A terminating signal while the child runs: its tree gets SIGHUP, SIGKILL after the
  // grace, and the door comes back to end as the signal says.
  std::vector<pid_t> ending;
  int64_t killAt = 0;
  for (;;) {
    if (ending.empty() && dos::SignalPending()) {
      Log("signal while the DOS shell runs: its processes are ended");
      ending = ProcessTree(pid);
      SignalProcessTree(ending, SIGHUP);
      killAt = NowMs() + kEndGraceMs;
    }
    int wait = pidfd >= 0 ? kChildWaitMs : kChildPollMs;
    if (!ending.empty()) {
      const int64_t left = killAt - NowMs();
      if (left <= 0 && killAt != 0) {
        SignalProcessTree(ending, SIGKILL);
        killAt = 0;
      }
      if (killAt != 0) wait = static_cast<int>(std::min<int64_t>(left, kEndPollMs));
    }
    machine().WaitAway(pidfd, wait);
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
  // What the child's end left behind of its tree goes too, after the same grace.
  if (!ending.empty()) {
    while (killAt != 0 && AnyAlive(ending) && NowMs() < killAt) machine().WaitAway(-1, kEndPollMs);
    SignalProcessTree(ending, SIGKILL);
  }
  StopGuard(guard, tell);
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

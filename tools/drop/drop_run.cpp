// `run`: the drop file imported into a private folder, the door started on it with the
// line the drop file names, its exit code passed back, the folder removed.
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "platform/dos/signals.h"
#include "tools/drop/drop_command.h"
#include "tools/drop/exit_codes.h"

namespace {

// BbsDir holds 79 characters: the private folder's path must fit with room to spare.
constexpr size_t kPrivateDirMax = 60;

volatile sig_atomic_t doorPid = 0;

// Passes the BBS's signals on to the door, which ends through its own exit path.
void ForwardSignal(int sig) {
  const pid_t pid = doorPid;
  if (pid > 0) kill(pid, sig);
}

// The signals the door ends on through its exit path (SIGTERM, SIGHUP, SIGQUIT, SIGUSR1
// ...): each is passed on, so the launcher never dies of one and leaves the door behind.
// SIGPIPE is ignored meanwhile, as the door ignores it.
std::vector<int> ForwardedSignals() {
  std::vector<int> sigs;
  for (int sig = 1; sig <= SIGRTMAX; ++sig)
    if (platform::dos::EndsThroughExitPath(sig)) sigs.push_back(sig);
  sigs.push_back(SIGPIPE);
  return sigs;
}

// A fresh folder only we may use (mode 0700), under TMPDIR when its path is short enough.
bool MakePrivateDir(std::string& dir) {
  const char* tmp = getenv("TMPDIR");
  std::string base = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  if (base.size() + sizeof "/zephyr-drop.XXXXXX" > kPrivateDirMax) base = "/tmp";
  std::string pattern = base + "/zephyr-drop.XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::cerr << "zephyr-drop: cannot make a private folder in " << base << ": "
              << std::strerror(errno) << "\n";
    return false;
  }
  dir = pattern;
  return true;
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  return remove(path);
}

void RemoveTree(const std::string& dir) {
  nftw(dir.c_str(), RemoveEntry, 8, FTW_DEPTH | FTW_PHYS);
}

}  // namespace

std::string DropLineSetting(const DropArgs& args, const DropCall& call) {
  std::string line;
  switch (call.line) {
    case DropLine::Local:
      return {};
    case DropLine::Serial:
      line = "fd:" + std::to_string(call.handle);
      break;
    case DropLine::Telnet:
      line = "fd:" + std::to_string(call.handle) + ",telnet";
      break;
    case DropLine::Com:
      line = "tty:/dev/ttyS" + std::to_string(call.comPort - 1);
      break;
  }
  if (args.stdio) line = "stdio";
  if (args.pace) {
    // At the caller's rate when the line can be paced at it, else at the UART's speed.
    const int32_t baud = rec::GetSigned(call.doorInfo.data(), DoorInfoField::BaudRate);
    const int32_t rate = args.paceBaud != 0 ? args.paceBaud : baud;
    line += rate >= 10 && rate <= 115200 ? ",pace=" + std::to_string(rate) : std::string(",pace");
  }
  return line;
}

namespace {

// Starts the door and waits for it; its exit code, 128 + N when signal N ended it.
int RunDoor(const DropArgs& args, const std::string& dir, const std::string& line, int node) {
  std::vector<std::string> argv = args.program;
  argv.push_back("-N" + std::to_string(node));
  std::vector<char*> cargv;
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  const std::vector<int> kForwarded = ForwardedSignals();
  sigset_t block, saved;
  sigemptyset(&block);
  for (int sig : kForwarded) sigaddset(&block, sig);
  sigprocmask(SIG_BLOCK, &block, &saved);
  struct sigaction forward {};
  forward.sa_handler = ForwardSignal;
  sigemptyset(&forward.sa_mask);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  std::vector<struct sigaction> old(kForwarded.size());
  for (size_t i = 0; i < kForwarded.size(); ++i)
    sigaction(kForwarded[i], kForwarded[i] == SIGPIPE ? &ignore : &forward, &old[i]);

  const pid_t pid = fork();
  if (pid == 0) {
    for (size_t i = 0; i < kForwarded.size(); ++i) sigaction(kForwarded[i], &old[i], nullptr);
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    if (!args.cd.empty() && chdir(args.cd.c_str()) != 0) {
      const std::string message =
          "zephyr-drop: cannot change to " + args.cd + ": " + std::strerror(errno) + "\n";
      if (write(STDERR_FILENO, message.data(), message.size()) < 0) {
      }
      _exit(kExitNoProgram);
    }
    setenv("HARBOR", dir.c_str(), 1);
    if (line.empty())
      unsetenv("ZEPHYR_COM1");
    else
      setenv("ZEPHYR_COM1", line.c_str(), 1);
    execvp(cargv[0], cargv.data());
    const std::string message =
        "zephyr-drop: cannot start " + args.program[0] + ": " + std::strerror(errno) + "\n";
    if (write(STDERR_FILENO, message.data(), message.size()) < 0) {
    }
    _exit(kExitNoProgram);
  }
  if (pid < 0) {
    std::cerr << "zephyr-drop: cannot start " << args.program[0] << ": " << std::strerror(errno)
              << "\n";
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    return kExitNoProgram;
  }
  doorPid = pid;
  sigprocmask(SIG_SETMASK, &saved, nullptr);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  doorPid = 0;
  for (size_t i = 0; i < kForwarded.size(); ++i) sigaction(kForwarded[i], &old[i], nullptr);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return kExitNoProgram;
}

}  // namespace

int RunCommand(const std::vector<std::string>& args) {
  DropArgs a;
  if (!ParseDropArgs(args, true, a)) return kExitUsage;
  DropCall call;
  if (const int code = LoadDropFile(a, call); code != 0) return code;
  // The line the BBS handed over must be there before anything starts.
  if ((call.line == DropLine::Serial || call.line == DropLine::Telnet) && !a.stdio &&
      fcntl(call.handle, F_GETFD) < 0) {
    std::cerr
        << "zephyr-drop: " << a.file << " line 2: handle " << call.handle
        << " is not an open descriptor of this process (did the BBS start the door with it?)\n";
    return kExitBadDrop;
  }
  struct stat st {};
  if (!a.cd.empty() && (stat(a.cd.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
    std::cerr << "zephyr-drop: --cd " << a.cd << " is not a folder\n";
    return kExitIo;
  }
  const int node = a.doorNode >= 0 ? a.doorNode : call.bbsNode % 10;
  // The door's port is COM1, whatever the BBS called it.
  rec::SetNumber(call.doorInfo.data(), DoorInfoField::ComPortNumber, 1);
  std::string dir;
  if (!MakePrivateDir(dir)) return kExitIo;
  std::string error;
  if (!WriteNodeRecords(dir, node, call, error)) {
    std::cerr << "zephyr-drop: " << error << "\n";
    RemoveTree(dir);
    return kExitIo;
  }
  const int code = RunDoor(a, dir, DropLineSetting(a, call), node);
  RemoveTree(dir);
  return code;
}

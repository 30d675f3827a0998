// `run`: the drop file imported into a private folder, the door started on it with the
// line the drop file names, its exit code passed back, the folder removed.
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "platform/dos/signals.h"
#include "platform/host/line/handle_kind.h"
#include "platform/machine/log.h"
#include "tools/drop/drop_command.h"
#include "tools/drop/drop_log.h"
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

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  return remove(path);
}

void RemoveTree(const std::string& dir) {
  nftw(dir.c_str(), RemoveEntry, 8, FTW_DEPTH | FTW_PHYS);
}

constexpr char kPrivatePrefix[] = "zephyr-drop.";

// Private folders of ours in `base` whose zephyr-drop is gone (killed before it could
// remove them; the name holds its process id): removed, each one logged.
void RemoveStaleFolders(const std::string& base) {
  DIR* d = opendir(base.c_str());
  if (d == nullptr) return;
  std::vector<std::string> stale;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.rfind(kPrivatePrefix, 0) != 0) continue;
    const size_t dot = name.find('.', sizeof kPrivatePrefix - 1);
    if (dot == std::string::npos) continue;
    const std::string digits =
        name.substr(sizeof kPrivatePrefix - 1, dot - (sizeof kPrivatePrefix - 1));
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != digits.npos)
      continue;
    std::string path = base;
    path += '/';
    path += name;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(digits));
    if (kill(pid, 0) == 0 || errno != ESRCH) continue;  // its launcher is still there
    stale.push_back(path);
  }
  closedir(d);
  for (const std::string& path : stale) {
    RemoveTree(path);
    DropNote("run: removed " + platform::LogText(path) + ", left by a zephyr-drop that is gone");
  }
}

// A fresh folder only we may use (mode 0700), under TMPDIR when its path is short enough;
// its name holds our process id, so a later run can tell when it was left behind.
bool MakePrivateDir(std::string& dir) {
  const char* tmp = getenv("TMPDIR");
  std::string base = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  const std::string name = kPrivatePrefix + std::to_string(getpid()) + ".XXXXXX";
  if (base.size() + 1 + name.size() + 1 > kPrivateDirMax) base = "/tmp";
  RemoveStaleFolders(base);
  std::string pattern = base + "/" + name;
  if (mkdtemp(pattern.data()) == nullptr) {
    DropSay("cannot make a private folder in " + base + ": " + std::strerror(errno));
    return false;
  }
  dir = pattern;
  return true;
}

}  // namespace

std::string DropLineSetting(const DropArgs& args, const DropCall& call) {
  std::string line;
  if (call.line == DropLine::Local) return {};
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
  if (args.stdio) line = args.telnet ? "stdio,telnet" : "stdio";
  if (!args.line.empty()) line = args.line;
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

  const pid_t launcher = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // The door dies with its launcher: SIGHUP, which it takes as the line going away and
    // ends through its exit path. A launcher already gone leaves nobody to wait for it.
    if (prctl(PR_SET_PDEATHSIG, SIGHUP) != 0 || getppid() != launcher) _exit(kExitNoProgram);
    for (size_t i = 0; i < kForwarded.size(); ++i) sigaction(kForwarded[i], &old[i], nullptr);
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    if (!args.cd.empty() && chdir(args.cd.c_str()) != 0) {
      DropSay("cannot change to " + args.cd + ": " + std::strerror(errno));
      _exit(kExitNoProgram);
    }
    setenv("HARBOR", dir.c_str(), 1);
    if (line.empty())
      unsetenv("ZEPHYR_COM1");
    else
      setenv("ZEPHYR_COM1", line.c_str(), 1);
    execvp(cargv[0], cargv.data());
    DropSay("cannot start " + args.program[0] + ": " + std::strerror(errno));
    _exit(kExitNoProgram);
  }
  if (pid < 0) {
    DropSay("cannot start " + args.program[0] + ": " + std::strerror(errno));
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

// The handle the door's line will use: none given, or one that is not a caller's line, is
// refused before anything starts.
bool CheckHandle(const DropArgs& a, const DropCall& call) {
  const bool handled = call.line == DropLine::Serial || call.line == DropLine::Telnet;
  if (!handled || a.stdio || !a.line.empty()) return true;  // the line does not use it
  const std::string where = a.file + " line 2: ";
  if (call.handle < 0) {
    DropSay(where + "the BBS passes no handle (-1, or 0 with comm type 2): start the door with " +
            "--stdio when the BBS hands the caller over on standard input and output, or " +
            "--line SPEC for a line of your own (for example --line connect:127.0.0.1:PORT)");
    return false;
  }
  const std::string problem = platform::LineHandleProblem(call.handle);
  if (problem.empty()) return true;
  DropSay(where + "handle " + std::to_string(call.handle) + " " + problem +
          (problem.find("not an open") != std::string::npos
               ? " of this process (did the BBS start the door with it?)"
               : ""));
  return false;
}

}  // namespace

int RunCommand(const std::vector<std::string>& args) {
  DropArgs a;
  if (!ParseDropArgs(args, true, a)) return kShowUsage;
  DropCall call;
  if (const int code = LoadDropFile(a, call); code != 0) return code;
  const int node = a.doorNode >= 0 ? a.doorNode : call.bbsNode % 10;
  if (!CheckHandle(a, call)) return kExitBadDrop;
  struct stat st {};
  if (!a.cd.empty() && (stat(a.cd.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
    DropSay("--cd " + a.cd + " is not a folder");
    return kExitIo;
  }
  // The door's port is COM1, whatever the BBS called it.
  rec::SetNumber(call.doorInfo.data(), DoorInfoField::ComPortNumber, 1);
  std::string dir;
  if (!MakePrivateDir(dir)) return kExitIo;
  std::string error;
  if (!WriteNodeRecords(dir, node, call, error)) {
    DropSay(error);
    RemoveTree(dir);
    return kExitIo;
  }
  const std::string line = DropLineSetting(a, call);
  DropNote("run: " + platform::LogText(a.file) + " as node " + std::to_string(node) +
           "'s records in " + platform::LogText(dir) + ", " +
           (line.empty() ? std::string("a local call (no ZEPHYR_COM1)")
                         : "ZEPHYR_COM1=" + platform::LogQuote(line)) +
           ", the door " + platform::LogText(a.program[0]));
  const int code = RunDoor(a, dir, line, node);
  RemoveTree(dir);
  DropNote("end: the door ended with exit code " + std::to_string(code));
  return code;
}

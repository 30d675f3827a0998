// A child's process tree from /proc: parents and states read from each /proc/PID/stat.
#include "platform/host/process_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace platform {

namespace {

struct StatFields {
  char state = 0;
  pid_t parent = 0;
  pid_t group = 0;
};

// State, parent and process group of `pid`; false when it is gone.
bool ReadStat(pid_t pid, StatFields& out) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[512];
  const ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return false;
  buf[n] = 0;
  // The command name is in parentheses and may hold anything: fields follow the last ')'.
  const char* p = std::strrchr(buf, ')');
  if (p == nullptr || p[1] == 0) return false;
  int parent = 0, group = 0;
  char state = 0;
  if (std::sscanf(p + 2, "%c %d %d", &state, &parent, &group) != 3) return false;
  out.state = state;
  out.parent = parent;
  out.group = group;
  return true;
}

}  // namespace

std::vector<pid_t> ProcessTree(pid_t root) {
  std::vector<pid_t> pids, parents;
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      char* end = nullptr;
      const long pid = std::strtol(e->d_name, &end, 10);
      StatFields f;
      if (end == e->d_name || *end != 0 || !ReadStat(static_cast<pid_t>(pid), f)) continue;
      pids.push_back(static_cast<pid_t>(pid));
      parents.push_back(f.parent);
    }
    closedir(d);
  }
  std::vector<pid_t> tree{root};
  // Breadth first: each round adds the children of what was added before.
  for (size_t done = 0; done < tree.size(); ++done)
    for (size_t i = 0; i < pids.size(); ++i)
      if (parents[i] == tree[done] && pids[i] != root) tree.push_back(pids[i]);
  return tree;
}

void SignalProcessTree(const std::vector<pid_t>& tree, int sig) {
  const pid_t own = getpgrp();
  for (pid_t pid : tree) {
    StatFields f;
    if (ReadStat(pid, f) && f.group == pid && f.group != own) kill(-pid, sig);
    kill(pid, sig);
  }
}

bool AnyAlive(const std::vector<pid_t>& tree) {
  for (pid_t pid : tree) {
    StatFields f;
    if (ReadStat(pid, f) && f.state != 'Z' && f.state != 'X') return true;
  }
  return false;
}

}  // namespace platform

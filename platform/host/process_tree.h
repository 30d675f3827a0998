// The processes a child started, ended together: the child, everything below it (found
// through /proc) and the process groups they lead, so a shell's jobs go with the shell.
#pragma once
#include <sys/types.h>

#include <vector>

namespace platform {

// `root` and every process whose parent chain leads to it, as /proc shows them now.
std::vector<pid_t> ProcessTree(pid_t root);
// Sends `sig` to each process of `tree` and to each process group one of them leads
// (never the caller's own group).
void SignalProcessTree(const std::vector<pid_t>& tree, int sig);
// Whether any process of `tree` is still there (a zombie counts as gone).
bool AnyAlive(const std::vector<pid_t>& tree);

}  // namespace platform

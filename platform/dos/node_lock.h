// One door per node: a door holds its node for the whole run with an advisory lock on a
// file of its own in the BBS folder (HRBDOOR.LK<node>), which the kernel drops when the
// process ends, however it ends. The lock is an flock on that file: it never meets the
// sharing locks on the records themselves (byte-range locks far past their data) nor a
// BBS's own locks on them.
#pragma once
#include <string>

namespace platform::dos {

struct NodeHold {
  enum Result {
    kHeld,        // this process holds the node until it ends
    kInUse,       // another process holds it: `holder` is its process id (0: not found)
    kNoLockFile,  // the lock file cannot be made or locked here: `error` says why
  };
  Result result = kNoLockFile;
  int holder = 0;
  std::string lockFile;  // the host path of the lock file
  std::string error;
};

// "HRBDOOR.LK<node>".
std::string NodeLockName(int node);
// Takes node `node` of the BBS folder `bbsDir` (a DOS path as BbsDir holds it, empty for
// the current folder), letting go of a node held before; a node this process holds
// already stays held. Held, the lock file names this process. Never waits.
NodeHold HoldNode(const std::string& bbsDir, int node);
// Lets the held node go (unit tests; a door keeps it until the process ends).
void ReleaseNode();

}  // namespace platform::dos

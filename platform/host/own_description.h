// A descriptor opened again as an open file description of our own, so that O_NONBLOCK
// set on it does not reach the BBS, the shell or anyone else sharing the original.
#pragma once

namespace platform {

// `fd` opened again (through /proc/self/fd) for writing, non-blocking and close-on-exec;
// -1 when that cannot be done or gives another file than `fd`.
int OpenOwnDescription(int fd);

}  // namespace platform

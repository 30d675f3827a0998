// What an inherited descriptor is, for a line made on it: a caller's line is a socket, a
// terminal or a pipe (a FIFO open for reading and writing). Anything else (a regular file,
// /dev/zero, /dev/null, a folder) would be read as a caller that never ends, so it is
// refused with a text that names the descriptor and what it is.
#pragma once
#include <string>

namespace platform {

// Empty when `fd` is an open socket, terminal or read-write pipe; otherwise why not, to
// follow the descriptor's name: "is /dev/zero, a character device, not a socket, a
// terminal or a pipe".
std::string LineHandleProblem(int fd);

}  // namespace platform

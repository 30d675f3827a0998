// The Unix socket a door serves the sysop's console on (ZEPHYR_CONSOLE=socket:PATH): the
// checks a path must pass and the owner-only socket made there. The door never follows a
// symbolic link for it and never removes anything but a socket of its own user that no
// process serves any more (a door that was killed leaves one behind); any other thing at
// PATH is refused.
#pragma once
#include <sys/types.h>

#include <string>

namespace platform {

// The longest socket path the system takes (sun_path without its terminating NUL).
inline constexpr size_t kMaxSocketPath = 107;

// "" when the door can serve its console at `path`, else why not (a missing folder, a
// folder it cannot write to, a path too long, a symbolic link, something that is not a
// socket, another user's socket, a socket another door serves).
std::string ConsoleSocketPathProblem(const std::string& path);

// A listening socket at `path`, made owner-only (0600), non-blocking and close-on-exec,
// after removing a stale socket of ours there; -1 with the reason when it cannot be made.
// `device` and `inode` name what was made, for RemoveConsoleSocket.
int ListenConsoleSocket(const std::string& path, dev_t& device, ino_t& inode, std::string& why);

// Removes `path` when it is still the socket ListenConsoleSocket made.
void RemoveConsoleSocket(const std::string& path, dev_t device, ino_t inode);

// A socket connected to `path`, non-blocking and close-on-exec; -1 with errno set (EAGAIN:
// the listener has a full backlog, ECONNREFUSED: nothing listens).
int ConnectUnixSocket(const std::string& path);

}  // namespace platform

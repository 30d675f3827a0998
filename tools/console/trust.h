// Which doors zephyr-console talks to. A sysop's keys and terminal go only to a door it has
// reason to trust: for an ordinary user, a door of its own user (or the superuser's); for
// the superuser, a door that runs as the user owning the socket, where that user is the
// superuser or owns the socket's folder, and nobody else can write to that folder (a shared
// sticky folder such as the system's temporary folder is refused too: another user could
// have put the socket there). Without these checks another user could serve a fake door
// and have the superuser's terminal show, and its keys feed, whatever it likes.
#pragma once
#include <sys/types.h>

#include <string>

namespace console_tool {

// What the rule looks at, gathered by SocketFacts.
struct SocketFacts {
  uid_t socketOwner = 0;
  uid_t folderOwner = 0;
  mode_t folderMode = 0;
  std::string folder;
};

// The socket's owner and its folder's owner and mode (the socket itself is looked at
// without following a symbolic link); false with why when they cannot be read.
bool ReadSocketFacts(const std::string& path, SocketFacts& facts, std::string& why);

// "" when a client of `client` may use the socket before connecting, else why not.
std::string FolderTrustProblem(uid_t client, const SocketFacts& facts);
// "" when a client of `client` may talk to a door process of `peer`, else why not.
std::string PeerTrustProblem(uid_t client, uid_t peer, const SocketFacts& facts);

}  // namespace console_tool

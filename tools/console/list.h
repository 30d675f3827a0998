// zephyr-console list DIR: every console socket below a folder, with what its door tells
// (the node, the caller, its process) and whether a sysop's console is attached, so the
// sysop can pick one to attach to.
#pragma once
#include <string>
#include <vector>

#include "tools/console/door_socket.h"

namespace console_tool {

// One socket found and what it answered.
struct ListedSocket {
  std::string path;
  Reach reach = Reach::Ok;
  platform::console_protocol::Hello hello;
};

// The paths of the sockets below `folder` (four levels deep at most, symbolic links not
// followed), in path order, none of them connected to.
std::vector<std::string> SocketPathsBelow(const std::string& folder);
// The same, each asked for its Hello; false with why when the folder cannot be read.
bool FindConsoleSockets(const std::string& folder, std::vector<ListedSocket>& out,
                        std::string& why);
// The listing's table, one line per socket under a heading.
std::string ListingTable(const std::vector<ListedSocket>& sockets);

// Runs the listing; the exit code.
int RunList(const std::string& folder);

}  // namespace console_tool

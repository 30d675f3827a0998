// zephyr-console: the sysop's console of a door that serves it on a Unix socket
// (ZEPHYR_CONSOLE=socket:PATH), from any terminal.
//   zephyr-console attach PATH   show the door's screen here, type its hot keys; Ctrl-]
//                                detaches and leaves the door running
//   zephyr-console attach --watch PATH   the same, watching only (no keys)
//   zephyr-console list DIR      the console sockets below DIR: node, caller, attached
//   zephyr-console web DIR [--listen HOST:PORT]   every door below DIR in one browser page
#include <cstdio>
#include <string>

#include "tools/console/attach.h"
#include "tools/console/door_socket.h"
#include "tools/console/list.h"
#include "tools/console/web_console.h"

namespace {

void Usage(std::FILE* to) {
  std::fprintf(to,
               "usage: zephyr-console attach PATH   the door's console on this terminal "
               "(Ctrl-] detaches)\n"
               "       zephyr-console attach --watch PATH   the same, watching only\n"
               "       zephyr-console list DIR      the door consoles below DIR\n"
               "       zephyr-console web DIR [--listen HOST:PORT]   the doors below DIR in "
               "a browser (default %s)\n",
               console_tool::kWebListen);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (argc == 2 && (command == "-h" || command == "--help" || command == "help")) {
    Usage(stdout);
    return console_tool::kExitDetached;
  }
  if (argc == 3 && command == "attach") return console_tool::RunAttach(argv[2], false);
  if (argc == 4 && command == "attach" && std::string(argv[2]) == "--watch")
    return console_tool::RunAttach(argv[3], true);
  if (argc == 3 && command == "list") return console_tool::RunList(argv[2]);
  if (command == "web" && (argc == 3 || (argc == 5 && std::string(argv[3]) == "--listen"))) {
#ifdef ZEPHYR_HAVE_WEB
    return console_tool::RunWeb(argv[2], argc == 5 ? argv[4] : console_tool::kWebListen);
#else
    std::fprintf(stderr, "zephyr-console: this build has no web console (it needs Boost)\n");
    return console_tool::kExitUsage;
#endif
  }
  if (!command.empty() && command != "attach" && command != "list" && command != "web")
    std::fprintf(stderr, "zephyr-console: unknown command \"%s\"\n", command.c_str());
  Usage(stderr);
  return console_tool::kExitUsage;
}

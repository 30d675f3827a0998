// zephyr-drop: makes and shows a node's host BBS files (door-info, configuration,
// conference list, call counters) field by field, so a sysop can set up a node without
// the BBS, and turns the standard drop files of other BBS packages into those records,
// starting the door on them.
//
//   zephyr-drop make doorinfo|bbsconfig|conference|bbsdat FILE [FIELD=VALUE ...]
//   zephyr-drop show FILE [doorinfo|bbsconfig|conference|bbsdat]
//   zephyr-drop fields doorinfo|bbsconfig|conference|bbsdat
//   zephyr-drop import door32|doorsys|dorinfo FILE --node N --into DIR [--alias]
//   zephyr-drop run door32|doorsys|dorinfo FILE [--node N] [--alias]
//                   [--stdio [--telnet] | --line SPEC] [--pace[=BAUD]] [--cd DIR]
//                   -- PROGRAM [ARGS...]
#include <iostream>
#include <string>
#include <vector>

#include "tools/drop/drop_command.h"
#include "tools/drop/drop_log.h"
#include "tools/drop/exit_codes.h"
#include "tools/drop/record_edit.h"

namespace {

int Usage() {
  std::cerr
      << "usage: zephyr-drop make doorinfo|bbsconfig|conference|bbsdat FILE [FIELD=VALUE ...]\n"
         "       zephyr-drop show FILE [doorinfo|bbsconfig|conference|bbsdat]\n"
         "       zephyr-drop fields doorinfo|bbsconfig|conference|bbsdat\n"
         "       zephyr-drop import door32|doorsys|dorinfo FILE --node N --into DIR [--alias]\n"
         "       zephyr-drop run door32|doorsys|dorinfo FILE [--node N] [--alias]\n"
         "                       [--stdio [--telnet] | --line SPEC] [--pace[=BAUD]] [--cd DIR]\n"
         "                       -- PROGRAM [ARGS...]\n"
         "(man zephyr-drop; docs/drop-files.md)\n";
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> all(argv + 1, argv + argc);
  if (all.empty()) return Usage();
  const std::string& command = all[0];
  const std::vector<std::string> args(all.begin() + 1, all.end());
  if (command == "make" && args.size() >= 2) return MakeCommand(args);
  if (command == "show" && (args.size() == 1 || args.size() == 2)) return ShowCommand(args);
  if (command == "fields" && args.size() == 1) return FieldsCommand(args);
  if (command == "import" || command == "run") {
    std::string line = "zephyr-drop";
    for (const std::string& a : all) line += " " + a;
    if (!StartDropLog(line)) return kExitIo;
    const int code = command == "import" ? ImportCommand(args) : RunCommand(args);
    return code == kShowUsage ? Usage() : code;
  }
  return Usage();
}

// The drop-file commands of zephyr-drop:
//   import door32|doorsys|dorinfo FILE --node N --into DIR [--alias]
//   run door32|doorsys|dorinfo FILE [--node N] [--alias] [--stdio [--telnet] | --line SPEC]
//       [--pace[=BAUD]] [--cd DIR] -- PROGRAM [ARGS...]
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/drop/drop_file.h"

struct DropArgs {
  DropFormat format = DropFormat::Door32;
  std::string file;
  int doorNode = -1;  // --node; -1 when not given
  bool alias = false;
  bool stdio = false;                // run: the BBS hands the caller over on stdin and stdout
  bool telnet = false;               // run --stdio: the caller's end speaks telnet
  std::string line;                  // run --line: a ZEPHYR_COMn line of the sysop's own
  bool pace = false;                 // run: the line sends at a modem's pace
  int32_t paceBaud = 0;              // --pace=BAUD; 0: the caller's rate from the drop file
  std::string into;                  // import
  std::string cd;                    // run: the door's folder (empty: the current one)
  std::vector<std::string> program;  // run: PROGRAM and its ARGS
};

// Reads the command's arguments after its name; false with a message on stderr.
bool ParseDropArgs(const std::vector<std::string>& args, bool run, DropArgs& out);
// Reads and parses the drop file; 0, or the exit code after a message on stderr. The
// file's text is wiped from memory once read (DOOR.SYS holds the caller's password).
int LoadDropFile(const DropArgs& args, DropCall& call);
// Writes the node's HRBDOOR.DA<node> and HARBOR.CF<node> into `dir`, both or neither.
bool WriteNodeRecords(const std::string& dir, int node, const DropCall& call, std::string& error);

// The ZEPHYR_COM1 setting `run` gives the door for the call; empty for a local logon.
std::string DropLineSetting(const DropArgs& args, const DropCall& call);

// Each returns its exit code, or kShowUsage for a command line it cannot use.
int ImportCommand(const std::vector<std::string>& args);
int RunCommand(const std::vector<std::string>& args);

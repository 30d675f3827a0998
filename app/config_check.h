// glyphbox --check: the eight slots as the door reads GLYPHBOX.CFG, and warnings about
// what makes the file read differently from what the sysop sees in an editor. Reads only.
#pragma once
#include <string>

// Exit codes of the check (the door never ends with 3 or 4).
constexpr int kCheckAllWell = 0;
constexpr int kCheckWarnings = 3;
constexpr int kCheckNoConfig = 4;

struct ConfigCheck {
  std::string report;  // UTF-8 text for standard output, one item a line
  int exitCode = kCheckAllWell;
};

// Checks .\GLYPHBOX.CFG of the current directory and the screen files it names.
ConfigCheck CheckViewerConfig();

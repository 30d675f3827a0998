// --help, --version and --check: handled before anything of the emulated PC starts.
#include "app/long_options.h"

#include <cstdio>
#include <string>
#include <vector>

#include "app/config_check.h"
#include "platform/dos/program.h"
#include "platform/host/settings.h"

#ifndef GLYPHBOX_VERSION
// A build that defines this macro must make it a string, because --version hands it to a %s.
#define GLYPHBOX_VERSION "unknown"
#endif

namespace {

// A command line this program cannot use (as a malformed DOS switch).
constexpr int kExitUsage = 1;
// 255 is the highest value an 8-bit exit status can carry, and it stays apart from the 0, 3 and 4
// that the check returns.
constexpr int kExitBadSetting = 255;

constexpr const char* kHelp =
    "Usage: glyphbox [SWITCH...]      the door (started by the BBS in the door's folder)\n"
    "       glyphbox --check          the slots of ./GLYPHBOX.CFG as the door reads them\n"
    "       glyphbox --help | -h      this text\n"
    "       glyphbox --version        the version\n"
    "\n"
    "DOS switches (each its own argument, - or /, any case):\n"
    "  -A  no ANSI colour to the caller     -L  local mode\n"
    "  -C  no carrier checking              -N  node number: -N3 or -N:3\n"
    "  -D  no direct screen writes          -Q  quiet: no bells\n"
    "  -I  internal ANSI emulation          -T  no time limit\n"
    "  -?  the door's own switch list\n"
    "\n"
    "The emulated PC is set up with ZEPHYR_* environment variables (ZEPHYR_COM1 for the\n"
    "caller's line, ZEPHYR_LOG for a log of every decision, ...); HARBOR names the host\n"
    "BBS's folder. Read next: man glyphbox, and README.md for setting up a node.\n";

// Settings come first: when they fail to load, each error goes to standard error and no report is
// made, so standard output stays empty.
int Check() {
  std::vector<std::string> errors;
  if (!platform::LoadPlatformSettings(errors)) {
    for (const std::string& e : errors) std::fprintf(stderr, "glyphbox: %s\n", e.c_str());
    return kExitBadSetting;
  }
  const ConfigCheck check = CheckViewerConfig();
  std::fputs(check.report.c_str(), stdout);
  std::fflush(stdout);
  return check.exitCode;
}

}  // namespace

// The first long option found decides the result and ends the scan. With "-A --check" the loop
// passes over -A, then refuses --check because count is 2, and the exit code is 1.
bool RunLongOption(int& exitCode) {
  const int count = platform::dos::ParamCount();
  for (int i = 1; i <= count; ++i) {
    // Searching from position 0 matches only a leading "--". A bare "--" therefore counts as a
    // long option too, and alone it ends as an unknown one.
    const std::string arg = platform::dos::ParamStr(i);
    // Among DOS switches, -h is the DOS letter H (ignored, as unknown letters are).
    if (arg == "-h" ? count != 1 : arg.rfind("--", 0) != 0) continue;
    // Company is refused before the name is looked at, so even an unknown option gets this message
    // when other arguments are present.
    if (count != 1) {
      std::fprintf(stderr, "glyphbox: %s stands alone (see glyphbox --help)\n", arg.c_str());
      exitCode = kExitUsage;
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kHelp, stdout);
      exitCode = 0;
    } else if (arg == "--version") {
      std::printf("glyphbox %s (GlyphBox v1.o, ZEPHYR 2.67)\n", GLYPHBOX_VERSION);
      exitCode = 0;
    } else if (arg == "--check") {
      exitCode = Check();
    } else {
      std::fprintf(stderr, "glyphbox: unknown option %s (see glyphbox --help)\n", arg.c_str());
      exitCode = kExitUsage;
    }
    return true;
  }
  // exitCode is left untouched here; the caller may use it only after a true result.
  return false;
}

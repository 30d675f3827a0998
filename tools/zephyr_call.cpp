// zephyr-call: a caller's terminal for sysops. Calls a door over telnet (HOST:PORT), a
// serial line (--tty PATH) or a pipe (--stdio) and shows it as a caller's DOS ANSI
// terminal does; Ctrl-] leaves.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tools/call/call_line.h"
#include "tools/call/caller_terminal.h"

namespace {

constexpr const char* kUsage =
    "usage: zephyr-call [--ice] [--raw] HOST:PORT   a telnet door (the telnet protocol unless "
    "--raw)\n"
    "       zephyr-call [--ice] [--telnet] --tty PATH   a door on a serial line\n"
    "       zephyr-call [--ice] [--telnet] --stdio      a door on standard input and output\n"
    "Ctrl-] leaves. man zephyr-call tells the keys it sends.\n";

// Returns the exit code so that main can print the reason and leave in one statement.
int UsageError(const std::string& why) {
  std::fprintf(stderr, "zephyr-call: %s\n%s", why.c_str(), kUsage);
  return zephyr_call::kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  std::string target, tty;
  bool stdio = false, raw = false, telnet = false;
  zephyr_call::CallOptions options;
  // Arguments are handled from left to right, so --help wins over what follows it, but a bad
  // argument before it is reported first.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--ice")
      options.ice = true;
    else if (a == "--raw")
      raw = true;
    else if (a == "--telnet")
      telnet = true;
    else if (a == "--stdio")
      stdio = true;
    else if (a == "--tty") {
      // The next argument is taken as the path whatever it looks like, even with a leading dash.
      if (i + 1 >= argc) return UsageError("--tty needs a PATH");
      tty = argv[++i];
    } else if (!a.empty() && a[0] != '-' && target.empty())
      target = a;
    else
      return UsageError("cannot use \"" + a + "\"");
  }
  // Exactly one line must be named. An empty --tty path counts as not given, and a second
  // HOST:PORT was already refused in the loop.
  if ((target.empty() ? 0 : 1) + (tty.empty() ? 0 : 1) + (stdio ? 1 : 0) != 1)
    return UsageError("give one of HOST:PORT, --tty PATH or --stdio");
  int in = -1, out = -1;
  std::string why;
  if (!target.empty()) {
    in = out = zephyr_call::ConnectTcp(target, 0, 0, 0, why);
    // One descriptor serves both directions, so testing in is enough.
    if (in < 0) {
      std::fprintf(stderr, "zephyr-call: %s: %s\n", target.c_str(), why.c_str());
      return zephyr_call::kExitNoLine;
    }
    // Telnet is on by default for a TCP call and --raw turns it off; the other two kinds of line
    // need --telnet to turn it on.
    options.telnet = !raw;
  } else if (!tty.empty()) {
    in = out = zephyr_call::OpenRawTty(tty, why);
    if (in < 0) {
      std::fprintf(stderr, "zephyr-call: %s: %s\n", tty.c_str(), why.c_str());
      return zephyr_call::kExitNoLine;
    }
    options.telnet = telnet;
  } else {
    in = STDIN_FILENO;
    // Standard input and output carry the door's bytes here, so the tool's own messages must stay
    // on stderr.
    out = STDOUT_FILENO;
    options.telnet = telnet;
    options.devTty = true;
  }
  const int code = zephyr_call::RunCall(in, out, options, why);
  // Printed whatever the exit code is.
  std::fprintf(stderr, "zephyr-call: %s\n", why.c_str());
  return code;
}

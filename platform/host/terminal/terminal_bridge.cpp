// The door's local console: the console model shown on the sysop's terminal through the
// renderer, keys into the BIOS keyboard buffer; headless when there is no terminal for it.
#include "platform/host/terminal/terminal_bridge.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "platform/dos/program.h"
#include "platform/host/settings.h"
#include "platform/host/stderr_writer.h"
#include "platform/host/terminal/caller_terminal.h"
#include "platform/host/terminal/cp437.h"
#include "platform/host/terminal/terminal_renderer.h"
#include "platform/host/write_within.h"
#include "platform/machine/ascii.h"
#include "platform/machine/exit_notes.h"
#include "platform/machine/log.h"
#include "platform/machine/machine.h"
#include "platform/machine/program_name.h"

namespace platform {

namespace {

bool g_useDevTty = false;
bool g_started = false;
bool g_headless = true;
std::string g_dumpPath;

// Something the sysop should know about the local screen: said once, in the log and on
// standard error when the terminal is given back (before that the screen would cover it).
void ConsoleNote(const std::string& text) {
  Log("console: " + text);
  AddExitNote(platform::ProgramName() + ": console: " + text);
}

// The renderer on the machine's console, serviced at the machine's service and idle points.
class TerminalBridge final : public HostBridge {
 public:
  bool Open(int inFd, int outFd, bool ownFd, std::string& why) {
    return renderer_.Open(inFd, outFd, ownFd, machine().console,
                          RendererHooks{ConsoleNote, DeliverToKeyboard}, why);
  }
  void Close(bool printScreen) { renderer_.Close(printScreen); }
  void Suspend() { renderer_.Suspend(); }
  void Resume() { renderer_.Resume(); }
  bool Fds(int& in, int& out) const { return renderer_.Fds(in, out); }
  int PollFd() const override { return renderer_.PollFd(); }
  short PollEvents() const override { return renderer_.PollEvents(); }
  void Service() override { renderer_.Service(); }
  void Flush() override { renderer_.Flush(); }

 private:
  TerminalRenderer renderer_;
};

TerminalBridge g_bridge;

// True when a serial line is configured on standard input/output.
bool SerialOnStdio(const PlatformSettings& settings) {
  for (const LineConfig& line : settings.lines)
    if (line.kind == LineKind::Stdio) return true;
  return false;
}

// True (with a note) when the terminal found for the console is also the caller's line:
// drawing the sysop's screen there would send it to the caller.
bool TerminalIsCallersLine(int outFd, const PlatformSettings& settings) {
  const std::string line = CallerLineOnTerminal(outFd, settings);
  if (line.empty()) return false;
  ConsoleNote(
      "the terminal is the caller's line (" + line +
      "): running headless, so the caller gets only the door's screen" +
      (settings.console == ConsoleMode::Tty ? " (ZEPHYR_CONSOLE=tty is not followed)" : ""));
  return true;
}

// The screen as text into ZEPHYR_SCREEN_DUMP. A FIFO nobody reads, or a reader that stops,
// does not hold up the end of the program; a failure (a full disk) is reported.
void WriteDump() {
  if (g_dumpPath.empty()) return;
  int error = 0;
  const int fd = open(g_dumpPath.c_str(),
                      O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = errno;
  } else {
    error = WriteWithin(fd, ScreenText(machine().console, false), kTerminalStallMs);
    if (close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
  }
  if (error == 0) return;
  const std::string message =
      platform::ProgramName() + ": ZEPHYR_SCREEN_DUMP=" + g_dumpPath +
      ": the screen could not be written (" +
      (error == ENXIO || error == EAGAIN ? std::string("nothing reads it") : std::strerror(error)) +
      ")\n";
  // Never blocking on standard error either: it may be the terminal that stopped reading.
  WriteStderr(message);
}

}  // namespace

std::optional<VideoAdapter> ParseVideoAdapter(std::string_view value) {
  std::string v = AsciiLowerString(value);
  if (v == "vga") return VideoAdapter::Vga;
  if (v == "ega") return VideoAdapter::Ega;
  if (v == "cga") return VideoAdapter::Cga;
  if (v == "mono") return VideoAdapter::Mono;
  return std::nullopt;
}

void ConsoleUseDevTty() { g_useDevTty = true; }

bool ConsoleHeadless() { return g_headless; }

void StartTerminalBridge(const TerminalBridgeOptions& options) {
  if (g_started) return;
  g_started = true;
  Console& con = machine().console;

  // The settings were checked before anything started.
  const PlatformSettings& settings = Settings();
  con.SetAdapter(settings.video);
  g_dumpPath = settings.screenDump;
  dos::AddShutdownStep(&StopTerminalBridge);
  dos::StdoutWriter = &ConsoleStdoutWrite;
  dos::EmergencyRestore = &TerminalEmergencyRestore;

  // Headless; a console socket (console_server.h) shows the screen instead.
  if (settings.console == ConsoleMode::None || settings.console == ConsoleMode::Socket) return;
  const bool tty = settings.console == ConsoleMode::Tty;

  int inFd = -1, outFd = -1;
  bool own = false;
  bool wantDevTty = options.useDevTty || g_useDevTty || SerialOnStdio(settings);
  if (!FindTerminal(wantDevTty, inFd, outFd, own)) {
    if (tty) {
      std::fprintf(stderr,
                   "ZEPHYR_CONSOLE=tty: no terminal to show the console on; running without one\n");
      Log("ZEPHYR_CONSOLE=tty: no terminal to show the console on; running without one");
    }
    return;
  }
  if (TerminalIsCallersLine(outFd, settings)) {
    if (own) close(inFd);
    return;
  }
  std::string why;
  if (!g_bridge.Open(inFd, outFd, own, why)) {
    if (own) close(inFd);
    std::fprintf(stderr, "console: %s; running without a terminal\n", why.c_str());
    Log("console: " + why + "; running without a terminal");
    return;
  }
  g_headless = false;
  machine().AddBridge(&g_bridge);
}

void StopTerminalBridge() {
  if (!g_headless) {
    machine().RemoveBridge(&g_bridge);
    g_bridge.Close(true);
    g_headless = true;
  }
  WriteDump();
  g_dumpPath.clear();
}

void TerminalSuspend() {
  if (!g_headless) g_bridge.Suspend();
}

void TerminalResume() {
  if (!g_headless) g_bridge.Resume();
}

bool TerminalFds(int& in, int& out) {
  in = out = -1;
  return !g_headless && g_bridge.Fds(in, out);
}

void ConsoleStdoutWrite(std::string_view text) {
  machine().console.Write(text);
  if (!g_headless) return;
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    uint8_t b = static_cast<uint8_t>(c);
    if (b == '\n' || b == '\t') out += c;
    else if (b == '\r' || b == 7 || b == 8 || b == 0x1A) continue;  // no meaning on a log stream
    else AppendUtf8(out, Cp437ToUnicode(b));  // every other byte as its glyph, never raw
  }
  WriteStderr(out);  // never waits: a BBS may not read our standard error
}

}  // namespace platform

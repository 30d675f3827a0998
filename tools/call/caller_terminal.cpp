// The interactive caller: line bytes through the door kit's own ANSI emulator onto a
// console model, shown by the terminal renderer; keys from the renderer to the line.
#include "tools/call/caller_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <deque>

#include "kit/console/ansi_emulator.h"
#include "platform/host/terminal/terminal_renderer.h"
#include "platform/machine/machine.h"
#include "tools/call/telnet_client.h"

namespace zephyr_call {

namespace {

// Runs one call as a single poll loop over the line and the user's terminal. Line bytes pass
// through the telnet filter to the ANSI emulator, and the renderer then shows the console. Keys
// and telnet answers share one output buffer, which is written as the line accepts it. The signal
// handler only sets this flag; the loop tests it on each turn and so still reaches the code that
// closes the renderer.
volatile sig_atomic_t g_stop = 0;
void OnStop(int) {
  g_stop = 1;
}

// Scan codes of the extended keys.
constexpr uint8_t kF1 = 0x3B, kF10 = 0x44, kF11 = 0x85, kF12 = 0x86;
constexpr uint8_t kHome = 0x47, kUp = 0x48, kPgUp = 0x49, kLeft = 0x4B, kRight = 0x4D, kEnd = 0x4F,
                  kDown = 0x50, kPgDn = 0x51, kIns = 0x52, kDel = 0x53;

}  // namespace

std::string KeyBytes(const platform::KeyStroke& key) {
  // A character of 0 or 0xE0 marks an extended key, told apart by its scan code. F5 has scan 0x3F,
  // so 0x3F - 0x3B = 4 picks ESC [15~ from the table.
  if (key.ch != 0 && key.ch != 0xE0) return std::string(1, static_cast<char>(key.ch));
  static const char* const kFn[] = {"\x1bOP",   "\x1bOQ",   "\x1bOR",   "\x1bOS",   "\x1b[15~",
                                    "\x1b[17~", "\x1b[18~", "\x1b[19~", "\x1b[20~", "\x1b[21~"};
  if (key.scan >= kF1 && key.scan <= kF10) return kFn[key.scan - kF1];
  switch (key.scan) {
    case kF11:
      return "\x1b[23~";
    case kF12:
      return "\x1b[24~";
    case kUp:
      return "\x1b[A";
    case kDown:
      return "\x1b[B";
    case kRight:
      return "\x1b[C";
    case kLeft:
      return "\x1b[D";
    case kHome:
      return "\x1b[H";
    case kEnd:
      return "\x1b[K";
    case kPgUp:
      return "\x1b[V";
    case kPgDn:
      return "\x1b[U";
    case kIns:
      return "\x1b[@";
    case kDel:
      return "\x7f";
    default:
      return "";
  }
}

int RunCall(int inFd, int outFd, const CallOptions& options, std::string& why) {
  int termIn = -1, termOut = -1;
  bool ownTerminal = false;
  if (!platform::FindTerminal(options.devTty, termIn, termOut, ownTerminal)) {
    why = "no terminal to show the call on (run it in one)";
    return kExitNoTerminal;
  }
  platform::Console& con = platform::machine().console;
  con.SetWindow(1, 1, 80, 25);
  // The emulator's delay hook does nothing here, so a delay cannot hold up the poll loop.
  AnsiDelay = [](uint16_t) {};
  AnsiPowerOn();

  bool leave = false;
  std::string out;
  TelnetClient telnet(options.telnet);
  // Queued ahead of any key, so the offer is the first thing sent; on a line without telnet it is
  // empty.
  out += telnet.Offer();
  platform::RendererHooks hooks;
  hooks.deliverKeys = [&](std::deque<platform::KeyStroke>& keys) {
    // Keys typed before the leave key are still queued; it and those after it in this batch are
    // dropped.
    for (const platform::KeyStroke& k : keys) {
      if (k.ch == kLeaveKey) {
        leave = true;
        break;
      }
      out += telnet.Escape(KeyBytes(k));
    }
    keys.clear();
  };
  platform::TerminalRenderer renderer;
  renderer.SetIceColours(options.ice);
  if (!renderer.Open(termIn, termOut, ownTerminal, con, hooks, why)) {
    why = "the terminal cannot be used: " + why;
    return kExitNoTerminal;
  }
  struct sigaction sa {};
  sa.sa_handler = OnStop;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) sigaction(sig, &sa, nullptr);
  // With SIGPIPE ignored, writing to a closed line fails with EPIPE and ends the call through
  // lineGone instead of killing the process.
  signal(SIGPIPE, SIG_IGN);
  // The loop tries a write whenever output waits, without looking at POLLOUT in the result, so a
  // blocking descriptor could freeze the screen and keys.
  for (int fd : {inFd, outFd}) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);

  bool lineGone = false;
  while (!leave && !lineGone && !g_stop) {
    pollfd fds[3];
    fds[0] = {inFd, POLLIN, 0};
    // POLLOUT is asked for only while output waits; a writable line would otherwise wake poll on
    // every turn.
    fds[1] = {outFd, static_cast<short>(out.empty() ? 0 : POLLOUT), 0};
    fds[2] = {renderer.PollFd(), renderer.PollEvents(), 0};
    const int ready = poll(fds, 3, renderer.KeysPending() ? 35 : -1);
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      uint8_t buf[16384];
      const ssize_t n = read(inFd, buf, sizeof buf);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        lineGone = true;
      } else if (n > 0) {
        std::string data, answers;
        telnet.Receive(buf, static_cast<size_t>(n), data, answers);
        out += answers;
        AnsiWrite(data);
      }
    }
    if (ready > 0 && fds[2].revents != 0) renderer.Service();
    if (!out.empty()) {
      const ssize_t n = write(outFd, out.data(), out.size());
      // A write may take only part: if 10 of 16 bytes go, the other 6 stay in front for the next
      // turn.
      if (n > 0)
        out.erase(0, static_cast<size_t>(n));
      else if (n < 0 && errno != EAGAIN && errno != EINTR)
        lineGone = true;
    }
    renderer.Flush();
    if (renderer.InputClosed()) break;
  }
  // The door's last screen stays on the terminal when the door ended the call.
  renderer.Close(lineGone);
  why = lineGone ? "the door closed the line" : "left the call";
  return kExitCallEnded;
}

}  // namespace zephyr_call

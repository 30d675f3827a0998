// ncursesw bridge between the console model and the host terminal.
#include "platform/host/terminal_bridge.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <bitset>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <deque>
#include <string>
#include <vector>

#include "platform/dos/program.h"
#include "platform/exit_notes.h"
#include "platform/host/cp437.h"
#include "platform/host/key_decoder.h"
#include "platform/host/settings.h"
#include "platform/host/stderr_writer.h"
#include "platform/host/terminfo_fallback.h"
#include "platform/log.h"
#include "platform/host/terminal_output.h"
#include "platform/machine.h"

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <ncursesw/curses.h>

namespace platform {

namespace {

// How long a lone ESC waits for the rest of a sequence before it counts as the Esc key.
constexpr int64_t kEscTimeoutNs = 30'000'000;
// A screen that keeps changing without an idle point is still shown this often.
constexpr int64_t kBusyRenderNs = 50'000'000;
// At the end of the program (and before a shell) the terminal gets this long without
// taking anything to take what is still held for it; one that stays stuck is left.
constexpr int kTerminalStallMs = 300;

// PC colour number (0..7) to curses colour.
constexpr std::array<short, 8> kPcToCurses = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN, COLOR_CYAN,
                                              COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// State the crash path reads: plain data only.
volatile sig_atomic_t g_ttyActive = 0;
volatile sig_atomic_t g_resized = 0;
int g_ttyFd = -1;     // terminal modes are put back here
int g_ttyOutFd = -1;  // and the reset sequence written here (never blocking when it can be)
struct termios g_savedTermios;
bool g_haveTermios = false;
char g_resetSeq[256];
size_t g_resetLen = 0;

bool g_useDevTty = false;
bool g_started = false;
bool g_headless = true;
std::string g_dumpPath;

int64_t MonoNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void OnWinch(int) { g_resized = 1; }

void WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

// A glyph for a terminal without a UTF-8 locale.
wchar_t AsciiFallback(uint8_t ch) {
  if (ch >= 0x20 && ch < 0x7F) return ch;
  if (ch == 0 || ch == 0xFF) return ' ';
  if (ch == 0xB3 || ch == 0xBA) return '|';
  if (ch == 0xC4 || ch == 0xCD) return '-';
  if ((ch >= 0xB0 && ch <= 0xB2) || (ch >= 0xDB && ch <= 0xDF)) return '#';
  if (ch >= 0xB4 && ch <= 0xDA) return '+';
  return '?';
}

std::string Lower(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// Something the sysop should know about the local screen: said once, in the log and on
// standard error when the terminal is given back (before that the screen would cover it).
void ConsoleNote(const std::string& text) {
  Log("console: " + text);
  AddExitNote("glyphbox: console: " + text);
}

class TerminalBridge final : public HostBridge {
 public:
  // Starts curses on the terminal; false (nothing left changed) when it cannot.
  bool Open(int inFd, int outFd, bool ownFd, std::string& why);
  void Close(bool printScreen);
  void Suspend();
  void Resume();

  // Keys, and room on the terminal while output is held for it (the same terminal's
  // descriptor shows both; nothing while a shell has the terminal).
  int PollFd() const override {
    if (!active_ || suspended_) return -1;
    if (output_.Holding() && (inputClosed_ || !sameDevice_)) return output_.WriteFd();
    return inputClosed_ ? -1 : inFd_;
  }
  short PollEvents() const override {
    short events = 0;
    if (!inputClosed_ && PollFd() == inFd_) events |= POLLIN;
    if (output_.Holding()) events |= POLLOUT;
    return events;
  }
  bool Fds(int& in, int& out) const {
    in = inFd_;
    out = outFd_;
    return active_;
  }
  void Service() override;
  void Flush() override;

 private:
  void ReadInput();
  void DeliverKeys();
  void CheckEscTimeout();
  // Draws the screen's changes once the terminal has taken everything held for it; until
  // then the model keeps the screen and the draw waits (a forced one stays forced).
  void Render(bool force);
  void Draw(bool force);
  // Puts the terminal modes back (shell or program), without waiting for output to
  // drain; ncurses cannot, as its descriptor writes into memory.
  void SetModes(const struct termios& modes);
  void RenderTooSmall(int w, int h, int rows);
  void CellLook(const Cell& cell, bool mono, wchar_t& wch, attr_t& attrs, short& pair);
  short Pair(int fg, int bg);

  bool active_ = false;
  bool suspended_ = false;
  bool inputClosed_ = false;
  bool sameDevice_ = true;  // keys and output on one terminal
  bool forceDraw_ = false;  // a forced draw waits for the held output
  TerminalOutput output_;
  struct termios progTermios_ {};
  bool haveProgTermios_ = false;
  int inFd_ = -1, outFd_ = -1;
  bool ownFd_ = false;
  bool altScreen_ = false;
  SCREEN* screen_ = nullptr;
  FILE* outFile_ = nullptr;
  FILE* inFile_ = nullptr;
  KeyDecoder decoder_;
  std::deque<KeyStroke> keys_;
  int64_t lastByteNs_ = 0;
  int64_t lastRenderNs_ = 0;
  uint64_t lastGeneration_ = ~0ull;
  unsigned lastBells_ = 0, lastToneStarts_ = 0;
  int lastRows_ = 0;
  bool tooSmall_ = false;
  int cursorVisible_ = -1;
  bool colours_ = false, colours16_ = false;
  std::bitset<256> pairReady_;
  std::array<wchar_t, 256> glyphs_{};
};

bool TerminalBridge::Open(int inFd, int outFd, bool ownFd, std::string& why) {
  // Glyphs need a UTF-8 character type whatever locale the program inherited.
  std::setlocale(LC_CTYPE, "");
  bool utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  if (!utf8) utf8 = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
  if (!utf8) utf8 = std::setlocale(LC_CTYPE, "en_US.UTF-8") != nullptr;
  if (!utf8) std::setlocale(LC_CTYPE, "C");
  for (int b = 0; b < 256; ++b) {
    wchar_t w = static_cast<wchar_t>(Cp437ToUnicode(static_cast<uint8_t>(b)));
    if (!utf8) w = AsciiFallback(static_cast<uint8_t>(b));
    else if (wcwidth(w) != 1) w = AsciiFallback(static_cast<uint8_t>(b));
    glyphs_[static_cast<size_t>(b)] = w;
  }

  g_haveTermios = tcgetattr(inFd, &g_savedTermios) == 0;

  // Our own resize handler, installed before curses so that curses keeps it.
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnWinch;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &sa, nullptr);

  const std::string term = Env("TERM");
  int o = dup(outFd), i = dup(inFd);
  outFile_ = o >= 0 ? fdopen(o, "w") : nullptr;
  inFile_ = i >= 0 ? fdopen(i, "r") : nullptr;
  if (!outFile_ || !inFile_) {
    why = "cannot use the terminal";
    if (outFile_) fclose(outFile_); else if (o >= 0) close(o);
    if (inFile_) fclose(inFile_); else if (i >= 0) close(i);
    outFile_ = inFile_ = nullptr;
    return false;
  }
  // A terminal type the host does not know, or one that cannot position the cursor, is
  // drawn with the console's own ANSI description rather than left without a screen.
  std::string fallbackWhy;
  screen_ = term.empty() ? nullptr : newterm(term.c_str(), outFile_, inFile_);
  if (screen_ != nullptr) {
    set_term(screen_);
    const char* cup = tigetstr("cup");
    if (cup == nullptr || cup == reinterpret_cast<char*>(-1)) {
      endwin();
      delscreen(screen_);
      screen_ = nullptr;
      fallbackWhy = "the terminal type \"" + term + "\" cannot position the cursor";
    }
  } else {
    fallbackWhy = term.empty() ? std::string("TERM is not set")
                               : "the terminal type \"" + term + "\" is not known on this host";
  }
  if (screen_ == nullptr) {
    screen_ = NewFallbackTerm(outFile_, inFile_);
    if (screen_ == nullptr) {
      why = fallbackWhy + " and the built-in description could not be used";
      fclose(outFile_);
      fclose(inFile_);
      outFile_ = inFile_ = nullptr;
      return false;
    }
    set_term(screen_);
    ConsoleNote(fallbackWhy + ": the local screen is drawn with a built-in ANSI description");
  }
  raw();
  noecho();
  nonl();
  keypad(stdscr, FALSE);
  meta(stdscr, TRUE);
  intrflush(stdscr, FALSE);
  typeahead(-1);
  leaveok(stdscr, FALSE);
  // Bytes reach the key decoder exactly as typed.
  struct termios t;
  if (tcgetattr(inFd, &t) == 0) {
    t.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IGNCR | IXON | ISTRIP));
    tcsetattr(inFd, TCSANOW, &t);
    def_prog_mode();
  }
  if (has_colors()) {
    start_color();
    assume_default_colors(COLOR_WHITE, COLOR_BLACK);  // pair 0 is light grey on black
    colours16_ = COLORS >= 16 && COLOR_PAIRS >= 128;
    colours_ = colours16_ || COLOR_PAIRS >= 64;
  }
  if (!colours_)
    ConsoleNote("the terminal type \"" + std::string(termname()) +
                "\" has no colours: the local screen shows them as bold and reverse only");
  const char* smcup = tigetstr("smcup");
  altScreen_ = smcup != nullptr && smcup != reinterpret_cast<char*>(-1) && *smcup;

  // Reset sequence for the crash path, built now while it is safe to.
  std::string reset;
  for (const char* cap : {"sgr0", "cnorm", "rmcup"}) {
    const char* s = tigetstr(cap);
    if (s != nullptr && s != reinterpret_cast<char*>(-1)) reset += s;
  }
  if (reset.empty()) reset = "\x1b[0m\x1b[?25h";
  reset += "\r\n";
  g_resetLen = std::min(reset.size(), sizeof g_resetSeq);
  std::memcpy(g_resetSeq, reset.data(), g_resetLen);
  // From here ncurses writes into memory and the bridge moves that to the terminal
  // without blocking (without the in-memory file it writes to the terminal itself).
  haveProgTermios_ = tcgetattr(inFd, &progTermios_) == 0;
  std::string outWhy;
  if (!output_.Start(fileno(outFile_), outFd, outWhy))
    ConsoleNote(outWhy + "; a terminal that stops reading will hold the door");
  struct stat inStat, outStat;
  sameDevice_ =
      fstat(inFd, &inStat) == 0 && fstat(outFd, &outStat) == 0 && inStat.st_rdev == outStat.st_rdev;
  g_ttyFd = inFd;
  g_ttyOutFd = output_.Started() ? output_.WriteFd() : outFd;

  inFd_ = inFd;
  outFd_ = outFd;
  ownFd_ = ownFd;
  active_ = true;
  g_ttyActive = 1;
  Render(true);
  return true;
}

void TerminalBridge::SetModes(const struct termios& modes) {
  if (output_.Started()) tcsetattr(inFd_, TCSANOW, &modes);
}

void TerminalBridge::Close(bool printScreen) {
  if (!active_) return;
  // A terminal that stays stuck does not hold up the end: what it has not taken by then
  // is dropped, and the last screen is neither drawn nor printed on it.
  const bool writable = !output_.Started() || output_.Drain(kTerminalStallMs);
  if (!writable) output_.Discard();
  if (!suspended_) {
    if (writable) Render(false);
    endwin();
    if (g_haveTermios) SetModes(g_savedTermios);
  }
  active_ = false;
  g_ttyActive = 0;
  // The door's screen lived on the alternate screen: leave its text behind, as DOS does.
  const bool print = printScreen && altScreen_ && writable;
  if (output_.Started()) {
    output_.Collect();
    if (print) output_.Append(ScreenText(machine().console, true));
    if (writable)
      output_.Drain(kTerminalStallMs);
    else
      output_.Push();
    output_.Stop();
  } else if (print) {
    std::string text = ScreenText(machine().console, true);
    WriteAll(outFd_, text.data(), text.size());
  }
  g_ttyOutFd = outFd_;
  if (ownFd_) close(inFd_);
}

void TerminalBridge::Suspend() {
  if (!active_ || suspended_) return;
  Render(false);
  const bool writable = output_.Drain(kTerminalStallMs);
  if (!writable) output_.Discard();
  endwin();
  if (g_haveTermios) SetModes(g_savedTermios);
  output_.Collect();
  output_.Drain(kTerminalStallMs);
  suspended_ = true;
  g_ttyActive = 0;
}

void TerminalBridge::Resume() {
  if (!active_ || !suspended_) return;
  suspended_ = false;
  // A child may have kept the terminal's foreground: take it back (without being
  // stopped for asking from the background).
  if (isatty(inFd_) && tcgetpgrp(inFd_) != getpgrp()) {
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGTTOU);
    sigprocmask(SIG_BLOCK, &block, &old);
    tcsetpgrp(inFd_, getpgrp());
    sigprocmask(SIG_SETMASK, &old, nullptr);
  }
  g_ttyActive = 1;
  if (haveProgTermios_) SetModes(progTermios_);
  reset_prog_mode();
  clearok(curscr, TRUE);
  Render(true);
}

void TerminalBridge::ReadInput() {
  if (inputClosed_) return;
  for (int round = 0; round < 4; ++round) {
    pollfd p{inFd_, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) break;
    if (!(p.revents & POLLIN)) {
      if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) inputClosed_ = true;
      break;
    }
    char buf[256];
    ssize_t n = read(inFd_, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) break;
    if (n <= 0) {
      inputClosed_ = true;  // terminal gone: the model keeps running without keys
      break;
    }
    std::vector<KeyStroke> got;
    decoder_.Feed(std::string_view(buf, static_cast<size_t>(n)), got);
    keys_.insert(keys_.end(), got.begin(), got.end());
    lastByteNs_ = MonoNs();
    if (n < static_cast<ssize_t>(sizeof buf)) break;
  }
}

void TerminalBridge::CheckEscTimeout() {
  if (!decoder_.Pending() || MonoNs() - lastByteNs_ < kEscTimeoutNs) return;
  std::vector<KeyStroke> got;
  decoder_.Timeout(got);
  keys_.insert(keys_.end(), got.begin(), got.end());
}

void TerminalBridge::DeliverKeys() {
  // The keyboard interrupt waits while the CPU has interrupts disabled.
  if (!machine().interruptsEnabled) return;
  while (!keys_.empty()) {
    if (!machine().keyboard.Push(keys_.front())) {
      machine().console.Bell();  // buffer full: the BIOS beeps and drops the key
    }
    keys_.pop_front();
  }
}

void TerminalBridge::Service() {
  if (!active_ || suspended_) return;
  ReadInput();
  CheckEscTimeout();
  DeliverKeys();
  // Output held for a terminal that stopped reading goes as it takes it; once all of it
  // has gone, what changed meanwhile is drawn at once.
  const bool held = output_.Holding();
  if (held && !output_.Push()) return;
  if ((held && forceDraw_) || (machine().console.Generation() != lastGeneration_ &&
                               (held || MonoNs() - lastRenderNs_ >= kBusyRenderNs)))
    Render(false);
}

void TerminalBridge::Flush() {
  if (!active_ || suspended_) return;
  CheckEscTimeout();
  DeliverKeys();
  Render(false);
}

short TerminalBridge::Pair(int fg, int bg) {
  int index = colours16_ ? bg * 16 + (fg ^ 7) : bg * 8 + ((fg & 7) ^ 7);
  if (index != 0 && !pairReady_[static_cast<size_t>(index)]) {
    short cf = static_cast<short>(kPcToCurses[static_cast<size_t>(fg & 7)] + ((colours16_ && (fg & 8)) ? 8 : 0));
    init_pair(static_cast<short>(index), cf, kPcToCurses[static_cast<size_t>(bg)]);
    pairReady_[static_cast<size_t>(index)] = true;
  }
  return static_cast<short>(index);
}

void TerminalBridge::CellLook(const Cell& cell, bool mono, wchar_t& wch, attr_t& attrs, short& pair) {
  uint8_t a = cell.attr;
  wch = glyphs_[cell.ch];
  attrs = (a & 0x80) ? A_BLINK : A_NORMAL;
  pair = 0;
  int fg = a & 0x0F, bg = (a >> 4) & 0x07;
  if (mono) {
    // Monochrome adapter: underline, reverse, intensity and invisible instead of colours.
    int low = a & 0x77;
    if (low == 0x00) {
      wch = L' ';
      attrs = A_NORMAL;
    } else if (low == 0x70) {
      attrs |= A_REVERSE;
    } else {
      if ((fg & 7) == 1) attrs |= A_UNDERLINE;
      if (fg & 8) attrs |= A_BOLD;
    }
    return;
  }
  if (colours_) {
    pair = Pair(fg, bg);
    if (!colours16_ && (fg & 8)) attrs |= A_BOLD;
  } else {
    if (fg & 8) attrs |= A_BOLD;
    if (bg != 0) attrs |= A_REVERSE;
  }
}

void TerminalBridge::RenderTooSmall(int w, int h, int rows) {
  erase();
  char size[96], mode[96];
  std::snprintf(size, sizeof size,
                "This screen needs a terminal of at least 80x%d; this one is %dx%d.", rows, w, h);
  std::snprintf(mode, sizeof mode,
                "The door is in its %d-line mode: make this terminal at least %d lines", rows,
                rows);
  std::vector<std::string> lines = {size, ""};
  if (rows > 25) {
    lines.push_back(mode);
    lines.push_back("tall, or press Shift-End to go back to 25 lines.");
  } else {
    lines.push_back("Make this terminal larger to see the door's screen.");
  }
  // Each line from a row of its own, wrapped at the terminal's width.
  int y = 0;
  for (const std::string& line : lines) {
    if (y >= h) break;
    mvaddstr(y, 0, line.c_str());
    y += w > 0 && !line.empty() ? (static_cast<int>(line.size()) + w - 1) / w : 1;
  }
  if (cursorVisible_ != 0) {
    curs_set(0);
    cursorVisible_ = 0;
  }
  refresh();
}

void TerminalBridge::Render(bool force) {
  if (!active_ || suspended_) return;
  if (!output_.Push()) {
    forceDraw_ = forceDraw_ || force;
    return;
  }
  Draw(force || forceDraw_);
  forceDraw_ = false;
  output_.Collect();
  output_.Push();
}

void TerminalBridge::Draw(bool force) {
  Console& con = machine().console;
  if (g_resized) {
    g_resized = 0;
    winsize ws;
    if (ioctl(outFd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) resize_term(ws.ws_row, ws.ws_col);
    clearok(curscr, TRUE);
    force = true;
  }
  if (con.Bells() != lastBells_ || con.ToneStarts() != lastToneStarts_) {
    lastBells_ = con.Bells();
    lastToneStarts_ = con.ToneStarts();
    beep();
  }
  if (!force && con.Generation() == lastGeneration_) return;
  lastGeneration_ = con.Generation();
  lastRenderNs_ = MonoNs();

  int h, w;
  getmaxyx(stdscr, h, w);
  int rows = con.Rows();
  if (h < rows || w < 80) {
    RenderTooSmall(w, h, rows);
    tooSmall_ = true;
    return;
  }
  if (tooSmall_ || rows != lastRows_) {
    erase();
    tooSmall_ = false;
    lastRows_ = rows;
  }
  bool mono = con.VideoMode() == 7;
  std::array<cchar_t, 80> line;
  for (int r = 1; r <= rows; ++r) {
    for (int c = 1; c <= 80; ++c) {
      wchar_t wch[2] = {0, 0};
      attr_t attrs;
      short pair;
      CellLook(con.At(c, r), mono, wch[0], attrs, pair);
      setcchar(&line[static_cast<size_t>(c - 1)], wch, attrs, pair, nullptr);
    }
    mvadd_wchnstr(r - 1, 0, line.data(), 80);
  }
  int visible = con.CursorHidden() ? 0 : 1;
  if (visible != cursorVisible_) {
    curs_set(visible);
    cursorVisible_ = visible;
  }
  move(con.CursorScreenY() - 1, con.CursorScreenX() - 1);
  refresh();
}

TerminalBridge g_bridge;

// Picks the terminal: stdin/stdout when both are one and free, else /dev/tty.
bool FindTerminal(bool wantDevTty, int& inFd, int& outFd, bool& own) {
  if (!wantDevTty && isatty(0) && isatty(1)) {
    inFd = 0;
    outFd = 1;
    own = false;
    return true;
  }
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  if (!isatty(fd)) {
    close(fd);
    return false;
  }
  inFd = outFd = fd;
  own = true;
  return true;
}

// True when a serial line is configured on standard input/output.
bool SerialOnStdio() {
  for (int n = 1; n <= 8; ++n) {
    std::string name = "ZEPHYR_COM" + std::to_string(n);
    std::string v = Lower(Env(name.c_str()));
    if (v == "stdio" || v.rfind("stdio,", 0) == 0) return true;
  }
  return false;
}

// Writes text to a descriptor opened without blocking, waiting at most `stallMs` at a
// time for room; the error (0 when all was written).
int WriteWithin(int fd, std::string_view text, int stallMs) {
  while (!text.empty()) {
    const ssize_t w = write(fd, text.data(), text.size());
    if (w > 0) {
      text.remove_prefix(static_cast<size_t>(w));
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, stallMs) <= 0) return EAGAIN;
  }
  return 0;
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
      "glyphbox: ZEPHYR_SCREEN_DUMP=" + g_dumpPath + ": the screen could not be written (" +
      (error == ENXIO || error == EAGAIN ? std::string("nothing reads it") : std::strerror(error)) +
      ")\n";
  const int flags = fcntl(STDERR_FILENO, F_GETFL);
  // Never blocking on standard error either: it may be the terminal that stopped reading.
  if (flags >= 0 && (flags & O_NONBLOCK) == 0) fcntl(STDERR_FILENO, F_SETFL, flags | O_NONBLOCK);
  WriteWithin(STDERR_FILENO, message, 0);
  if (flags >= 0 && (flags & O_NONBLOCK) == 0) fcntl(STDERR_FILENO, F_SETFL, flags);
}

}  // namespace

std::optional<VideoAdapter> ParseVideoAdapter(std::string_view value) {
  std::string v = Lower(value);
  if (v == "vga") return VideoAdapter::Vga;
  if (v == "ega") return VideoAdapter::Ega;
  if (v == "cga") return VideoAdapter::Cga;
  if (v == "mono") return VideoAdapter::Mono;
  return std::nullopt;
}

std::string ScreenText(const Console& console, bool dropBlankTail) {
  std::vector<std::string> lines;
  for (int r = 1; r <= console.Rows(); ++r) {
    std::string row = console.RowText(r);
    // Cells holding NUL or a no-break space look blank too.
    size_t end = row.find_last_not_of(std::string_view(" \0\xFF", 3));
    lines.push_back(end == std::string::npos ? std::string() : Cp437ToUtf8(std::string_view(row).substr(0, end + 1)));
  }
  if (dropBlankTail)
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
  std::string out;
  for (const std::string& l : lines) {
    out += l;
    out += '\n';
  }
  return out;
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

  if (settings.console == ConsoleMode::None) return;
  const bool tty = settings.console == ConsoleMode::Tty;

  int inFd = -1, outFd = -1;
  bool own = false;
  bool wantDevTty = options.useDevTty || g_useDevTty || SerialOnStdio();
  if (!FindTerminal(wantDevTty, inFd, outFd, own)) {
    if (tty)
      std::fprintf(stderr,
                   "ZEPHYR_CONSOLE=tty: no terminal to show the console on; running without one\n");
    return;
  }
  std::string why;
  if (!g_bridge.Open(inFd, outFd, own, why)) {
    if (own) close(inFd);
    std::fprintf(stderr, "console: %s; running without a terminal\n", why.c_str());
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

void TerminalEmergencyRestore() {
  if (!g_ttyActive) return;
  g_ttyActive = 0;
  if (g_resetLen > 0) {
    size_t off = 0;
    while (off < g_resetLen) {
      ssize_t w = write(g_ttyOutFd, g_resetSeq + off, g_resetLen - off);
      if (w <= 0) {
        if (w < 0 && errno == EINTR) continue;
        break;
      }
      off += static_cast<size_t>(w);
    }
  }
  if (g_haveTermios) tcsetattr(g_ttyFd, TCSANOW, &g_savedTermios);
}

}  // namespace platform

// ncursesw renderer of a console model on a terminal, with its key reading.
#include "platform/host/terminal/terminal_renderer.h"

#include <fcntl.h>
#include <langinfo.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

#include "platform/bios/clock.h"
#include "platform/host/terminal/cp437.h"
#include "platform/host/terminal/terminfo_fallback.h"

namespace platform {

namespace {

// How long a lone ESC waits for the rest of a sequence before it counts as the Esc key.
constexpr int64_t kEscTimeoutNs = 30'000'000;
// A screen that keeps changing without an idle point is still shown this often.
constexpr int64_t kBusyRenderNs = 50'000'000;

// PC colour number (0..7) to curses colour.
constexpr std::array<short, 8> kPcToCurses = {COLOR_BLACK,  COLOR_BLUE, COLOR_GREEN,
                                              COLOR_CYAN,   COLOR_RED,  COLOR_MAGENTA,
                                              COLOR_YELLOW, COLOR_WHITE};

// State the crash path reads: plain data only.
volatile sig_atomic_t g_ttyActive = 0;
volatile sig_atomic_t g_resized = 0;
volatile sig_atomic_t g_resizeCount = 0;
int g_ttyFd = -1;     // terminal modes are put back here
int g_ttyOutFd = -1;  // and the reset sequence written here (never blocking when it can be)
struct termios g_savedTermios;
bool g_haveTermios = false;
char g_resetSeq[256];
size_t g_resetLen = 0;

void OnWinch(int) {
  g_resized = 1;
  g_resizeCount = g_resizeCount + 1;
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

}  // namespace

bool TerminalRenderer::Open(int inFd, int outFd, bool ownFd, const Console& console,
                            RendererHooks hooks, std::string& why) {
  console_ = &console;
  hooks_ = std::move(hooks);
  // Glyphs need a UTF-8 character type whatever locale the program inherited.
  std::setlocale(LC_CTYPE, "");
  bool utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  if (!utf8) utf8 = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
  if (!utf8) utf8 = std::setlocale(LC_CTYPE, "en_US.UTF-8") != nullptr;
  if (!utf8) std::setlocale(LC_CTYPE, "C");
  for (int b = 0; b < 256; ++b) {
    wchar_t w = static_cast<wchar_t>(Cp437ToUnicode(static_cast<uint8_t>(b)));
    if (!utf8)
      w = AsciiFallback(static_cast<uint8_t>(b));
    else if (wcwidth(w) != 1)
      w = AsciiFallback(static_cast<uint8_t>(b));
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

  const char* termEnv = std::getenv("TERM");
  const std::string term = termEnv != nullptr ? termEnv : "";
  int o = dup(outFd), i = dup(inFd);
  outFile_ = o >= 0 ? fdopen(o, "w") : nullptr;
  inFile_ = i >= 0 ? fdopen(i, "r") : nullptr;
  if (!outFile_ || !inFile_) {
    why = "cannot use the terminal";
    if (outFile_)
      fclose(outFile_);
    else if (o >= 0)
      close(o);
    if (inFile_)
      fclose(inFile_);
    else if (i >= 0)
      close(i);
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
    Note(fallbackWhy + ": the local screen is drawn with a built-in ANSI description");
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
    // iCE colours need the eight bright backgrounds: 16 x 16 pairs.
    ice_ = ice_ && colours16_ && COLOR_PAIRS >= 256;
    colours_ = colours16_ || COLOR_PAIRS >= 64;
  }
  if (!colours16_) ice_ = false;
  if (!colours_)
    Note("the terminal type \"" + std::string(termname()) +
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
    Note(outWhy + "; a terminal that stops reading will hold the door");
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

void TerminalRenderer::SetModes(const struct termios& modes) {
  if (output_.Started()) tcsetattr(inFd_, TCSANOW, &modes);
}

void TerminalRenderer::Close(bool printScreen) {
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
    if (print) output_.Append(ScreenText(*console_, true));
    if (writable)
      output_.Drain(kTerminalStallMs);
    else
      output_.Push();
    output_.Stop();
  } else if (print) {
    std::string text = ScreenText(*console_, true);
    WriteAllTo(outFd_, text);
  }
  g_ttyOutFd = outFd_;
  if (ownFd_) close(inFd_);
}

void TerminalRenderer::Suspend() {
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

void TerminalRenderer::Resume() {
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

void TerminalRenderer::ReadInput() {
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
    lastByteNs_ = HostMonotonicNs();
    if (n < static_cast<ssize_t>(sizeof buf)) break;
  }
}

void TerminalRenderer::CheckEscTimeout() {
  if (!decoder_.Pending() || HostMonotonicNs() - lastByteNs_ < kEscTimeoutNs) return;
  std::vector<KeyStroke> got;
  decoder_.Timeout(got);
  keys_.insert(keys_.end(), got.begin(), got.end());
}

void TerminalRenderer::DeliverKeys() {
  if (!keys_.empty() && hooks_.deliverKeys) hooks_.deliverKeys(keys_);
}

void TerminalRenderer::Service() {
  if (!active_ || suspended_) return;
  ReadInput();
  CheckEscTimeout();
  DeliverKeys();
  // Output held for a terminal that stopped reading goes as it takes it; once all of it
  // has gone, what changed meanwhile is drawn at once.
  const bool held = output_.Holding();
  if (held && !output_.Push()) return;
  if ((held && forceDraw_) || (console_->Generation() != lastGeneration_ &&
                               (held || HostMonotonicNs() - lastRenderNs_ >= kBusyRenderNs)))
    Render(false);
}

void TerminalRenderer::Flush() {
  if (!active_ || suspended_) return;
  CheckEscTimeout();
  DeliverKeys();
  Render(false);
}

short TerminalRenderer::Pair(int fg, int bg) {
  int index = colours16_ ? bg * 16 + (fg ^ 7) : bg * 8 + ((fg & 7) ^ 7);
  if (index != 0 && !pairReady_[static_cast<size_t>(index)]) {
    short cf = static_cast<short>(kPcToCurses[static_cast<size_t>(fg & 7)] +
                                  ((colours16_ && (fg & 8)) ? 8 : 0));
    short cb = static_cast<short>(kPcToCurses[static_cast<size_t>(bg & 7)] + ((bg & 8) ? 8 : 0));
    init_pair(static_cast<short>(index), cf, cb);
    pairReady_[static_cast<size_t>(index)] = true;
  }
  return static_cast<short>(index);
}

void TerminalRenderer::CellLook(const Cell& cell, bool mono, wchar_t& wch, attr_t& attrs,
                                short& pair) {
  uint8_t a = cell.attr;
  wch = glyphs_[cell.ch];
  attrs = (a & 0x80) && !ice_ ? A_BLINK : A_NORMAL;
  pair = 0;
  int fg = a & 0x0F, bg = (a >> 4) & (ice_ ? 0x0F : 0x07);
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

void TerminalRenderer::RenderTooSmall(int w, int h, int rows) {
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

void TerminalRenderer::Render(bool force) {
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

void TerminalRenderer::Draw(bool force) {
  const Console& con = *console_;
  if (g_resized) {
    g_resized = 0;
    winsize ws;
    if (ioctl(outFd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
      resize_term(ws.ws_row, ws.ws_col);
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
  lastRenderNs_ = HostMonotonicNs();

  int h, w;
  getmaxyx(stdscr, h, w);
  int rows = con.Rows();
  const ShortView view =
      PlanShortView(rows, h, w, con.WindowTop(), con.WindowBottom(), con.CursorScreenY());
  if ((h < rows || w < 80) && view.hiddenRow == 0) {
    RenderTooSmall(w, h, rows);
    tooSmall_ = true;
    return;
  }
  if (tooSmall_ || rows != lastRows_ || view.hiddenRow != lastHiddenRow_) {
    erase();
    tooSmall_ = false;
    lastRows_ = rows;
    lastHiddenRow_ = view.hiddenRow;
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
    const int y = ShortViewLine(view, r);
    if (y >= 0) mvadd_wchnstr(y, 0, line.data(), 80);
  }
  if (view.hiddenRow != 0) DrawShortViewMark(view);
  int visible = con.CursorHidden() ? 0 : 1;
  if (visible != cursorVisible_) {
    curs_set(visible);
    cursorVisible_ = visible;
  }
  move(ShortViewLine(view, con.CursorScreenY()), con.CursorScreenX() - 1);
  refresh();
}

void TerminalRenderer::DrawShortViewMark(const ShortView& view) {
  const int y = ShortViewLine(view, view.markRow);
  const std::string text = " " + view.mark + " ";
  attr_t attrs = A_REVERSE | A_BOLD;
  attron(attrs);
  mvaddstr(y, 80 - static_cast<int>(text.size()), text.c_str());
  attroff(attrs);
}
bool TerminalRenderer::SavedModes(struct termios& modes) const {
  if (!g_haveTermios) return false;
  modes = g_savedTermios;
  return true;
}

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

unsigned TerminalResizeCount() {
  return static_cast<unsigned>(g_resizeCount);
}

void WriteAllTo(int fd, std::string_view text) {
  const char* p = text.data();
  size_t n = text.size();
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

std::string ScreenText(const Console& console, bool dropBlankTail) {
  std::vector<std::string> lines;
  for (int r = 1; r <= console.Rows(); ++r) {
    std::string row = console.RowText(r);
    // Cells holding NUL or a no-break space look blank too.
    size_t end = row.find_last_not_of(std::string_view(" \0\xFF", 3));
    lines.push_back(end == std::string::npos
                        ? std::string()
                        : Cp437ToUtf8(std::string_view(row).substr(0, end + 1)));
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

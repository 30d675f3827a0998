// Shows a console model on a terminal with ncursesw and turns the terminal's key sequences
// into PC keystrokes: CP437 glyphs (ASCII stand-ins without a UTF-8 locale), 16 colours
// (or bold and reverse where the terminal has fewer), the monochrome looks of mode 7, 25, 43
// or 50 rows with a message instead while the terminal is smaller (25 rows also on 24, one
// row left out: short_view.h), the cursor and its shape,
// a bell at most once per render, and a built-in ANSI description for a terminal type the
// host does not know. Writes never block: what ncurses writes is held in memory while the
// terminal does not take it (TerminalOutput), and the screen's changes are drawn once it
// has gone. The door's local console and zephyr-console both show their screens with it.
#pragma once
#include <poll.h>
#include <termios.h>

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <ncursesw/curses.h>

#include <array>
#include <bitset>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "platform/bios/console.h"
#include "platform/bios/keyboard.h"
#include "platform/host/terminal/key_decoder.h"
#include "platform/host/terminal/short_view.h"
#include "platform/host/terminal/terminal_output.h"

namespace platform {

struct RendererHooks {
  // Something the sysop should know about the terminal (no colours, a built-in description).
  std::function<void(const std::string&)> note;
  // Takes the keys read so far (those it leaves wait for the next call).
  std::function<void(std::deque<KeyStroke>&)> deliverKeys;
};

class TerminalRenderer {
 public:
  // Starts curses on the terminal and draws `console`; false (nothing left changed) when it
  // cannot. With ownFd the input descriptor is closed at Close.
  bool Open(int inFd, int outFd, bool ownFd, const Console& console, RendererHooks hooks,
            std::string& why);
  // Last render, terminal back to normal; with printScreen the screen's text is left on the
  // terminal's normal screen. A terminal that stays stuck gets neither.
  void Close(bool printScreen);
  // Hands the terminal over in its normal modes, and takes it back with a full redraw.
  void Suspend();
  void Resume();
  bool Active() const { return active_; }
  // iCE colours: the attribute's blink bit as a bright background, on a terminal with 16
  // colours and 256 pairs (else blinking as usual). Set before Open.
  void SetIceColours(bool on) { ice_ = on; }
  bool Suspended() const { return suspended_; }

  // Keys, and room on the terminal while output is held for it (the same terminal's
  // descriptor shows both; nothing while the terminal is handed over).
  int PollFd() const {
    if (!active_ || suspended_) return -1;
    if (output_.Holding() && (inputClosed_ || !sameDevice_)) return output_.WriteFd();
    return inputClosed_ ? -1 : inFd_;
  }
  short PollEvents() const {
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
  // The terminal's input has ended (it went away).
  bool InputClosed() const { return inputClosed_; }
  // Bytes are held that may still grow into a longer key sequence: Service or Flush within
  // about 30 ms turns them into keys.
  bool KeysPending() const { return decoder_.Pending(); }
  // The terminal modes saved at Open (what Suspend puts back).
  bool SavedModes(struct termios& modes) const;

  // Keys read and delivered, held output moved; once it has all gone what changed meanwhile
  // is drawn at once, and a screen that keeps changing is drawn at least every 50 ms.
  void Service();
  // Keys delivered and the changes drawn (an idle point).
  void Flush();
  // Draws the screen's changes once the terminal has taken everything held for it; until
  // then the model keeps the screen and the draw waits (a forced one stays forced).
  void Render(bool force);

 private:
  void ReadInput();
  void DeliverKeys();
  void CheckEscTimeout();
  void Draw(bool force);
  void Note(const std::string& text) {
    if (hooks_.note) hooks_.note(text);
  }
  // Puts the terminal modes back (shell or program), without waiting for output to
  // drain; ncurses cannot, as its descriptor writes into memory.
  void SetModes(const struct termios& modes);
  void RenderTooSmall(int w, int h, int rows);
  void DrawShortViewMark(const ShortView& view);
  void CellLook(const Cell& cell, bool mono, wchar_t& wch, attr_t& attrs, short& pair);
  short Pair(int fg, int bg);

  const Console* console_ = nullptr;
  RendererHooks hooks_;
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
  int lastHiddenRow_ = 0;
  int cursorVisible_ = -1;
  bool colours_ = false, colours16_ = false;
  bool ice_ = false;
  std::bitset<256> pairReady_;
  std::array<wchar_t, 256> glyphs_{};
};

// Picks the terminal: standard input and output when both are one and wantDevTty is not
// set, else /dev/tty (opened, `own` set); false when there is none.
bool FindTerminal(bool wantDevTty, int& inFd, int& outFd, bool& own);

// How often the terminal has been resized (SIGWINCH) since a renderer was first opened.
unsigned TerminalResizeCount();

// Async-signal-safe restore for the crash path: writes the terminal's reset sequences
// and puts back the terminal modes saved at start.
void TerminalEmergencyRestore();

// Writes all of `text` to a blocking descriptor (a failing one is given up).
void WriteAllTo(int fd, std::string_view text);

// The screen as UTF-8 text, one line per row with trailing spaces trimmed; with
// dropBlankTail the blank rows after the last non-blank one are left out.
std::string ScreenText(const Console& console, bool dropBlankTail);

}  // namespace platform

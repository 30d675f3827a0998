// A reference terminal screen for tests: feeds bytes to libvterm and reads cells back,
// plus a feeder that turns a DOS ANSI byte stream (CP437, the local emulator's command
// set) into what libvterm needs to show the same screen.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace testsupport {

// Unicode code point of a CP437 glyph (0 is drawn blank, so it maps to a space).
uint32_t Cp437ToUnicode(uint8_t ch);
// UTF-8 text of a CP437 glyph.
std::string Cp437ToUtf8(uint8_t ch);
// UTF-8 encoding of one code point.
void AppendUtf8(std::string& out, uint32_t cp);

#if ZEPHYR_HAVE_VTERM

struct VtermCell {
  uint32_t ch = ' ';     // first code point of the cell, blank as a space
  uint8_t attr = 0x07;   // the cell's colours as a PC attribute byte
};

class VtermScreen {
 public:
  VtermScreen(int rows, int cols);
  ~VtermScreen();
  VtermScreen(const VtermScreen&) = delete;
  VtermScreen& operator=(const VtermScreen&) = delete;

  int Rows() const { return rows_; }
  int Cols() const { return cols_; }
  // Raw bytes to libvterm's parser (UTF-8 mode).
  void Feed(std::string_view bytes);
  // Cursor, 0-based.
  int CursorRow() const;
  int CursorCol() const;
  // Cell at a 0-based position; colours mapped to a PC attribute: bold sets the intensity
  // bit, blink bit 7, reverse swaps the foreground and background colours.
  VtermCell At(int row, int col) const;
  // The screen as text: every row in UTF-8 without its trailing spaces, each ending in "\n".
  std::string Text() const;
  // Background and blink of the current pen, as SGR text that sets them again.
  std::string PenBackgroundSgr() const;
  bool PenHasBackgroundOrBlink() const;

 private:
  struct Impl;
  Impl* impl_;
  int rows_, cols_;
};

// Feeds a DOS ANSI stream to `vt` so that it is shown as the local emulator's rules say,
// normalising where libvterm's rules differ: CP437 glyphs (control codes too) become UTF-8;
// writing the last column wraps at once (no pending wrap); FF clears the screen and homes;
// BEL is silent; a move whose target lies beyond the bottom or right edge is dropped;
// ESC[J and ESC[K without a parameter mean the whole screen / line, ESC[2J homes;
// ESC[s / ESC[u keep the position only; SGR 4 counts as bold, 6 as blink, 8 as black on
// black; a LF that scrolls clears the background for the new row; sequences outside the
// emulator's set are shown as their text, without the ESC.
class DosAnsiFeeder {
 public:
  explicit DosAnsiFeeder(VtermScreen& vt) : vt_(vt) {}
  void Feed(std::string_view bytes);

 private:
  void Glyph(uint8_t ch);
  void TextByte(uint8_t ch, bool lineFeedClearsBackground);
  void ShowCollected();
  void Final(uint8_t ch);
  void Reset();

  VtermScreen& vt_;
  int state_ = 0;
  std::string collected_;
  int paramCount_ = 1;
  std::string paramText_[5];
  int savedRow_ = 0, savedCol_ = 0;
};

#endif

}  // namespace testsupport

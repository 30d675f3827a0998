// The PC text console model: cells of CP437 character and attribute, a window,
// a cursor with shape, a current attribute, video modes 3 and 7 (25/43/50 rows).
// Pure model: no host I/O. The terminal bridge renders it.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class VideoAdapter : uint8_t { Vga, Ega, Cga, Mono };

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
};

class Console {
 public:
  explicit Console(VideoAdapter adapter = VideoAdapter::Vga);

  // Installs another adapter and sets its start mode (7 for mono, 3 otherwise).
  void SetAdapter(VideoAdapter adapter);

  // Video mode: 3 (80x25 colour) or 7 (80x25 mono); font8x8 gives 43 (EGA) or 50 (VGA) rows.
  // Setting a mode clears the screen and makes the window the whole screen.
  void SetMode(uint8_t mode, bool font8x8 = false);
  uint8_t VideoMode() const { return mode_; }
  bool Font8x8() const { return font8x8_; }
  VideoAdapter Adapter() const { return adapter_; }
  bool EgaOrBetter() const { return adapter_ == VideoAdapter::Vga || adapter_ == VideoAdapter::Ega; }
  int Columns() const { return 80; }
  int Rows() const { return rows_; }

  // Window in 1-based screen coordinates; the cursor moves to its top-left corner.
  void SetWindow(int left, int top, int right, int bottom);
  int WindowLeft() const { return winLeft_; }
  int WindowTop() const { return winTop_; }
  int WindowRight() const { return winRight_; }
  int WindowBottom() const { return winBottom_; }

  // Cursor relative to the window (1-based). A position outside the window is ignored.
  void GotoXY(int col, int row);
  int WhereX() const { return curX_ - winLeft_ + 1; }
  int WhereY() const { return curY_ - winTop_ + 1; }
  // Hardware cursor at an absolute 1-based screen position, regardless of the window.
  void SetScreenCursor(int col, int row);
  int CursorScreenX() const { return curX_; }
  int CursorScreenY() const { return curY_; }
  // Cursor shape by scan lines; start line with bit 5 set hides it.
  void SetCursorType(uint8_t startLine, uint8_t endLine);
  uint8_t CursorStart() const { return cursorStart_; }
  uint8_t CursorEnd() const { return cursorEnd_; }
  bool CursorHidden() const { return (cursorStart_ & 0x20) != 0; }

  // Current text attribute: bits 0-3 foreground, 4-6 background, 7 blink.
  uint8_t textAttr = 0x07;
  void TextColor(uint8_t colour) { textAttr = static_cast<uint8_t>((textAttr & 0x70) | (colour & 0x8F)); }
  void TextBackground(uint8_t colour) {
    textAttr = static_cast<uint8_t>((textAttr & 0x8F) | ((colour & 0x07) << 4));
  }

  // Character output at the cursor in textAttr: CR, LF, BS, BEL handled, others drawn;
  // wraps at the window's right edge, scrolls the window at its bottom.
  void WriteChar(uint8_t ch);
  void Write(std::string_view text);
  void ClrScr();   // clear the window in textAttr, cursor to its top-left
  void ClrEol();   // clear from the cursor to the window's right edge in textAttr

  // Screen contents, 1-based absolute coordinates.
  const Cell& At(int col, int row) const { return cells_[(row - 1) * 80 + (col - 1)]; }
  // Direct cell access; a writer through it calls Touch() so the renderer sees the change.
  Cell& MutableAt(int col, int row) { return cells_[(row - 1) * 80 + (col - 1)]; }
  void Touch() { ++generation_; }
  std::string RowText(int row) const;  // CP437 bytes of one row, trailing spaces kept

  // Speaker: the current tone (0 = silent) and a count of bells rung.
  void Sound(int hz);
  void NoSound() { Sound(0); }
  int Tone() const { return tone_; }
  // How many tones were started: a tone runs from silence to silence, however often its
  // pitch changes on the way (a sweep of 2001 pitches is one tone).
  unsigned ToneStarts() const { return toneStarts_; }
  // Every Sound/NoSound call's frequency in order (0 = off); the newest kToneLogSize kept.
  static constexpr size_t kToneLogSize = 1024;
  const std::vector<int>& ToneLog() const { return toneLog_; }
  void ClearToneLog() { toneLog_.clear(); }
  unsigned Bells() const { return bells_; }
  void Bell() { ++bells_; ++generation_; }

  // Output through the BIOS instead of direct video-memory writes (switch -D); the
  // drawn result is the same either way.
  bool directVideo = true;

  // Changes counter for the renderer: grows on every visible change.
  uint64_t Generation() const { return generation_; }

 private:
  void ScrollWindowUp();
  VideoAdapter adapter_;
  uint8_t mode_ = 3;
  bool font8x8_ = false;
  int rows_ = 25;
  int winLeft_ = 1, winTop_ = 1, winRight_ = 80, winBottom_ = 25;
  int curX_ = 1, curY_ = 1;  // absolute screen position
  uint8_t cursorStart_ = 6, cursorEnd_ = 7;
  void LineFeed();
  void Fill(int row, int fromCol, int toCol, uint8_t attr);
  int tone_ = 0;
  unsigned toneStarts_ = 0;
  std::vector<int> toneLog_;
  unsigned bells_ = 0;
  uint64_t generation_ = 0;
  std::vector<Cell> cells_;
};

}  // namespace platform

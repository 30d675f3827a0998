// The PC text console model: screen cells, window, cursor, attribute and speaker.
#include "platform/bios/console.h"

#include <algorithm>

namespace platform {

namespace {

// Cursor scan lines the BIOS programs for a mode: colour cards 6-7, mono 11-12.
constexpr uint8_t kColourCursorStart = 6, kColourCursorEnd = 7;
constexpr uint8_t kMonoCursorStart = 11, kMonoCursorEnd = 12;

}  // namespace

Console::Console(VideoAdapter adapter) : adapter_(adapter) {
  SetMode(adapter == VideoAdapter::Mono ? 7 : 3);
  // SetMode has just counted a change; a new console starts again from generation 0.
  generation_ = 0;
}

void Console::SetAdapter(VideoAdapter adapter) {
  adapter_ = adapter;
  SetMode(adapter == VideoAdapter::Mono ? 7 : 3);
}

void Console::SetMode(uint8_t mode, bool font8x8) {
  // Bit 7 of a BIOS mode number asks for the screen to be kept. It is dropped here and the cells
  // are cleared regardless, so 83h acts as mode 3.
  mode_ = static_cast<uint8_t>(mode & 0x7F);
  // The 8x8 font needs an EGA or VGA; a monochrome mode keeps its 25 rows.
  font8x8_ = font8x8 && EgaOrBetter() && mode_ != 7;
  rows_ = font8x8_ ? (adapter_ == VideoAdapter::Ega ? 43 : 50) : 25;
  // The cell array, rows_ and the window must change together: At and MutableAt index by row
  // without a bounds check.
  cells_.assign(static_cast<size_t>(80 * rows_), Cell{' ', 0x07});
  winLeft_ = 1;
  winTop_ = 1;
  winRight_ = 80;
  winBottom_ = rows_;
  curX_ = 1;
  curY_ = 1;
  textAttr = 0x07;
  if (mode_ == 7) {
    cursorStart_ = kMonoCursorStart;
    cursorEnd_ = kMonoCursorEnd;
  } else {
    cursorStart_ = kColourCursorStart;
    cursorEnd_ = kColourCursorEnd;
  }
  ++generation_;
}

void Console::SetWindow(int left, int top, int right, int bottom) {
  // An invalid window is ignored as a whole, leaving the old window and cursor. Drawing relies on
  // these limits to stay inside cells_.
  if (left < 1 || top < 1 || right > 80 || bottom > rows_ || left > right || top > bottom) return;
  winLeft_ = left;
  winTop_ = top;
  winRight_ = right;
  winBottom_ = bottom;
  curX_ = left;
  curY_ = top;
  ++generation_;
}

void Console::GotoXY(int col, int row) {
  // Both coordinates are 1-based, hence the -1: with the window's left edge at 10, column 5 is
  // screen column 14.
  int x = winLeft_ + col - 1;
  int y = winTop_ + row - 1;
  if (col < 1 || row < 1 || x > winRight_ || y > winBottom_) return;
  curX_ = x;
  curY_ = y;
  ++generation_;
}

void Console::SetScreenCursor(int col, int row) {
  // Clamped to the screen rather than the window, so the cursor may end up outside the window.
  // LineFeed, WriteChar and ClrEol have to cope with that.
  curX_ = std::clamp(col, 1, 80);
  curY_ = std::clamp(row, 1, rows_);
  ++generation_;
}

void Console::SetCursorType(uint8_t startLine, uint8_t endLine) {
  cursorStart_ = startLine;
  cursorEnd_ = endLine;
  ++generation_;
}

void Console::Fill(int row, int fromCol, int toCol, uint8_t attr) {
  for (int c = fromCol; c <= toCol; ++c) MutableAt(c, row) = Cell{' ', attr};
}

void Console::ScrollWindowUp() {
  // Copies from the top down, so each row is read before it is overwritten. A window of one row
  // skips the loop and is just cleared.
  for (int r = winTop_; r < winBottom_; ++r)
    for (int c = winLeft_; c <= winRight_; ++c) MutableAt(c, r) = At(c, r + 1);
  Fill(winBottom_, winLeft_, winRight_, textAttr);
}

void Console::LineFeed() {
  // Only a cursor exactly on the window's bottom row scrolls. One placed below the window moves
  // down to the last screen row and stays there.
  if (curY_ == winBottom_) {
    ScrollWindowUp();
  } else if (curY_ < rows_) {
    ++curY_;
  }
}

void Console::WriteChar(uint8_t ch) {
  switch (ch) {
    case '\r':
      curX_ = winLeft_;
      break;
    case '\n':
      LineFeed();
      break;
    case '\b':
      // Backspace only moves the cursor; the character stays on the screen.
      if (curX_ > winLeft_) --curX_;
      break;
    case 7:
      Bell();
      // Bell has already raised the generation, so this returns before the common increment.
      return;
    default:
      MutableAt(curX_, curY_) = Cell{ch, textAttr};
      // The wrap happens at once, not before the next character, so filling the bottom right cell
      // scrolls the window immediately. A cursor right of the window also passes this test and
      // returns to the window's left edge.
      if (curX_ >= winRight_ || curX_ >= 80) {
        curX_ = winLeft_;
        LineFeed();
      } else {
        ++curX_;
      }
      break;
  }
  ++generation_;
}

void Console::Write(std::string_view text) {
  for (char c : text) WriteChar(static_cast<uint8_t>(c));
}

void Console::ClrScr() {
  for (int r = winTop_; r <= winBottom_; ++r) Fill(r, winLeft_, winRight_, textAttr);
  curX_ = winLeft_;
  curY_ = winTop_;
  ++generation_;
}

void Console::ClrEol() {
  // From outside the window (an absolute cursor placement) the clear runs to column 80.
  Fill(curY_, curX_, curX_ <= winRight_ ? winRight_ : 80, textAttr);
  ++generation_;
}

std::string Console::RowText(int row) const {
  std::string s(80, ' ');
  if (row < 1 || row > rows_) return s;
  for (int c = 1; c <= 80; ++c) s[static_cast<size_t>(c - 1)] = static_cast<char>(At(c, row).ch);
  return s;
}

void Console::Sound(int hz) {
  if (hz < 0) hz = 0;
  // Only a step from silence counts as a start: 440, 880, 0, 440 makes two starts but four log
  // entries.
  if (hz != 0 && tone_ == 0) ++toneStarts_;
  tone_ = hz;
  // Drops the oldest 512 entries at once when the log is full, so the remaining entries are not
  // shifted on every call. A log that has filled up therefore holds between 513 and 1024 entries.
  if (toneLog_.size() >= kToneLogSize) toneLog_.erase(toneLog_.begin(), toneLog_.begin() + kToneLogSize / 2);
  toneLog_.push_back(hz);
}

}  // namespace platform

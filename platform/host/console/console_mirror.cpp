// Screen updates between the door's console model and the sysop's console.
#include "platform/host/console/console_mirror.h"

#include <algorithm>

namespace platform {

namespace {

bool SameCell(const Cell& a, const Cell& b) {
  return a.ch == b.ch && a.attr == b.attr;
}

// Caps a count to one byte: 300 becomes 255, where a plain cast would give 44.
uint8_t Saturated(unsigned n) {
  return static_cast<uint8_t>(std::min(n, 255u));
}

}  // namespace

// Compares the console with cells_, the shadow of what was last reported, and corrects the shadow
// while it builds the spans. An update returned with true must therefore reach the console; if it
// is dropped, those cells count as known until Reset.
bool ScreenMirror::Update(const Console& console, console_protocol::ScreenUpdate& update) {
  const uint8_t mode = console.VideoMode();
  const uint8_t rows = static_cast<uint8_t>(console.Rows());
  const uint8_t cx = static_cast<uint8_t>(console.CursorScreenX());
  const uint8_t cy = static_cast<uint8_t>(console.CursorScreenY());
  // The first call takes the running counts as its baseline, so earlier bells and tones are not
  // reported. Reset leaves this flag alone, so sounds around a reset still count.
  if (!countersKnown_) {
    bells_ = console.Bells();
    toneStarts_ = console.ToneStarts();
    countersKnown_ = true;
  }
  const bool whole = !valid_ || mode != mode_ || rows != rows_;
  update = {};
  update.mode = mode;
  update.rows = rows;
  update.cursorX = cx;
  update.cursorY = cy;
  update.cursorStart = console.CursorStart();
  update.cursorEnd = console.CursorEnd();
  update.bells = Saturated(console.Bells() - bells_);
  update.toneStarts = Saturated(console.ToneStarts() - toneStarts_);
  // The blank cells are never compared, since `whole` takes each cell as changed; this sizes the
  // shadow for the row pointers below.
  if (whole) cells_.assign(static_cast<size_t>(80 * rows), Cell{});
  bool changed = whole || update.bells != 0 || update.toneStarts != 0 || cx != cursorX_ ||
                 cy != cursorY_ || update.cursorStart != cursorStart_ ||
                 update.cursorEnd != cursorEnd_;
  for (int r = 1; r <= rows; ++r) {
    Cell* shadow = &cells_[static_cast<size_t>((r - 1) * 80)];
    // Columns are 1-based, so first == 0 means an unchanged row. A row gives one span from its
    // first to its last changed cell: changes at columns 10 and 14 send five cells.
    int first = 0, last = -1;
    for (int c = 1; c <= 80; ++c) {
      if (!whole && SameCell(shadow[c - 1], console.At(c, r))) continue;
      if (first == 0) first = c;
      last = c;
    }
    if (first == 0) continue;
    console_protocol::ScreenSpan span;
    span.row = static_cast<uint8_t>(r);
    span.column = static_cast<uint8_t>(first);
    for (int c = first; c <= last; ++c) {
      span.cells.push_back(console.At(c, r));
      shadow[c - 1] = console.At(c, r);
    }
    update.spans.push_back(std::move(span));
    changed = true;
  }
  if (!changed) return false;
  valid_ = true;
  mode_ = mode;
  rows_ = rows;
  cursorX_ = cx;
  cursorY_ = cy;
  cursorStart_ = update.cursorStart;
  cursorEnd_ = update.cursorEnd;
  // The baseline moves to the full count even when the difference was capped, so the excess is
  // dropped and not sent next time.
  bells_ = console.Bells();
  toneStarts_ = console.ToneStarts();
  return true;
}

void ApplyScreenUpdate(const console_protocol::ScreenUpdate& update, Console& console) {
  if (console.VideoMode() != update.mode || console.Rows() != update.rows) {
    // 43 rows are an EGA's 8x8 font, 50 a VGA's.
    const VideoAdapter adapter = update.rows == 43 ? VideoAdapter::Ega : VideoAdapter::Vga;
    // The adapter is chosen before the mode is set on it, and only when mode or row count differ,
    // so an update of cells alone leaves both untouched.
    if (console.Adapter() != adapter) console.SetAdapter(adapter);
    console.SetMode(update.mode, update.rows > 25);
  }
  for (const console_protocol::ScreenSpan& span : update.spans) {
    if (span.row < 1 || span.row > console.Rows()) continue;
    // Cells past column 80 are dropped. A column of at least 1 is a precondition here, which
    // DecodeScreen enforces.
    for (size_t k = 0; k < span.cells.size() && span.column + k <= 80; ++k)
      console.MutableAt(span.column + static_cast<int>(k), span.row) = span.cells[k];
  }
  console.SetScreenCursor(update.cursorX, update.cursorY);
  console.SetCursorType(update.cursorStart, update.cursorEnd);
  if (update.bells != 0 || update.toneStarts != 0) console.Bell();
  console.Touch();
}

}  // namespace platform

// libvterm reference screen and the DOS ANSI feeder used to compare the local emulator
// against it.
#include "tests/support/vterm_screen.h"

#include "platform/host/terminal/cp437.h"

#include <algorithm>
#include <cstdio>

#if ZEPHYR_HAVE_VTERM
#include <vterm.h>
#endif

namespace testsupport {

namespace {

// CP437 glyphs as Unicode code points.
constexpr uint32_t kCp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

}  // namespace

uint32_t Cp437ToUnicode(uint8_t ch) { return kCp437[ch]; }

void AppendUtf8(std::string& out, uint32_t cp) { platform::AppendUtf8(out, cp); }

std::string Cp437ToUtf8(uint8_t ch) {
  std::string s;
  AppendUtf8(s, kCp437[ch]);
  return s;
}

#if ZEPHYR_HAVE_VTERM

namespace {

// ANSI colour index to PC colour.
constexpr uint8_t kPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Builds a sequence with one parameter: Csi(2, 'K') gives ESC[2K.
std::string Csi(int a, char final) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "\x1b[%d%c", a, final);
  return buf;
}

}  // namespace

// `vt` is the owner; `screen` and `state` are obtained from it and go away with vterm_free, so
// they are not freed on their own.
struct VtermScreen::Impl {
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  VTermState* state = nullptr;
};

VtermScreen::VtermScreen(int rows, int cols) : impl_(new Impl), rows_(rows), cols_(cols) {
  impl_->vt = vterm_new(rows, cols);
  // UTF-8 mode has to be on because glyphs arrive here already encoded by Cp437ToUtf8.
  vterm_set_utf8(impl_->vt, 1);
  impl_->screen = vterm_obtain_screen(impl_->vt);
  impl_->state = vterm_obtain_state(impl_->vt);
  vterm_screen_reset(impl_->screen, 1);
}

VtermScreen::~VtermScreen() {
  vterm_free(impl_->vt);
  delete impl_;
}

std::string VtermScreen::Text() const {
  std::string text;
  for (int r = 0; r < rows_; ++r) {
    // Trimming by bytes cannot cut a character, since no byte of a multi-byte UTF-8 sequence
    // equals a space. A blank row shrinks to just its newline.
    std::string row;
    for (int c = 0; c < cols_; ++c) AppendUtf8(row, At(r, c).ch);
    while (!row.empty() && row.back() == ' ') row.pop_back();
    text += row + "\n";
  }
  return text;
}

void VtermScreen::Feed(std::string_view bytes) {
  if (!bytes.empty()) vterm_input_write(impl_->vt, bytes.data(), bytes.size());
}

int VtermScreen::CursorRow() const {
  VTermPos p;
  vterm_state_get_cursorpos(impl_->state, &p);
  return p.row;
}

int VtermScreen::CursorCol() const {
  VTermPos p;
  vterm_state_get_cursorpos(impl_->state, &p);
  return p.col;
}

VtermCell VtermScreen::At(int row, int col) const {
  VTermScreenCell c;
  vterm_screen_get_cell(impl_->screen, VTermPos{row, col}, &c);
  VtermCell out;
  out.ch = c.chars[0] == 0 ? ' ' : c.chars[0];
  // Light grey on black stands for the default colours, and also for any colour that is not a
  // palette index.
  uint8_t fg = 7, bg = 0;
  if (!VTERM_COLOR_IS_DEFAULT_FG(&c.fg) && VTERM_COLOR_IS_INDEXED(&c.fg)) {
    // ANSI and PC order red and blue differently: index 1 becomes 4, and bright index 9 becomes 4
    // | 8 = 12.
    fg = static_cast<uint8_t>(kPcColour[c.fg.indexed.idx & 7] | (c.fg.indexed.idx & 8));
  }
  if (!VTERM_COLOR_IS_DEFAULT_BG(&c.bg) && VTERM_COLOR_IS_INDEXED(&c.bg)) {
    // The background keeps three bits only, because bit 7 of the attribute means blink.
    bg = kPcColour[c.bg.indexed.idx & 7];
  }
  if (c.attrs.reverse) {
    const uint8_t t = fg & 7;
    fg = bg;
    bg = t;
  }
  // Bold comes after the swap, so it brightens whatever ended up in front: default colours with
  // reverse and bold give 0x78.
  if (c.attrs.bold) fg |= 8;
  out.attr = static_cast<uint8_t>((bg << 4) | fg | (c.attrs.blink ? 0x80 : 0));
  return out;
}

// TextByte asks this before a line feed on the bottom row. A background explicitly set to black
// counts as none, since its index is 0.
bool VtermScreen::PenHasBackgroundOrBlink() const {
  VTermValue v;
  vterm_state_get_penattr(impl_->state, VTERM_ATTR_BLINK, &v);
  if (v.boolean) return true;
  vterm_state_get_penattr(impl_->state, VTERM_ATTR_BACKGROUND, &v);
  return !VTERM_COLOR_IS_DEFAULT_BG(&v.color) && VTERM_COLOR_IS_INDEXED(&v.color) &&
         (v.color.indexed.idx & 7) != 0;
}

// Both parts are written even when off, so the result restores the pen whatever was set in
// between: blue without blink gives ESC[44m ESC[25m.
std::string VtermScreen::PenBackgroundSgr() const {
  std::string s;
  VTermValue v;
  vterm_state_get_penattr(impl_->state, VTERM_ATTR_BACKGROUND, &v);
  if (!VTERM_COLOR_IS_DEFAULT_BG(&v.color) && VTERM_COLOR_IS_INDEXED(&v.color)) {
    s += Csi(40 + (v.color.indexed.idx & 7), 'm');
  } else {
    s += "\x1b[49m";
  }
  vterm_state_get_penattr(impl_->state, VTERM_ATTR_BLINK, &v);
  s += v.boolean ? "\x1b[5m" : "\x1b[25m";
  return s;
}

// Returns to plain text. The count restarts at 1 because the first parameter exists before any
// digit arrives, which keeps paramCount_ - 1 a valid index. The saved cursor position is left
// alone so that a later ESC[u still finds it.
void DosAnsiFeeder::Reset() {
  state_ = 0;
  collected_.clear();
  paramCount_ = 1;
  for (auto& p : paramText_) p.clear();
}

// One glyph; at the last column the cursor goes on to the next row at once.
void DosAnsiFeeder::Glyph(uint8_t ch) {
  // Read before the glyph is fed: afterwards libvterm still reports the last column, with its wrap
  // pending.
  const bool lastColumn = vt_.CursorCol() == vt_.Cols() - 1;
  vt_.Feed(Cp437ToUtf8(ch));
  if (lastColumn) vt_.Feed("\r\n");
}

// The flag is true for plain text from Feed and false for the text of a rejected sequence. Control
// codes without a case of their own are drawn as glyphs, so a tab shows as a circle.
void DosAnsiFeeder::TextByte(uint8_t ch, bool lineFeedClearsBackground) {
  switch (ch) {
    case 7: break;
    case 12: vt_.Feed("\x1b[2J\x1b[H"); break;
    case 8:
    case 13: vt_.Feed(std::string(1, static_cast<char>(ch))); break;
    case 10:
      // Only a line feed on the bottom row scrolls. libvterm would fill the new row with the pen's
      // background, so the pen is cleared around the line feed and then put back.
      if (lineFeedClearsBackground && vt_.CursorRow() == vt_.Rows() - 1 && vt_.PenHasBackgroundOrBlink()) {
        const std::string restore = vt_.PenBackgroundSgr();
        vt_.Feed("\x1b[49;25m\n");
        vt_.Feed(restore);
      } else {
        vt_.Feed("\n");
      }
      break;
    default: Glyph(ch); break;
  }
}

// `collected_` lacks the ESC and holds at most ten bytes, so ESC[5n shows as "[5n" and a longer
// sequence is cut.
void DosAnsiFeeder::ShowCollected() {
  for (char c : collected_) TextByte(static_cast<uint8_t>(c), false);
}

void DosAnsiFeeder::Final(uint8_t f) {
  int p[5];
  bool defaulted[5];
  for (int i = 0; i < 5; ++i) {
    defaulted[i] = paramText_[i].empty();
    // Feed keeps at most five digits per parameter, so std::stoi cannot overflow; 99999 is capped
    // to 32767.
    p[i] = defaulted[i] ? 1 : std::min(std::stoi(paramText_[i]), 32767);
  }
  if ((f == 'J' || f == 'K') && defaulted[0]) p[0] = 2;
  // A count of zero moves one step, so ESC[0A acts as ESC[1A.
  if (f >= 'A' && f <= 'D' && p[0] == 0) p[0] = 1;
  const int row = vt_.CursorRow(), col = vt_.CursorCol();
  char buf[48];
  switch (f) {
    case 'H':
    case 'f':
      // A target outside the screen drops the whole move instead of clamping it: on 25 rows
      // ESC[30;5H does nothing. Zeros are raised to 1.
      if (p[0] <= vt_.Rows() && p[1] <= vt_.Cols()) {
        std::snprintf(buf, sizeof buf, "\x1b[%d;%dH", std::max(p[0], 1), std::max(p[1], 1));
        vt_.Feed(buf);
      }
      break;
    case 'A': vt_.Feed(Csi(p[0], 'A')); break;
    case 'D': vt_.Feed(Csi(p[0], 'D')); break;
    case 'B':
      // `row` is 0-based: from row 20 of 25, four down reaches 24 and is sent, while five down is
      // dropped.
      if (row + p[0] < vt_.Rows()) vt_.Feed(Csi(p[0], 'B'));
      break;
    case 'C':
      if (col + p[0] < vt_.Cols()) vt_.Feed(Csi(p[0], 'C'));
      break;
    case 'J':
      if (p[0] == 0 || p[0] == 1) vt_.Feed(Csi(p[0], 'J'));
      if (p[0] == 2) vt_.Feed("\x1b[2J\x1b[H");
      break;
    case 'K':
      if (p[0] >= 0 && p[0] <= 2) vt_.Feed(Csi(p[0], 'K'));
      break;
    case 'm':
      // Codes go out one at a time, so an unsupported one is skipped without affecting its
      // neighbours: ESC[1;2;33m sends ESC[1m and ESC[33m.
      for (int i = 0; i < paramCount_; ++i) {
        const int v = p[i];
        if (v == 0 || v == 1 || v == 5 || v == 7 || v == 27 || (v >= 30 && v <= 37) || (v >= 40 && v <= 47)) {
          vt_.Feed(Csi(v, 'm'));
        } else if (v == 4) {
          vt_.Feed(Csi(1, 'm'));
        } else if (v == 6) {
          vt_.Feed(Csi(5, 'm'));
        } else if (v == 8) {
          vt_.Feed("\x1b[30;40m");
        }
      }
      break;
    case 's':
      savedRow_ = row;
      savedCol_ = col;
      break;
    case 'u':
      // The saved position is 0-based and the sequence 1-based. Without an earlier ESC[s it is 0,
      // 0, which homes the cursor.
      std::snprintf(buf, sizeof buf, "\x1b[%d;%dH", savedRow_ + 1, savedCol_ + 1);
      vt_.Feed(buf);
      break;
    // Mode switches such as ESC[?25l are swallowed and show nothing.
    case 'h':
    case 'l': break;
    default: ShowCollected(); break;
  }
  Reset();
}

// The state lives in the object, so a sequence may be split between calls. State 0 is plain text,
// 1 follows ESC, 2 follows '[', 3 follows ';' and 4 follows a digit.
void DosAnsiFeeder::Feed(std::string_view bytes) {
  for (char c : bytes) {
    const auto ch = static_cast<uint8_t>(c);
    if (state_ == 0) {
      if (ch == 27) {
        state_ = 1;
      } else {
        TextByte(ch, true);
      }
      continue;
    }
    // Stored before it is interpreted, so the byte that makes a sequence fail is shown along with
    // the rest.
    if (collected_.size() < 10) collected_ += c;
    if (state_ == 1) {
      if (ch == '[') {
        state_ = 2;
      } else {
        ShowCollected();
        Reset();
      }
    } else if (ch >= '0' && ch <= '9') {
      if (paramText_[paramCount_ - 1].size() < 5) paramText_[paramCount_ - 1] += c;
      state_ = 4;
    } else if (ch == '=' || ch == '?') {
    } else if (ch == ';') {
      // An empty parameter after a ';' or a sixth parameter ends the sequence as text: ESC[1;;3m
      // shows "[1;;" and then "3m" as ordinary characters. A leading ';' is accepted and leaves
      // the first parameter at its default.
      if (state_ == 3 || paramCount_ == 5) {
        ShowCollected();
        Reset();
      } else {
        state_ = 3;
        ++paramCount_;
      }
    } else {
      // Any other byte ends the sequence, even a control code; Final shows those it does not know.
      Final(ch);
    }
  }
}

#endif

}  // namespace testsupport

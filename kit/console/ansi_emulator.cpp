// The local ANSI emulator: a small state machine that draws the writer's ANSI
// stream onto the console's current window.
#include "kit/console/ansi_emulator.h"

#include "base/tick_timer.h"
#include "platform/machine/machine.h"

AnsiParserState AnsiState;
void (*AnsiDelay)(uint16_t ms) = DelayMs;

namespace {

using platform::Console;

// The emulator takes the screen as 80 columns by 25 rows for its erase commands.
constexpr int ScreenColumns = 80;
constexpr int ScreenRows = 25;
// Largest value a parameter holds (a signed 16-bit integer).
constexpr int32_t kMaxParam = 32767;

constexpr uint8_t ChBel = 7;
constexpr uint8_t ChLf = 10;
constexpr uint8_t ChFf = 12;
constexpr uint8_t ChEsc = 27;

// Bit c set: control character c needs more than a plain console write in text state.
constexpr uint32_t TextSpecialMask = (1u << ChBel) | (1u << ChLf) | (1u << ChFf) | (1u << ChEsc);

constexpr bool IsPlainText(uint8_t ch) { return ch >= 32 || ((TextSpecialMask >> ch) & 1u) == 0; }

// ANSI colour digit to PC colour.
constexpr uint8_t PcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

int WindowWidth(const Console& con) { return con.WindowRight() - con.WindowLeft() + 1; }
int WindowHeight(const Console& con) { return con.WindowBottom() - con.WindowTop() + 1; }

// Line feed drawn with the background and blink bits cleared, so a scrolled-in row is black.
inline void WriteLineFeed(Console& con) {
  const uint8_t saved = con.textAttr;
  con.textAttr = static_cast<uint8_t>(saved & 0x0F);
  con.WriteChar(ChLf);
  con.textAttr = saved;
}

// Cursor move with the emulator's bounds: beyond the bottom or right edge is not done at all.
void MoveTo(Console& con, int col, int row) {
  if (col > WindowWidth(con) || row > WindowHeight(con)) return;
  con.GotoXY(col < 1 ? 1 : col, row < 1 ? 1 : row);
}

// Erases columns from..to of window row `row`: spaces, or ClrEol when the stretch reaches
// the right edge (column 80, or a narrower window's edge, where a space would wrap).
void EraseStretch(Console& con, int row, int from, int to) {
  con.GotoXY(from, row);
  if (to >= ScreenColumns || to >= WindowWidth(con)) {
    con.ClrEol();
    return;
  }
  for (int c = from; c <= to; ++c) con.WriteChar(' ');
}

void EraseDisplay(Console& con, int mode) {
  const int x = con.WhereX(), y = con.WhereY();
  switch (mode) {
    case 0: {
      EraseStretch(con, y, x, ScreenColumns);
      const int last = WindowHeight(con) < ScreenRows ? WindowHeight(con) : ScreenRows;
      for (int r = y + 1; r <= last; ++r) EraseStretch(con, r, 1, ScreenColumns);
      con.GotoXY(x, y);
      break;
    }
    case 1:
      for (int r = 1; r < y; ++r) EraseStretch(con, r, 1, ScreenColumns);
      EraseStretch(con, y, 1, x);
      con.GotoXY(x, y);
      break;
    case 2:
      con.ClrScr();
      break;
    default:
      break;
  }
}

void EraseLine(Console& con, int mode) {
  const int x = con.WhereX(), y = con.WhereY();
  switch (mode) {
    case 0: EraseStretch(con, y, x, ScreenColumns); break;
    case 1: EraseStretch(con, y, 1, x); break;
    case 2: EraseStretch(con, y, 1, ScreenColumns); break;
    default: return;
  }
  con.GotoXY(x, y);
}

inline uint8_t SwapNibbles(uint8_t a) { return static_cast<uint8_t>((a << 4) | (a >> 4)); }

void SetGraphicRendition(Console& con) {
  AnsiParserState& s = AnsiState;
  for (int i = 0; i < s.ParamCount; ++i) {
    const int v = s.Param[i];
    uint8_t a = con.textAttr;
    if (s.Reverse) a = SwapNibbles(a);
    if (v == 0) {
      a = 0x07;
      s.Bold = s.Blink = s.Reverse = false;
    } else if (v == 1 || v == 4) {
      s.Bold = true;
    } else if (v == 5 || v == 6) {
      s.Blink = true;
    } else if (v == 7) {
      s.Reverse = true;
    } else if (v == 8) {
      a = 0x00;
    } else if (v == 27) {
      s.Reverse = false;
    } else if (v >= 30 && v <= 37) {
      a = static_cast<uint8_t>((a & 0xF0) | PcColour[v - 30]);
    } else if (v >= 40 && v <= 47) {
      a = static_cast<uint8_t>((a & 0x0F) | (PcColour[v - 40] << 4));
    }
    if (s.Reverse) a = SwapNibbles(a);
    if (s.Bold) a |= 0x08;
    if (s.Blink) a |= 0x80;
    con.textAttr = a;
  }
}

// Shows the collected characters of a failed sequence as text; FF and BEL among them act.
void ShowCollected(Console& con) {
  const AnsiParserState& s = AnsiState;
  for (int i = 0; i < s.CollectedLen; ++i) {
    const uint8_t c = static_cast<uint8_t>(s.Collected[i]);
    if (c == ChFf) {
      con.ClrScr();
    } else if (c == ChBel) {
      AnsiBeep();
    } else {
      con.WriteChar(c);
    }
  }
}

void Abandon(Console& con) {
  ShowCollected(con);
  AnsiReset();
}

void Execute(Console& con, uint8_t final) {
  AnsiParserState& s = AnsiState;
  for (int i = 0; i < AnsiMaxParams; ++i) {
    if (s.ParamTextLen[i] == 0) {
      s.Param[i] = 1;
      s.Defaulted[i] = true;
      continue;
    }
    int32_t v = 0;
    for (int d = 0; d < s.ParamTextLen[i]; ++d) v = v * 10 + (s.ParamText[i][d] - '0');
    // A value that does not fit the 16-bit parameter is not a number: the default 1.
    if (v > kMaxParam) {
      s.Param[i] = 1;
      s.Defaulted[i] = true;
      continue;
    }
    s.Param[i] = static_cast<int16_t>(v);
  }
  if ((final == 'J' || final == 'K') && s.Defaulted[0]) s.Param[0] = 2;
  if (final >= 'A' && final <= 'D' && s.Param[0] == 0) s.Param[0] = 1;
  const int p1 = s.Param[0];
  switch (final) {
    case 'H':
    case 'f': MoveTo(con, s.Param[1], p1); break;
    case 'A': MoveTo(con, con.WhereX(), con.WhereY() - p1); break;
    case 'B': MoveTo(con, con.WhereX(), con.WhereY() + p1); break;
    case 'C': MoveTo(con, con.WhereX() + p1, con.WhereY()); break;
    case 'D': MoveTo(con, con.WhereX() - p1, con.WhereY()); break;
    case 'J': EraseDisplay(con, p1); break;
    case 'K': EraseLine(con, p1); break;
    case 'm': SetGraphicRendition(con); break;
    case 's':
      s.SavedColumn = static_cast<uint8_t>(con.WhereX());
      s.SavedRow = static_cast<uint8_t>(con.WhereY());
      break;
    case 'u': MoveTo(con, s.SavedColumn, s.SavedRow); break;
    case 'h':
    case 'l': break;
    default: ShowCollected(con); break;
  }
  AnsiReset();
}

// One character in any state but plain text.
void SequenceChar(Console& con, uint8_t ch) {
  AnsiParserState& s = AnsiState;
  if (s.CollectedLen < AnsiMaxCollected) s.Collected[s.CollectedLen++] = static_cast<char>(ch);
  if (s.State == AnsiAfterEsc) {
    if (ch == '[') {
      s.State = AnsiAfterCsi;
    } else {
      Abandon(con);
    }
    return;
  }
  if (ch >= '0' && ch <= '9') {
    const int p = s.ParamCount - 1;
    if (s.ParamTextLen[p] < AnsiMaxDigits) s.ParamText[p][s.ParamTextLen[p]++] = static_cast<char>(ch);
    s.State = AnsiInNumber;
  } else if (ch == '=' || ch == '?') {
    // ignored
  } else if (ch == ';') {
    if (s.State == AnsiAfterSemi || s.ParamCount >= AnsiMaxParams) {
      Abandon(con);
    } else {
      s.State = AnsiAfterSemi;
      ++s.ParamCount;
    }
  } else {
    Execute(con, ch);
  }
}

// One character in plain-text state.
inline void TextChar(Console& con, uint8_t ch) {
  switch (ch) {
    case ChEsc: AnsiState.State = AnsiAfterEsc; break;
    case ChLf: WriteLineFeed(con); break;
    case ChFf: con.ClrScr(); break;
    case ChBel: AnsiBeep(); break;
    default: con.WriteChar(ch); break;
  }
}

}  // namespace

void AnsiWrite(std::string_view text) {
  Console& con = platform::machine().console;
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    if (AnsiState.State == AnsiText) {
      // Runs of plain text go straight to the console.
      while (p < end && IsPlainText(*p)) con.WriteChar(*p++);
      if (p < end) TextChar(con, *p++);
    } else {
      SequenceChar(con, *p++);
    }
  }
}

void AnsiWriteChar(uint8_t ch) {
  Console& con = platform::machine().console;
  if (AnsiState.State == AnsiText) {
    TextChar(con, ch);
  } else {
    SequenceChar(con, ch);
  }
}

void AnsiReset() {
  AnsiParserState& s = AnsiState;
  s.CollectedLen = 0;
  s.ParamCount = 1;
  for (int i = 0; i < AnsiMaxParams; ++i) {
    s.ParamTextLen[i] = 0;
    s.Defaulted[i] = false;
  }
  s.State = AnsiText;
}

void AnsiBeep() {
  Console& con = platform::machine().console;
  con.Bell();
  con.Sound(400);
  AnsiDelay(150);
  con.Sound(300);
  AnsiDelay(100);
  con.NoSound();
}

void AnsiPowerOn() {
  AnsiState = AnsiParserState{};
  AnsiReset();
}

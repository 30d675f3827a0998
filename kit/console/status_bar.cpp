// The sysop's two-row status bar: caller data, hot-key help and the about line, drawn
// straight onto the console (never through the writer, so nothing reaches the caller).
#include "kit/console/status_bar.h"

#include <string>

#include "kit/core/door_state.h"
#include "kit/core/records.h"
#include "kit/input/key_input.h"
#include "platform/machine/machine.h"

// Composes the bar's pages from the door-info record and paints them into screen rows 1 and 2,
// while ordinary output keeps to a window starting at row 3. ShowBarPage has BarPageLines build
// two marked-up rows and passes them to DrawBar, which narrows the window if the bar was not yet
// shown; RemoveBar widens it again. WriteBarAt changes single slots in place. These routines share
// one saved cursor, so each save must be restored before the next begins.
bool BarShown = false;
// Stays 0 until a page is first drawn and keeps its value after RemoveBar, so BarShown alone tells
// whether the bar is visible.
uint8_t BarPage = 0;
bool BarHighlighting = false;
// The last visible shape set. SetCursorShape does not record 'N' here, so RestoreCursorShape can
// undo HideCursor.
char CursorShape = 'U';

namespace {

constexpr uint8_t kDiamond = 4;
constexpr uint8_t kHLine = 196;
constexpr int kLastColumn = 80;

// Column and row are relative to the window, not the screen, so they must be shifted when the
// window's top row moves.
struct SavedCursorRec {
  int column = 1;
  int row = 1;
  uint8_t attr = 0x07;
};
SavedCursorRec SavedCursor;

platform::Console& Con() { return platform::machine().console; }

// Draws one cell at the cursor in the current attribute and advances the cursor, never
// past column 80 and never onto another row. Control codes show as their glyphs, so a
// CR or LF inside caller data cannot move the bar's output into the window below.
void BarPutChar(uint8_t ch, bool& rowFull) {
  platform::Console& con = Con();
  if (rowFull) return;
  const int x = con.CursorScreenX();
  const int y = con.CursorScreenY();
  con.MutableAt(x, y) = platform::Cell{ch, con.textAttr};
  con.Touch();
  // The cursor stays on column 80 after the last cell is written; rowFull is what stops further
  // characters from overwriting that cell.
  if (x >= kLastColumn)
    rowFull = true;
  else
    con.SetScreenCursor(x + 1, y);
}

// Clears from the cursor to column 80 in the current attribute; the cursor stays.
void BarClearToEnd(bool rowFull) {
  // With a full row the cursor still sits on column 80, so clearing from it would erase the
  // character just drawn there.
  if (rowFull) return;
  platform::Console& con = Con();
  const int y = con.CursorScreenY();
  for (int x = con.CursorScreenX(); x <= kLastColumn; ++x)
    con.MutableAt(x, y) = platform::Cell{' ', con.textAttr};
  con.Touch();
}

// One bar row at the cursor: "^" flips the highlight, everything else is drawn.
void DrawBarLine(const Str255& line) {
  platform::Console& con = Con();
  bool rowFull = false;
  for (char c : line) {
    if (c == '^') {
      // The flag outlives the row, so markers must come in pairs: an odd count would start the
      // next row with the highlight state inverted.
      BarHighlighting = !BarHighlighting;
      con.TextColor(BarHighlighting ? DoorState.BarHighlightColour : DoorState.BarTextColour);
      continue;
    }
    BarPutChar(static_cast<uint8_t>(c), rowFull);
  }
  BarClearToEnd(rowFull);
}

Str255 Field(const rec::Field& f) { return DoorInfoString(f); }
int32_t Number(const rec::Field& f) { return DoorInfoNumber(f); }
bool Flag(const rec::Field& f) { return DoorInfoNumber(f) != 0; }

Str255 Cut(Str255 s) {
  Cut255(s);
  return s;
}

}  // namespace

void SetScreenCursor(uint8_t column, uint8_t row) { Con().SetScreenCursor(column, row); }

void SetCursorShape(char shape) {
  const char up = (shape >= 'a' && shape <= 'z') ? static_cast<char>(shape - 'a' + 'A') : shape;
  platform::Console& con = Con();
  switch (up) {
    case 'B': con.SetCursorType(0, 7); break;
    case 'U': con.SetCursorType(6, 7); break;
    case 'H': con.SetCursorType(4, 7); break;
    // A start line of 32 switches the cursor off. Returning here, like the default case, skips the
    // store below and keeps the remembered shape.
    case 'N': con.SetCursorType(32, 0); return;
    default: return;
  }
  CursorShape = shape;
}

void HideCursor() { SetCursorShape('N'); }

void RestoreCursorShape() { SetCursorShape(CursorShape); }

void SaveCursor() {
  platform::Console& con = Con();
  SavedCursor.column = con.WhereX();
  SavedCursor.row = con.WhereY();
  SavedCursor.attr = con.textAttr;
}

void RestoreCursor() {
  platform::Console& con = Con();
  con.GotoXY(SavedCursor.column, SavedCursor.row);  // ignored outside the window
  con.textAttr = SavedCursor.attr;
}

void DrawBar(const Str255& line1, const Str255& line2) {
  platform::Console& con = Con();
  // Must come before the colour changes and SetWindow, since it records the attribute and the
  // position within the old window.
  SaveCursor();
  HideCursor();
  con.TextColor(DoorState.BarTextColour);
  con.TextBackground(DoorState.BarBackColour);
  SetScreenCursor(1, 1);
  DrawBarLine(line1);
  SetScreenCursor(1, 2);
  DrawBarLine(line2);
  if (!BarShown) {
    con.SetWindow(1, 3, 80, con.WindowBottom());
    // The window now starts two rows lower, so a cursor on row 10 becomes row 8, the same screen
    // line. From row 1 or 2 the result is below 1, and RestoreCursor's GotoXY ignores it.
    SavedCursor.row -= 2;
    BarShown = true;
  }
  RestoreCursor();
  RestoreCursorShape();
}

void RemoveBar() {
  if (!BarShown) return;
  platform::Console& con = Con();
  SaveCursor();
  HideCursor();
  // The bottom edge is kept, so this works in any line mode. The bar's rows are then blanked in
  // the attribute that was in use, and the saved row moves down by 2 to stay on the same screen
  // line.
  con.SetWindow(1, 1, 80, con.WindowBottom());
  for (int row = 1; row <= 2; ++row)
    for (int col = 1; col <= kLastColumn; ++col)
      con.MutableAt(col, row) = platform::Cell{' ', con.textAttr};
  con.Touch();
  SavedCursor.row += 2;
  BarShown = false;
  RestoreCursor();
  RestoreCursorShape();
}

void WriteBarAt(uint8_t colour, uint8_t back, uint8_t column, uint8_t row, const Str255& text) {
  if ((row != 1 && row != 2) || column < 1 || column > kLastColumn) return;
  // Monochrome reduces colours to normal or bright and keeps blinking. On a background other than
  // 7, which becomes 0, colour 138 turns into 143 and 2 into 7; 7, 15, 135 and 143 pass unchanged.
  if (DoorState.Monochrome) {
    if (back == 7) {
      colour = colour > 128 ? 128 : 0;
    } else {
      back = 0;
      if (colour <= 6)
        colour = 7;
      else if (colour >= 8 && colour <= 14)
        colour = 15;
      else if (colour >= 128 && colour <= 134)
        colour = 135;
      else if (colour >= 136 && colour <= 142)
        colour = 143;
    }
  }
  platform::Console& con = Con();
  SaveCursor();
  HideCursor();
  con.TextColor(colour);
  con.TextBackground(back);
  SetScreenCursor(column, row);
  bool rowFull = false;
  // Text is drawn literally here: "^" is not a marker as it is in DrawBarLine.
  for (char c : text) BarPutChar(static_cast<uint8_t>(c), rowFull);
  RestoreCursor();
  RestoreCursorShape();
}

Str255 PadRight(const Str255& s, uint8_t width, char fill) {
  if (s.size() >= width) return s.substr(0, width);
  return s + std::string(width - s.size(), fill);
}

Str255 CenterText(const Str255& s, uint8_t width, char fill) {
  // Long text keeps its middle: 10 characters in width 7 lose 1 on the left and 2 on the right.
  // Short text gets any odd fill character on the right, so 4 in width 7 have 1 before and 2
  // after.
  if (s.size() > width) return s.substr((s.size() - width) / 2, width);
  Str255 out(width, fill);
  out.replace((width - s.size()) / 2, s.size(), s);
  return out;
}

Str255 IntStr(int32_t value, uint8_t width) {
  Str255 digits = std::to_string(value);
  // The width is a minimum: 1234 in width 3 stays four characters and pushes the rest of the row
  // right.
  if (digits.size() < width) digits.insert(0, width - digits.size(), ' ');
  return digits;
}

void BarPageLines(uint8_t page, Str255& line1, Str255& line2) {
  namespace F = DoorInfoField;
  switch (page) {
    case 1:
      // Markers take no column, so the fixed-width fields put the Vip box at column 78, where
      // ShowBarPage and the hot keys write the diamond. Changing a label or width here means
      // changing those columns too.
      line1 = " User [^" + PadRight(Field(F::UserName), 30, ' ') + "^][^" +
              PadRight(Field(F::UserLocation), 30, ' ') + "^]  Vip [ ]";
      line2 = " Comment [^" + PadRight(Field(F::Comment), 45, ' ') + "^]  Help F5-F8   Chat [ ]";
      break;
    case 2:
      line1 = " LvL [^" + IntStr(Number(F::SecurityLevel), 3) + "^] UL(#/Mb) [^" +
              IntStr(Number(F::UploadCount), 5) + "^/^" + IntStr(Number(F::UploadBytes) / 1000000, 5) +
              "^] Posted  [^" + IntStr(Number(F::MsgsPosted), 5) + "^] Calls [^" +
              IntStr(Number(F::TotalCalls), 5) + "^]";
      // The minutes start at column 7 and the Kill User box falls on column 62, both positions
      // used for redraws in place. Megabytes are whole millions, rounded down: 2,500,000 bytes
      // show as 2.
      line2 = " Min [^" + IntStr(MinutesRemaining(), 3) + "^] DL(#/Mb) [^" +
              IntStr(Number(F::DownloadCount), 5) + "^/^" +
              IntStr(Number(F::DownloadBytes) / 1000000, 5) + "^] Recived [^" +
              IntStr(Number(F::MsgsReceived), 5) + "^] Kill User [ ]";
      break;
    case 3:
      // Eleven columns hold the longest 32-bit value, sign included.
      line1 = " UL Week [^" + IntStr(Number(F::UploadBytesWeek), 11) + "^]      UL Month [^" +
              IntStr(Number(F::UploadBytesMonth), 11) + "^]      Byte Cred [^" +
              IntStr(Number(F::ByteCredits), 11) + "^]";
      line2 = " DL Week [^" + IntStr(Number(F::DownloadBytesWeek), 11) + "^]      DL Month [^" +
              IntStr(Number(F::DownloadBytesMonth), 11) + "^]      File Cred [^" +
              IntStr(Number(F::FileCredits), 11) + "^]";
      break;
    case 4:
      line1 = " Baud rate  [^" + IntStr(Number(F::BaudRate), 5) + "^] Top UL CPS [^" +
              IntStr(Number(F::TopUploadCps), 4) + "^] Lastdate [^" + Field(F::LastCallDate) +
              "^] First date [^" + Field(F::FirstCallDate) + "^]";
      line2 = " Lock rate [^" + IntStr(Number(F::LockedRate), 6) + "^] Top DL CPS [^" +
              IntStr(Number(F::TopDownloadCps), 4) + "^] Lasttime [^" + Field(F::LastCallTime) +
              "^] Birthdate  [^" + Field(F::BirthDate) + "^]";
      break;
    case 5:
      line1 = " Alt: [^C^]hat    Send [^G^]arbage    [^H^]ang Up    [^Q^]uit Door    Clean [^S^]creen";
      line2 = "      [^T^]ype File    [^Z^]end File  [^J^]ump 2 Dos [^L^]ockout";
      break;
    case 6:
      line1 = " Shift: [^\x18^] Inc Time 1 Min    [^\x1a^] Inc Time 5 Min    To Inc Acx 5 [^Page Up^]";
      line2 = "        [^\x19^] Dec Time 1 Min    [^\x1b^] Dec Time 5 Min    To Dec Acx 5 [^Page Down^]";
      break;
    case 7:
      line1 = " Shift: [^Insert^] Toggle Vip  User    [^Home^] Will Send Bell To Wpke User Up ;)";
      line2 = "        [^Delete^] Toggle Kill User    [^End^]  Toggle 25/43/50 Screen Lines Mode";
      break;
    case 8:
      line1 = " [^F1^]..[^F4^] Information  [^F5^] Help: Alt Keys  [^F6^] Help: Arrow/PgUp/PgDn Keys";
      line2 = " [^F7^] Help: Ins/Home/Del/End Keys  [^F9^] About Door  [^F10^] Removes The Bar";
      break;
    case 9: {
      const std::string rule(2, static_cast<char>(kHLine));
      line1 = DoorState.DoorTitle;
      line2 = " " + rule + "^[^ Using ^ZEPHYR^ Version 2.67 ^]^" + rule;
      break;
    }
    default:
      line1.clear();
      line2.clear();
      return;
  }
  line1 = Cut(line1);
  line2 = Cut(line2);
}

void ShowBarPage(uint8_t page) {
  if (page == 10) {
    RemoveBar();
    return;
  }
  if (page < 1 || page > 9) return;
  Str255 line1, line2;
  BarPageLines(page, line1, line2);
  // The rows contain blank boxes, so the diamonds must be written after them.
  DrawBar(line1, line2);
  const Str255 diamond(1, static_cast<char>(kDiamond));
  if (page == 1) {
    if (Flag(DoorInfoField::VipUser)) WriteBarAt(138, DoorState.BarBackColour, 78, 1, diamond);
    if (Flag(DoorInfoField::ChatRequest)) WriteBarAt(140, DoorState.BarBackColour, 78, 2, diamond);
  } else if (page == 2) {
    if (Flag(DoorInfoField::KillUser)) WriteBarAt(140, DoorState.BarBackColour, 62, 2, diamond);
  }
  BarPage = page;
}

// Resets the variables only; the screen rows and the console window are left as they are.
void ResetStatusBar() {
  BarShown = false;
  BarPage = 0;
  BarHighlighting = false;
  CursorShape = 'U';
  SavedCursor = SavedCursorRec{};
}

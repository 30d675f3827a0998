// Local ANSI emulator: the command set, malformed sequences, erase rules, SGR, split
// writes and window-relative behaviour.
#include "kit/console/ansi_emulator.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/tick_timer.h"
#include "platform/machine/machine.h"

namespace {

using platform::Console;

// Collects the delays the emulator asks for, in order. SetUp empties it, so a test sees only its
// own.
std::vector<uint16_t> g_delays;
// Installed through the AnsiDelay hook in place of DelayMs, so a beep costs no real time and its
// timing can be checked as plain numbers.
void RecordDelay(uint16_t ms) { g_delays.push_back(ms); }

// Looked up again on each call, so no test keeps a reference across ResetMachine.
Console& Con() { return platform::machine().console; }

// Every test starts with a reset machine, a powered-on emulator and delays that are recorded
// rather than waited. The emulator state, the delay hook and the machine are globals shared by the
// whole test program, which is why both ends of a test set them.
class AnsiEmulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ResetMachine();
    AnsiPowerOn();
    g_delays.clear();
    AnsiDelay = RecordDelay;
  }
  // The hook outlives the fixture: without this, code run later would go on recording into
  // g_delays instead of waiting.
  void TearDown() override {
    AnsiDelay = DelayMs;
    AnsiPowerOn();
  }
};

// Fills every screen cell with '.' in attribute 07h.
void Prefill() {
  // Cells are set directly by screen position, not through AnsiWrite, so the parser takes no part.
  // Going by Rows() also covers a 50-row screen, provided the mode is set first.
  Console& c = Con();
  for (int r = 1; r <= c.Rows(); ++r)
    for (int col = 1; col <= 80; ++col) c.MutableAt(col, r) = platform::Cell{'.', 0x07};
  c.Touch();
}

std::string Dots(int n) { return std::string(static_cast<size_t>(n), '.'); }
std::string Spaces(int n) { return std::string(static_cast<size_t>(n), ' '); }

// One expected cell attribute. Column and row count from 1, column first.
struct CellAttr {
  int col, row;
  uint8_t attr;
};

// One row of the command table. The rows are initialised by position, so a new field belongs at
// the end with a default; anywhere else it shifts the values of the existing rows.
struct Case {
  const char* name;
  std::string input;
  // Dots make an erased cell differ from an untouched one; on a blank screen an erase would leave
  // no trace.
  bool prefill = false;
  // Where the cursor stands before the input is written.
  int startX = 1, startY = 1;
  // Expected: row texts (prefix match), cursor, attribute, cell attributes.
  std::vector<std::pair<int, std::string>> rows;
  // Expected cursor after the input, column before row, whereas the input's ESC[row;colH puts the
  // row first.
  int x, y;
  uint8_t attr = 0x07;
  std::vector<CellAttr> cells = {};
  // Beeps this input must add, not the console's running total.
  unsigned bells = 0;
};

// Each case runs on its own reset machine and checks text, cursor, attribute and beeps, then that
// the parser is back in its text state.
TEST_F(AnsiEmulatorTest, CommandTable) {
  const std::string esc = "\x1b";
  // Attributes hold the background in the high nibble and the foreground in the low one. 1;33;44
  // gives 1Eh; reverse swaps it to E1h and bold adds 8, giving E9h. With 1;7 the value is F8h,
  // which 27 swaps back to 8Fh. Moves down or right are dropped when they overshoot: from column
  // 5, 75C lands on 80 while 76C stays put. Moves up or left stop at 1. An abandoned sequence
  // prints at most ten collected characters, so the sixth-parameter case loses its last semicolon.
  // A trailing space in an expected row shows that nothing more was printed there.
  const std::vector<Case> cases = {
      {"empty SGR is bold", esc + "[m", false, 1, 1, {}, 1, 1, 0x0F},
      {"empty params SGR is bold", esc + "[;m", false, 1, 1, {}, 1, 1, 0x0F},
      {"SGR 0 resets attribute and flags", esc + "[1;5;7m" + esc + "[0mA", false, 1, 1, {{1, "A"}}, 2, 1, 0x07,
       {{1, 1, 0x07}}},
      {"bold yellow on blue", esc + "[1;33;44m", false, 1, 1, {}, 1, 1, 0x1E},
      {"reverse swaps nibbles then bold", esc + "[1;33;44m" + esc + "[7m", false, 1, 1, {}, 1, 1, 0xE9},
      {"colour under reverse is applied unswapped", esc + "[7m" + esc + "[31m", false, 1, 1, {}, 1, 1, 0x40},
      {"bold under reverse leaves blink bit after 27", esc + "[1;7m" + esc + "[27m", false, 1, 1, {}, 1, 1, 0x8F},
      {"blink survives background change", esc + "[5;44m", false, 1, 1, {}, 1, 1, 0x97},
      {"foreground keeps bold bit", esc + "[1m" + esc + "[31m", false, 1, 1, {}, 1, 1, 0x0C},
      {"underline and rapid blink map to bold and blink", esc + "[4;6m", false, 1, 1, {}, 1, 1, 0x8F},
      {"SGR 8 black on black, unknown values ignored", esc + "[44m" + esc + "[8;99;39m", false, 1, 1, {}, 1, 1, 0x00},
      {"six-digit parameter keeps five: reset", esc + "[1;33m" + esc + "[0000001m", false, 1, 1, {}, 1, 1, 0x07},
      {"ESC[J clears window and homes", esc + "[J", true, 10, 5, {{1, Spaces(80)}, {5, Spaces(80)}, {25, Spaces(80)}},
       1, 1},
      {"ESC[2J clears window and homes", esc + "[2J", true, 10, 5, {{5, Spaces(80)}}, 1, 1},
      {"ESC[0J erases cursor to end of window", esc + "[0J", true, 10, 5,
       {{4, Dots(80)}, {5, Dots(9) + Spaces(71)}, {6, Spaces(80)}, {25, Spaces(80)}}, 10, 5},
      {"ESC[1J erases start through cursor", esc + "[1J", true, 10, 5,
       {{1, Spaces(80)}, {4, Spaces(80)}, {5, Spaces(10) + Dots(70)}, {6, Dots(80)}}, 10, 5},
      {"ESC[1J at column 80 clears the row", esc + "[1J", true, 80, 5, {{5, Spaces(80)}, {6, Dots(80)}}, 80, 5},
      {"ESC[3J does nothing", esc + "[3J", true, 10, 5, {{1, Dots(80)}, {5, Dots(80)}}, 10, 5},
      {"ESC[K erases whole line, cursor stays", esc + "[K", true, 10, 5,
       {{4, Dots(80)}, {5, Spaces(80)}, {6, Dots(80)}}, 10, 5},
      {"ESC[0K erases cursor to end of line", esc + "[0K", true, 10, 5, {{5, Dots(9) + Spaces(71)}}, 10, 5},
      {"ESC[1K erases column 1 through cursor", esc + "[1K", true, 10, 5, {{5, Spaces(10) + Dots(70)}}, 10, 5},
      {"ESC[1K at column 80 erases the line", esc + "[1K", true, 80, 5, {{5, Spaces(80)}}, 80, 5},
      {"ESC[7K does nothing", esc + "[7K", true, 10, 5, {{5, Dots(80)}}, 10, 5},
      {"erase writes spaces in current attribute", esc + "[44m" + esc + "[1K", true, 3, 2, {{2, Spaces(3) + "."}},
       3, 2, 0x17, {{1, 2, 0x17}, {3, 2, 0x17}, {4, 2, 0x07}}},
      {"ESC[0A moves up one", esc + "[0A", false, 5, 5, {}, 5, 4},
      {"ESC[A at row 1 stays", esc + "[A", false, 5, 1, {}, 5, 1},
      {"ESC[9A stops at row 1", esc + "[9A", false, 5, 3, {}, 5, 1},
      {"ESC[99B is not carried out", esc + "[99B", false, 5, 5, {}, 5, 5},
      {"ESC[20B reaches row 25", esc + "[20B", false, 5, 5, {}, 5, 25},
      {"ESC[21B beyond bottom not carried out", esc + "[21B", false, 5, 5, {}, 5, 5},
      {"ESC[32767B largest count not carried out", esc + "[32767B", false, 5, 5, {}, 5, 5},
      {"ESC[32768B count past 16 bits is no number: down one", esc + "[32768B", false, 5, 5, {}, 5, 6},
      {"ESC[99999;99999H both past 16 bits: home", esc + "[99999;99999H", false, 5, 5, {}, 1, 1},
      {"ESC[40000K past 16 bits defaults: whole line", esc + "[40000K", true, 10, 5, {{5, Spaces(80)}}, 10, 5},
      {"ESC[75C reaches column 80", esc + "[75C", false, 5, 5, {}, 80, 5},
      {"ESC[76C beyond right edge not carried out", esc + "[76C", false, 5, 5, {}, 5, 5},
      {"ESC[99D stops at column 1", esc + "[99D", false, 5, 5, {}, 1, 5},
      {"ESC[0D moves left one", esc + "[0D", false, 5, 5, {}, 4, 5},
      {"ESC[0;0H goes home", esc + "[0;0H", false, 5, 5, {}, 1, 1},
      {"ESC[H goes home", esc + "[H", false, 5, 5, {}, 1, 1},
      {"ESC[5;10H row then column", esc + "[5;10H", false, 1, 1, {}, 10, 5},
      {"ESC[12f with column defaulted", esc + "[12f", false, 9, 9, {}, 1, 12},
      {"ESC[25;80H last cell", esc + "[25;80H", false, 1, 1, {}, 80, 25},
      {"ESC[26;1H beyond bottom not carried out", esc + "[26;1H", false, 7, 7, {}, 7, 7},
      {"ESC[1;81H beyond right not carried out", esc + "[1;81H", false, 7, 7, {}, 7, 7},
      {"ESC[257;1H target of 256+ is beyond the window", esc + "[257;1H", false, 7, 7, {}, 7, 7},
      {"ESC[1;257H target of 256+ is beyond the window", esc + "[1;257H", false, 7, 7, {}, 7, 7},
      {"save, text, restore", esc + "[3;4H" + esc + "[sabc" + esc + "[10;10H" + esc + "[u", false, 1, 1,
       {{3, "   abc"}}, 4, 3},
      {"restore before save goes home", esc + "[u", false, 30, 9, {}, 1, 1},
      {"h and l do nothing, ? and = ignored", esc + "[?25l" + esc + "[=7h" + esc + "[?7h", false, 1, 1,
       {{1, Spaces(80)}}, 1, 1},
      {"unsupported final shown as text", esc + "[5n", false, 1, 1, {{1, "[5n "}}, 4, 1},
      {"ESC X shows X", esc + "X", false, 1, 1, {{1, "X "}}, 2, 1},
      {"ESC ESC [A shows glyph 27 then [A", esc + esc + "[A", false, 1, 1, {{1, "\x1b[A "}}, 4, 1},
      {"double semicolon abandons", esc + "[1;;2H", false, 1, 1, {{1, "[1;;2H "}}, 7, 1},
      {"sixth parameter abandons, ten characters shown", esc + "[1;2;3;4;5;6m", false, 1, 1,
       {{1, "[1;2;3;4;56m "}}, 13, 1},
      {"collected text stops at ten characters", esc + "[12345678901z", false, 1, 1, {{1, "[123456789 "}}, 11, 1},
      {"ESC in a sequence is a final shown as glyph", esc + "[1" + esc + "[A", false, 1, 1, {{1, "[1\x1b[A "}}, 6, 1},
      {"FF in an abandoned sequence clears", "ab" + esc + "[1\x0c" + "c", true, 1, 1, {{1, "c "}, {2, Spaces(80)}}, 2,
       1},
      {"BEL in an abandoned sequence beeps", esc + "[\x07", false, 1, 1, {{1, "[ "}}, 2, 1, 0x07, {}, 1},
      {"BEL after ESC beeps, shows nothing", esc + "\x07", false, 1, 1, {{1, Spaces(80)}}, 1, 1, 0x07, {}, 1},
      {"BEL in text beeps, shows nothing", "a\x07" "b", false, 1, 1, {{1, "ab "}}, 3, 1, 0x07, {}, 1},
      {"LF keeps the column", "ab\nc", false, 1, 1, {{1, "ab "}, {2, "  c"}}, 4, 2},
      {"CR and BS", "abc\b\bX\rY\b", false, 1, 1, {{1, "YXc "}}, 1, 1},
      {"TAB and control codes are glyphs", "\t\x01\x1a\x7f", false, 1, 1, {{1, "\t\x01\x1a\x7f "}}, 5, 1},
      {"FF clears window in current attribute", esc + "[44m\x0c", true, 10, 10, {{1, Spaces(80)}, {25, Spaces(80)}},
       1, 1, 0x17, {{1, 1, 0x17}, {80, 25, 0x17}}},
      {"writing column 80 wraps to next row", esc + "[1;79Habc", false, 1, 1, {{2, "c "}}, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once for the whole table, so each case needs its own reset or it would inherit
    // the attribute, flags and saved position of the one before.
    platform::ResetMachine();
    AnsiPowerOn();
    if (c.prefill) Prefill();
    // Placed through the console, so the case's input is the first thing the parser sees.
    Con().GotoXY(c.startX, c.startY);
    const unsigned bells0 = Con().Bells();
    AnsiWrite(c.input);
    // Only as many characters as the expected text has are compared; the rest of the row is free.
    for (const auto& [row, text] : c.rows) EXPECT_EQ(Con().RowText(row).substr(0, text.size()), text) << "row " << row;
    EXPECT_EQ(Con().WhereX(), c.x);
    EXPECT_EQ(Con().WhereY(), c.y);
    EXPECT_EQ(Con().textAttr, c.attr);
    for (const CellAttr& ca : c.cells) EXPECT_EQ(Con().At(ca.col, ca.row).attr, ca.attr) << ca.col << "," << ca.row;
    EXPECT_EQ(Con().Bells() - bells0, c.bells);
    // Abandoned and ignored sequences must end here too, or the next write would be taken as part
    // of them.
    EXPECT_EQ(AnsiState.State, AnsiText);
  }
}

TEST_F(AnsiEmulatorTest, BeepSoundsTwoTonesThenSilence) {
  // Empties the log so that it holds this beep alone.
  Con().ClearToneLog();
  AnsiWrite("\x07");
  EXPECT_EQ(Con().Bells(), 1u);
  EXPECT_EQ(Con().ToneLog(), (std::vector<int>{400, 300, 0}));
  // One delay for each sounding tone and none after the closing 0, which switches the sound off.
  EXPECT_EQ(g_delays, (std::vector<uint16_t>{150, 100}));
  EXPECT_EQ(Con().Tone(), 0);
}

TEST_F(AnsiEmulatorTest, ResetKeepsRenditionAndSavedPositionPowerOnClearsThem) {
  AnsiWrite("\x1b[1;5;7m\x1b[4;6H\x1b[s\x1b[2;3");  // a sequence left in progress
  AnsiReset();
  EXPECT_EQ(AnsiState.State, AnsiText);
  EXPECT_EQ(AnsiState.CollectedLen, 0);
  // The idle parser counts one parameter, not zero. The cut-off sequence above had already begun
  // its second.
  EXPECT_EQ(AnsiState.ParamCount, 1);
  EXPECT_TRUE(AnsiState.Bold && AnsiState.Blink && AnsiState.Reverse);
  // Moves away first, so arriving at column 6, row 4 can only come from the saved position.
  AnsiWrite("\x1b[1;1H\x1b[u");
  EXPECT_EQ(Con().WhereX(), 6);
  EXPECT_EQ(Con().WhereY(), 4);
  AnsiPowerOn();
  EXPECT_FALSE(AnsiState.Bold || AnsiState.Blink || AnsiState.Reverse);
  // With nothing saved any more, the restore goes home.
  AnsiWrite("\x1b[u");
  EXPECT_EQ(Con().WhereX(), 1);
  EXPECT_EQ(Con().WhereY(), 1);
}

// Everything that describes the emulator's visible result.
struct Snapshot {
  std::vector<platform::Cell> cells;
  int x, y;
  uint8_t attr;
  bool bold, blink, reverse;
  unsigned bells;
  bool operator==(const Snapshot& o) const {
    // The sizes must match before the loop below indexes both vectors with one counter.
    if (x != o.x || y != o.y || attr != o.attr || bold != o.bold || blink != o.blink || reverse != o.reverse ||
        bells != o.bells || cells.size() != o.cells.size())
      return false;
    for (size_t i = 0; i < cells.size(); ++i)
      if (cells[i].ch != o.cells[i].ch || cells[i].attr != o.cells[i].attr) return false;
    return true;
  }
};

// Reads the whole screen row by row, so cell i lies in row i / 80 + 1, column i % 80 + 1: index 85
// is row 2, column 6. The beep count is a total, so two snapshots compare fairly only when both
// runs began with Fresh.
Snapshot Take() {
  Snapshot s;
  for (int r = 1; r <= Con().Rows(); ++r)
    for (int c = 1; c <= 80; ++c) s.cells.push_back(Con().At(c, r));
  s.x = Con().WhereX();
  s.y = Con().WhereY();
  s.attr = Con().textAttr;
  s.bold = AnsiState.Bold;
  s.blink = AnsiState.Blink;
  s.reverse = AnsiState.Reverse;
  s.bells = Con().Bells();
  return s;
}

// The common starting point of every run being compared. The dots go in after the reset, and the
// cursor starts mid-screen so that moves and partial erases have room on all sides.
void Fresh() {
  platform::ResetMachine();
  AnsiPowerOn();
  Prefill();
  Con().GotoXY(20, 12);
}

// The parser keeps its place in AnsiState between calls, so where a stream is cut must not matter.
// One whole write is the reference for byte-by-byte writing and for every cut into two.
TEST_F(AnsiEmulatorTest, SplitWritesGiveTheSameScreen) {
  // Some literals are split because a hex escape takes in every hex digit that follows: "\x0c" run
  // together with "ab" would be read as one oversized character.
  const std::string streams[] = {
      "\x1b[1;3" "1m",
      "A\x1b[1;33;44mB\x1b[7mC\x1b[0mD\x1b[s\x1b[5;10HE\x1b[uF\x1b[2AG\x1b[3BH\x1b[4CI\x1b[2DJ",
      "\x1b[0K\x1b[1K\x1b[K\x1b[0J\x1b[1J\x1b[J\x1b[0000001m\x1b[1;;2H\x1b[5n\x1bX\x1b\x1b[A",
      "\x1b[1;2;3;4;5;6m\x1b[12345678901z\x1b[?25l\x1b[=7h\x1b[1\x0c" "ab\x1b[\x07" "cd\n\r\b\t\x0c",
      "\x1b[44m\x1b[25;1Hbottom\nnext\x1b[1;7m\x1b[27m\x1b[99B\x1b[257;1H\x1b[0;0Hhome",
  };
  for (const std::string& s : streams) {
    SCOPED_TRACE(s);
    Fresh();
    AnsiWrite(s);
    const Snapshot whole = Take();

    Fresh();
    for (char ch : s) AnsiWriteChar(static_cast<uint8_t>(ch));
    EXPECT_TRUE(Take() == whole) << "byte by byte";

    // Runs from 1 to size - 1, so neither part is empty. The first stream has 7 bytes and gets 6
    // cuts, most of them inside its escape sequence.
    for (size_t cut = 1; cut < s.size(); ++cut) {
      Fresh();
      AnsiWrite(std::string_view(s).substr(0, cut));
      AnsiWrite(std::string_view(s).substr(cut));
      EXPECT_TRUE(Take() == whole) << "split at " << cut;
    }
  }
}

TEST_F(AnsiEmulatorTest, LineFeedAtBottomScrollsInBlackRow) {
  // "last" is written in 1Fh, then blink raises the attribute to 9Fh before the line feed. The row
  // scrolled in takes only the low nibble, 0Fh, so neither the blue background nor blink reaches
  // it.
  AnsiWrite("\x1b[1;37;44m\x1b[25;1Hlast\x1b[5m\n");
  EXPECT_EQ(Con().RowText(24).substr(0, 5), "last ");
  EXPECT_EQ(Con().At(1, 24).attr, 0x1F);
  EXPECT_EQ(Con().RowText(25), Spaces(80));
  for (int c = 1; c <= 80; ++c) ASSERT_EQ(Con().At(c, 25).attr, 0x0F) << c;
  EXPECT_EQ(Con().textAttr, 0x9F);  // restored after the one write
  // The line feed keeps the column where "last" ended.
  EXPECT_EQ(Con().WhereX(), 5);
  EXPECT_EQ(Con().WhereY(), 25);
}

TEST_F(AnsiEmulatorTest, WorksInsideWindowBelowStatusBar) {
  Prefill();
  Con().SetWindow(1, 3, 80, 25);  // 23 rows, the bar above
  // Positions in sequences count from the window's corner: row 1 here is screen row 3, and in
  // general the screen row is the window row plus 2.
  AnsiWrite("\x1b[HA");
  EXPECT_EQ(Con().At(1, 3).ch, 'A');
  EXPECT_EQ(Con().CursorScreenY(), 3);

  AnsiWrite("\x1b[23;80H");  // last cell of the window
  EXPECT_EQ(Con().WhereY(), 23);
  EXPECT_EQ(Con().CursorScreenY(), 25);
  // The limit is the window's 23 rows, not the screen's 25, and neither move may shift the cursor
  // even partly.
  AnsiWrite("\x1b[24;1H\x1b[1B");  // beyond the window bottom: not carried out
  EXPECT_EQ(Con().WhereX(), 80);
  EXPECT_EQ(Con().WhereY(), 23);

  // The saved position comes back as window row 5, which is screen row 7.
  AnsiWrite("\x1b[5;7H\x1b[s\x1b[1;1H\x1b[u");
  EXPECT_EQ(Con().CursorScreenX(), 7);
  EXPECT_EQ(Con().CursorScreenY(), 7);

  // Window row 20 is screen row 22; the four dots left of column 5 must survive.
  AnsiWrite("\x1b[20;5H\x1b[0J");  // to the window's last row only
  EXPECT_EQ(Con().RowText(22), Dots(4) + Spaces(76));
  EXPECT_EQ(Con().RowText(25), Spaces(80));
  EXPECT_EQ(Con().RowText(21), Dots(80));
  EXPECT_EQ(Con().WhereX(), 5);
  EXPECT_EQ(Con().WhereY(), 20);

  // The erase covers window row 1 and three cells of row 2, that is screen rows 3 and 4, and must
  // leave the bar at row 2 alone.
  AnsiWrite("\x1b[2;3H\x1b[1J");  // from the window's first row
  EXPECT_EQ(Con().RowText(3), Spaces(80));
  EXPECT_EQ(Con().RowText(4), Spaces(3) + Dots(77));
  EXPECT_EQ(Con().RowText(2), Dots(80));

  AnsiWrite("\x1b[23;1Hz\n");  // LF at the window bottom scrolls the window only
  EXPECT_EQ(Con().RowText(24).substr(0, 1), "z");
  EXPECT_EQ(Con().RowText(25), Spaces(80));
  EXPECT_EQ(Con().RowText(1), Dots(80));
  EXPECT_EQ(Con().RowText(2), Dots(80));
  EXPECT_EQ(Con().RowText(3), Spaces(3) + Dots(77));  // old window row 2 moved up

  AnsiWrite("\x1b[2J");
  EXPECT_EQ(Con().RowText(3), Spaces(80));
  EXPECT_EQ(Con().RowText(25), Spaces(80));
  EXPECT_EQ(Con().RowText(2), Dots(80));
  EXPECT_EQ(Con().CursorScreenY(), 3);
  // A form feed clears the window just as ESC[2J does, and the bar above stays.
  AnsiWrite("x\x0c");
  EXPECT_EQ(Con().RowText(3), Spaces(80));
  EXPECT_EQ(Con().RowText(1), Dots(80));
}

TEST_F(AnsiEmulatorTest, EraseBelowStopsAtRow25OnTallScreen) {
  Con().SetMode(3, true);  // 50 rows, window the whole screen
  ASSERT_EQ(Con().Rows(), 50);
  // Must follow SetMode, so that the dots also fill rows 26 to 50, where the erase has to stop
  // short.
  Prefill();
  AnsiWrite("\x1b[10;1H\x1b[0J");
  EXPECT_EQ(Con().RowText(10), Spaces(80));
  EXPECT_EQ(Con().RowText(25), Spaces(80));
  EXPECT_EQ(Con().RowText(26), Dots(80));
  EXPECT_EQ(Con().RowText(50), Dots(80));
  AnsiWrite("\x1b[40;1H\x1b[2J");  // a full clear still takes the whole window
  EXPECT_EQ(Con().RowText(50), Spaces(80));
}

}  // namespace

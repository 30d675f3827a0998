// Console model: window, cursor, character output, scrolling and modes.
#include "platform/bios/console.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <unistd.h>

#include "platform/host/terminal/cp437.h"
#include "platform/host/terminal/terminal_bridge.h"
#include "platform/host/terminal/terminal_renderer.h"
#include "platform/machine/machine.h"

namespace platform {
namespace {

// Drops trailing blanks. For an all-blank row find_last_not_of returns npos, and adding 1 wraps it
// to 0, which gives an empty string.
std::string Trim(std::string s) { return s.substr(0, s.find_last_not_of(' ') + 1); }

TEST(ConsoleTest, WrapsAtTheWindowsLastColumn) {
  Console c;
  // The window is given as left, top, right and bottom, counted from 1 and inclusive, so this one
  // is ten columns wide. RowText and At use screen positions, and column 11 is index 10 of the
  // row's string; WhereX and WhereY count from the window's corner.
  c.SetWindow(11, 3, 20, 10);
  c.Write("0123456789AB");
  EXPECT_EQ(c.RowText(3).substr(10, 10), "0123456789");
  EXPECT_EQ(c.RowText(4).substr(10, 2), "AB");
  EXPECT_EQ(c.At(21, 3).ch, ' ') << "nothing drawn right of the window";
  EXPECT_EQ(c.WhereX(), 3);
  EXPECT_EQ(c.WhereY(), 2);
  // Exactly filling the row leaves the cursor at column 1 of the next row.
  c.ClrScr();
  // The wrap happens as soon as the tenth character is written, not when an eleventh arrives.
  c.Write("0123456789");
  EXPECT_EQ(c.WhereX(), 1);
  EXPECT_EQ(c.WhereY(), 2);
}

TEST(ConsoleTest, LineFeedOnLastRowScrollsOnlyTheWindowAndNewRowTakesAttribute) {
  Console c;
  // Status bar rows 1-2 drawn outside the window.
  c.SetScreenCursor(1, 1);
  c.Write("BAR ONE");
  c.SetScreenCursor(1, 2);
  c.Write("BAR TWO");
  c.SetWindow(1, 3, 80, 25);
  for (int r = 3; r <= 25; ++r) {
    // GotoXY counts from the window's top, so screen row r is window row r - 2. The texts are
    // short enough that none wraps and scrolls the window early.
    c.GotoXY(1, r - 2);
    c.Write("row " + std::to_string(r));
  }
  // Changed only now, so the attribute check below can tell the row brought in by the scroll from
  // the rows already drawn.
  c.textAttr = 0x1E;
  c.GotoXY(5, 23);
  c.WriteChar('\n');
  EXPECT_EQ(Trim(c.RowText(1)), "BAR ONE");
  EXPECT_EQ(Trim(c.RowText(2)), "BAR TWO");
  EXPECT_EQ(Trim(c.RowText(3)), "row 4");
  EXPECT_EQ(Trim(c.RowText(24)), "row 25");
  EXPECT_EQ(Trim(c.RowText(25)), "");
  for (int col = 1; col <= 80; ++col) ASSERT_EQ(c.At(col, 25).attr, 0x1E) << col;
  EXPECT_EQ(c.WhereX(), 5) << "LF keeps the column";
  EXPECT_EQ(c.WhereY(), 23);
  // Wrapping on the last row scrolls as well.
  c.GotoXY(80, 23);
  c.Write("xy");
  // The x was drawn in the bottom right corner, screen row 25; the wrap it caused scrolled it up
  // to row 24 before y was drawn.
  EXPECT_EQ(c.At(80, 24).ch, 'x');
  EXPECT_EQ(c.At(1, 25).ch, 'y');
  EXPECT_EQ(Trim(c.RowText(2)), "BAR TWO");
}

TEST(ConsoleTest, NarrowWindowScrollLeavesColumnsOutsideAlone) {
  Console c;
  // Every row gets its own letter, so a cell shows which row it came from. The cells are set
  // directly because writing the last one through the cursor would wrap and scroll the screen.
  for (int r = 1; r <= 25; ++r)
    for (int col = 1; col <= 80; ++col) c.MutableAt(col, r).ch = static_cast<uint8_t>('A' + r % 26);
  c.SetWindow(10, 5, 20, 8);
  // Window row 4 is screen row 8, the last of rows 5 to 8, so the line feed has to scroll.
  c.GotoXY(1, 4);
  c.WriteChar('\n');
  EXPECT_EQ(c.At(10, 5).ch, 'A' + 6 % 26) << "row 6 moved up into row 5";
  EXPECT_EQ(c.At(9, 5).ch, 'A' + 5 % 26) << "left of the window stays";
  EXPECT_EQ(c.At(21, 5).ch, 'A' + 5 % 26) << "right of the window stays";
  EXPECT_EQ(c.At(10, 8).ch, ' ');
  EXPECT_EQ(c.At(10, 9).ch, 'A' + 9 % 26) << "row below the window stays";
}

TEST(ConsoleTest, ControlCharacters) {
  Console c;
  c.SetWindow(5, 2, 40, 10);
  c.Write("abc\rX");
  // CR goes back to the window's first column, screen column 5, so X replaces the a and leaves the
  // rest standing.
  EXPECT_EQ(c.RowText(2).substr(4, 3), "Xbc");
  c.ClrScr();
  c.WriteChar('\b');
  EXPECT_EQ(c.WhereX(), 1) << "BS stops at column 1";
  c.Write("ab\b");
  EXPECT_EQ(c.WhereX(), 2);
  EXPECT_EQ(c.At(6, 2).ch, 'b') << "BS does not erase";
  unsigned bells = c.Bells();
  c.WriteChar(7);
  EXPECT_EQ(c.Bells(), bells + 1);
  EXPECT_EQ(c.WhereX(), 2) << "BEL draws nothing";
  // Every other control code is drawn as its glyph.
  c.Write(std::string("\x1b\x01\t\x0c", 4));
  // The backspace left the cursor on the b, so the first of the four codes overwrites it at screen
  // column 6 and the others follow to its right.
  EXPECT_EQ(c.At(6, 2).ch, 0x1B);
  EXPECT_EQ(c.At(7, 2).ch, 0x01);
  EXPECT_EQ(c.At(8, 2).ch, '\t');
  EXPECT_EQ(c.At(9, 2).ch, 0x0C);
}

TEST(ConsoleTest, GotoOutsideWindowIsIgnoredAndScreenCursorIsAbsolute) {
  Console c;
  c.SetWindow(1, 3, 80, 25);
  c.GotoXY(10, 5);
  // Window row 5 below a top of 3 is screen row 5 + 3 - 1 = 7.
  EXPECT_EQ(c.CursorScreenY(), 7);
  // One column or row past each edge, plus a negative column. The window has 23 rows, so row 24 is
  // outside it although the screen has 25. A refused move changes neither coordinate.
  for (auto [x, y] : {std::pair{0, 1}, {1, 0}, {81, 1}, {1, 24}, {-3, 2}}) {
    c.GotoXY(x, y);
    EXPECT_EQ(c.WhereX(), 10) << x << "," << y;
    EXPECT_EQ(c.WhereY(), 5) << x << "," << y;
  }
  c.SetScreenCursor(70, 1);
  EXPECT_EQ(c.CursorScreenX(), 70);
  EXPECT_EQ(c.CursorScreenY(), 1);
  c.textAttr = 0x70;
  // The cursor now stands above the window, and the clear still works on its row, from column 70
  // through 80. Column 69 keeps the default attribute 0x07.
  c.ClrEol();
  EXPECT_EQ(c.At(80, 1).attr, 0x70);
  EXPECT_EQ(c.At(69, 1).attr, 0x07);
}

TEST(ConsoleTest, ClearsUseTextAttrInsideTheWindow) {
  Console c;
  c.Write("outside");
  c.SetWindow(3, 3, 10, 5);
  c.textAttr = 0x4F;
  c.Write("hello");
  // Window column 3 is screen column 5, so "he" stays and the remaining six of the window's eight
  // columns are blanked. The new attribute ends at column 10, the window's right edge.
  c.GotoXY(3, 1);
  c.ClrEol();
  EXPECT_EQ(c.RowText(3).substr(2, 8), "he      ");
  EXPECT_EQ(c.At(10, 3).attr, 0x4F);
  EXPECT_EQ(c.At(11, 3).attr, 0x07);
  c.ClrScr();
  EXPECT_EQ(c.At(3, 5).attr, 0x4F);
  EXPECT_EQ(c.At(2, 5).attr, 0x07);
  EXPECT_EQ(Trim(c.RowText(1)), "outside");
  // Clearing also homes the cursor to the window's corner, which is screen position 3,3 and not
  // 1,1.
  EXPECT_EQ(c.CursorScreenX(), 3);
  EXPECT_EQ(c.CursorScreenY(), 3);
}

TEST(ConsoleTest, AttributeSetters) {
  Console c;
  c.textAttr = 0x00;
  // Adding 128 sets the blink bit, the top bit of the attribute: 14 + 128 gives 0x8E.
  c.TextColor(14 + 128);
  EXPECT_EQ(c.textAttr, 0x8E);
  c.TextBackground(15);  // keeps the low three bits: light grey
  // 15 is cut to 7 and goes into bits 4 to 6, while blink and foreground stay: 0x80 + 0x70 + 0x0E
  // = 0xFE.
  EXPECT_EQ(c.textAttr, 0xFE);
  c.TextColor(1);
  // A colour without the 128 clears blink again; only the background 0x70 survives.
  EXPECT_EQ(c.textAttr, 0x71);
}

TEST(ConsoleTest, ModesSetRowsAndResetWindow) {
  struct Case {
    VideoAdapter adapter;
    uint8_t mode;
    bool font8x8;
    int rows;
  };
  // The 8x8 font raises the row count only on VGA (400 lines / 8 = 50) and EGA (350 / 8, cut to
  // 43). CGA and Mono stay at 25 rows even when it is asked for.
  for (Case k : {Case{VideoAdapter::Vga, 3, false, 25}, Case{VideoAdapter::Vga, 3, true, 50},
                 Case{VideoAdapter::Ega, 3, true, 43}, Case{VideoAdapter::Cga, 3, true, 25},
                 Case{VideoAdapter::Mono, 7, true, 25}, Case{VideoAdapter::Vga, 7, false, 25}}) {
    Console c(k.adapter);
    // Text, a smaller window and another attribute are left behind first, so the checks show that
    // SetMode clears the screen, opens the window to all rows and homes the cursor.
    c.Write("junk");
    c.SetWindow(1, 3, 80, 20);
    c.textAttr = 0x1F;
    c.SetMode(k.mode, k.font8x8);
    EXPECT_EQ(c.Rows(), k.rows);
    EXPECT_EQ(c.VideoMode(), k.mode);
    EXPECT_EQ(c.WindowTop(), 1);
    EXPECT_EQ(c.WindowBottom(), k.rows);
    EXPECT_EQ(c.CursorScreenX(), 1);
    EXPECT_EQ(c.CursorScreenY(), 1);
    EXPECT_EQ(c.RowText(1), std::string(80, ' '));
    // LF on the tall screen's last row scrolls there.
    c.GotoXY(1, k.rows);
    c.Write("last\n");
    EXPECT_EQ(c.RowText(k.rows - 1).substr(0, 4), "last");
  }
  // The adapter alone decides the starting mode: Mono begins in mode 7, and switching to it later
  // with SetAdapter changes the mode as well.
  EXPECT_EQ(Console(VideoAdapter::Mono).VideoMode(), 7);
  EXPECT_FALSE(Console(VideoAdapter::Cga).EgaOrBetter());
  Console a;
  a.SetAdapter(VideoAdapter::Mono);
  EXPECT_EQ(a.VideoMode(), 7);
}

TEST(ConsoleTest, InvalidWindowIsIgnored) {
  Console c;
  c.SetWindow(1, 3, 80, 25);
  // Left beyond right, then a right edge past column 80, then a bottom past row 25. Each is
  // refused as a whole, so the first window stays in force.
  c.SetWindow(10, 5, 5, 20);
  c.SetWindow(1, 1, 81, 25);
  c.SetWindow(1, 1, 80, 26);
  EXPECT_EQ(c.WindowTop(), 3);
  EXPECT_EQ(c.WindowRight(), 80);
  EXPECT_EQ(c.WindowBottom(), 25);
}

TEST(ConsoleTest, CursorShapeSpeakerAndGeneration) {
  Console c;
  uint64_t g = c.Generation();
  // Bit 5 of the start line (0x20) hides the cursor; an ordinary shape such as 6 to 7 shows it
  // again.
  c.SetCursorType(0x20, 0);
  EXPECT_TRUE(c.CursorHidden());
  c.SetCursorType(6, 7);
  EXPECT_FALSE(c.CursorHidden());
  EXPECT_GT(c.Generation(), g);
  // Taken afresh, so the next check proves that drawing a character raises the generation by
  // itself, apart from the cursor changes.
  g = c.Generation();
  c.WriteChar('x');
  EXPECT_GT(c.Generation(), g);
  c.Sound(400);
  c.Sound(300);
  c.NoSound();
  c.Sound(200);
  EXPECT_EQ(c.Tone(), 200);
  EXPECT_EQ(c.ToneStarts(), 2u) << "a change of pitch is the same tone; after silence a new one";
  // The log holds each change of pitch, with 0 for silence, while ToneStarts counts only the steps
  // from silence to sound: 400 and 200.
  EXPECT_EQ(c.ToneLog(), (std::vector<int>{400, 300, 0, 200}));
}

TEST(Cp437Test, GlyphTableRoundTrips) {
  EXPECT_EQ(Cp437ToUnicode(1), U'\u263A');
  EXPECT_EQ(Cp437ToUnicode(3), U'\u2665');
  EXPECT_EQ(Cp437ToUnicode(0x7F), U'\u2302');
  EXPECT_EQ(Cp437ToUnicode(0xDB), U'\u2588');
  EXPECT_EQ(Cp437ToUnicode(0xC9), U'\u2554');
  EXPECT_EQ(Cp437ToUtf8("\xB0\x41\x01"), "\u2591A\u263A");
  for (int b = 1; b < 256; ++b) ASSERT_EQ(UnicodeToCp437(Cp437ToUnicode(static_cast<uint8_t>(b))), b) << b;
  EXPECT_EQ(UnicodeToCp437(U' '), 0x20);
  EXPECT_EQ(UnicodeToCp437(U'\u20AC'), -1);
  // A character with no CP437 code, such as the euro sign, becomes one question mark, and so does
  // a stray byte that is not valid UTF-8. A sequence cut off at the end gives one for each of its
  // bytes.
  EXPECT_EQ(Utf8ToCp437("caf\u00e9 \u2588\u20AC\xff"), "caf\x82 \xDB??");
  EXPECT_EQ(Utf8ToCp437("\xE2\x96"), "??") << "cut-off sequence";
}

TEST(ConsoleTest, ScreenTextTrimsRowsAndShowsGlyphs) {
  Console c;
  c.Write("  \x01 hi   \r\n");
  c.SetScreenCursor(1, 3);
  c.Write("\xC9\xCD\xBB");
  // Leading blanks and the empty row between two used ones are kept; trailing blanks and the
  // unused rows at the bottom go. With false all 25 rows come out.
  EXPECT_EQ(ScreenText(c, true), "  \u263A hi\n\n\u2554\u2550\u2557\n");
  std::string all = ScreenText(c, false);
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 25);
  EXPECT_EQ(ParseVideoAdapter("MONO"), VideoAdapter::Mono);
  EXPECT_EQ(ParseVideoAdapter("ega"), VideoAdapter::Ega);
  EXPECT_EQ(ParseVideoAdapter("hercules"), std::nullopt);
}

TEST(ConsoleTest, HeadlessStdoutGoesToConsoleAndStderr) {
  ResetMachine();
  ASSERT_TRUE(ConsoleHeadless());
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Standard error is pointed at a pipe at descriptor level, with the old one kept in saved to be
  // put back after the write.
  int saved = dup(2);
  dup2(fds[1], 2);
  ConsoleStdoutWrite("Bad switch \x10\x07\r\n");
  dup2(saved, 2);
  close(saved);
  // With descriptor 2 restored this was the last write end, so if nothing had been written the
  // read would return 0 instead of waiting forever. The message is small enough for the pipe to
  // hold it until then.
  close(fds[1]);
  char buf[128];
  ssize_t n = read(fds[0], buf, sizeof buf);
  close(fds[0]);
  ASSERT_GT(n, 0);
  // The two outputs differ: standard error gets the glyph as UTF-8 without the BEL and CR, while
  // the console keeps the raw byte 0x10, rings the bell and moves to row 2.
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "Bad switch \u25BA\n");
  EXPECT_EQ(machine().console.RowText(1).substr(0, 12), "Bad switch \x10");
  EXPECT_EQ(machine().console.CursorScreenY(), 2);
  EXPECT_EQ(machine().console.Bells(), 1u);
  ResetMachine();
}

}  // namespace
}  // namespace platform

#include "kit/console/status_bar.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kit/core/door_state.h"
#include "kit/core/records.h"
#include "platform/bios/clock.h"
#include "platform/machine/machine.h"

namespace {

namespace F = DoorInfoField;

constexpr uint8_t kLabel = 0x70;      // black on light grey
constexpr uint8_t kHighlight = 0x74;  // red on light grey

class StatusBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ResetMachine();
    platform::machine().SetClock(
        std::make_unique<platform::ManualClock>(platform::LocalMsFromDate(1996, 3, 5, 9, 5, 7)));
    platform::machine().idleHook = [] {};
    ResetDoorState();
    DoorInfo.fill(0);
    ResetStatusBar();
  }
  void TearDown() override {
    ResetStatusBar();
    DoorInfo.fill(0);
    ResetDoorState();
    platform::ResetMachine();
  }
  platform::Console& Con() { return platform::machine().console; }
  std::string Row(int r) { return Con().RowText(r); }
  // Visible text of columns from..to (1-based, inclusive) of a screen row.
  std::string Cols(int r, int from, int to) {
    return Row(r).substr(static_cast<size_t>(from - 1), static_cast<size_t>(to - from + 1));
  }
  uint8_t Attr(int c, int r) { return Con().At(c, r).attr; }
  // Expected visible row: the text without "^", padded to 80 columns.
  static std::string Visible(const std::string& line) {
    std::string s;
    for (char c : line)
      if (c != '^') s += c;
    s.resize(80, ' ');
    return s;
  }
  void FillDoorInfo() {
    SetDoorInfoString(F::UserName, "Ada Quillfeather");
    SetDoorInfoString(F::UserLocation, "Saltmarsh Cove");
    SetDoorInfoString(F::Comment, "likes ansi");
    SetDoorInfoNumber(F::SecurityLevel, 110);
    SetDoorInfoNumber(F::UploadCount, 42);
    SetDoorInfoNumber(F::UploadBytes, 7999999);  // 7 MB: divided by 1000000, not 2^20
    SetDoorInfoNumber(F::MsgsPosted, 1234);
    SetDoorInfoNumber(F::TotalCalls, 65535);
    SetDoorInfoNumber(F::DownloadCount, 9);
    SetDoorInfoNumber(F::DownloadBytes, 1048576);
    SetDoorInfoNumber(F::MsgsReceived, 77);
    SetDoorInfoNumber(F::UploadBytesWeek, 123456789);
    SetDoorInfoNumber(F::UploadBytesMonth, 2000000000);
    SetDoorInfoNumber(F::ByteCredits, 5);
    SetDoorInfoNumber(F::DownloadBytesWeek, 1);
    SetDoorInfoNumber(F::DownloadBytesMonth, 22);
    SetDoorInfoNumber(F::FileCredits, -3);
    SetDoorInfoNumber(F::BaudRate, 38400);
    SetDoorInfoNumber(F::LockedRate, 115200);
    SetDoorInfoNumber(F::TopUploadCps, 3400);
    SetDoorInfoNumber(F::TopDownloadCps, 12);
    SetDoorInfoString(F::LastCallDate, "03-04-96");
    SetDoorInfoString(F::FirstCallDate, "01-01-93");
    SetDoorInfoString(F::LastCallTime, "21:15");
    SetDoorInfoString(F::BirthDate, "07-08-70");
    // 60 minutes granted at 09:00; the clock reads 09:05.
    DoorState.TimeLimitMinutes = 60;
    DoorState.StartHour = 9;
    DoorState.StartMinute = 0;
  }
};

TEST_F(StatusBarTest, TextUtilities) {
  struct Pad {
    const char* s;
    uint8_t width;
    const char* padded;
    const char* centred;
  } pads[] = {
      {"abc", 7, "abc....", "..abc.."},
      {"ab", 7, "ab.....", "..ab..."},  // the extra fill goes to the right
      {"abcdefgh", 4, "abcd", "cdef"},  // longer text keeps its middle
      {"abcdefg", 4, "abcd", "bcde"},
      {"", 3, "...", "..."},
      {"xyz", 0, "", ""},
  };
  for (const Pad& p : pads) {
    EXPECT_EQ(PadRight(p.s, p.width, '.'), p.padded) << p.s;
    EXPECT_EQ(CenterText(p.s, p.width, '.'), p.centred) << p.s;
  }
  struct Int {
    int32_t v;
    uint8_t width;
    const char* text;
  } ints[] = {{5, 3, "  5"}, {-5, 3, " -5"}, {115200, 5, "115200"}, {0, 0, "0"},
              {-2147483647 - 1, 1, "-2147483648"}};
  for (const Int& i : ints) EXPECT_EQ(IntStr(i.v, i.width), i.text) << i.v;
}

TEST_F(StatusBarTest, InfoPagesRowsAndColumns) {
  FillDoorInfo();
  ShowBarPage(1);
  EXPECT_EQ(Row(1), Visible(" User [Ada Quillfeather              ][Saltmarsh Cove                ]  Vip [ ]"));
  EXPECT_EQ(Row(2), Visible(" Comment [likes ansi                                   ]  Help F5-F8   Chat [ ]"));
  EXPECT_EQ(Cols(1, 8, 23), "Ada Quillfeather");
  EXPECT_EQ(Cols(1, 40, 53), "Saltmarsh Cove");
  EXPECT_EQ(Cols(2, 11, 20), "likes ansi");
  EXPECT_EQ(Attr(7, 1), kLabel);
  EXPECT_EQ(Attr(8, 1), kHighlight);
  EXPECT_EQ(Attr(37, 1), kHighlight);
  EXPECT_EQ(Attr(38, 1), kLabel);
  EXPECT_EQ(Attr(80, 1), kLabel);  // the rest of the row cleared in the bar colours

  ShowBarPage(2);
  EXPECT_EQ(Row(1), Visible(" LvL [110] UL(#/Mb) [   42/    7] Posted  [ 1234] Calls [65535]"));
  EXPECT_EQ(Row(2), Visible(" Min [ 55] DL(#/Mb) [    9/    1] Recived [   77] Kill User [ ]"));
  EXPECT_EQ(Cols(1, 7, 9), "110");
  EXPECT_EQ(Cols(1, 58, 62), "65535");
  EXPECT_EQ(Cols(2, 44, 48), "   77");
  EXPECT_EQ(Attr(62, 2), kLabel);  // the Kill User box is empty and in label colours

  ShowBarPage(3);
  EXPECT_EQ(Row(1), Visible(" UL Week [  123456789]      UL Month [ 2000000000]      Byte Cred [          5]"));
  EXPECT_EQ(Row(2), Visible(" DL Week [          1]      DL Month [         22]      File Cred [         -3]"));

  ShowBarPage(4);
  // Dates and times are shown as stored, not filled out.
  EXPECT_EQ(Row(1), Visible(" Baud rate  [38400] Top UL CPS [3400] Lastdate [03-04-96] First date [01-01-93]"));
  EXPECT_EQ(Row(2), Visible(" Lock rate [115200] Top DL CPS [  12] Lasttime [21:15] Birthdate  [07-08-70]"));
  EXPECT_EQ(Cols(1, 71, 78), "01-01-93");
  EXPECT_EQ(Cols(2, 49, 53), "21:15");  // a short time moves the rest of its row left
  EXPECT_EQ(BarPage, 4);
}

TEST_F(StatusBarTest, LongValuesAreCutOrPushTheRow) {
  SetDoorInfoString(F::UserLocation, std::string(30, 'L') + "overflow");
  SetDoorInfoString(F::UserName, "Ann");
  ShowBarPage(1);
  EXPECT_EQ(Cols(1, 8, 39), "Ann" + std::string(27, ' ') + "][");
  EXPECT_EQ(Cols(1, 40, 72), std::string(30, 'L') + "]  ");
  SetDoorInfoNumber(F::BaudRate, 115200);
  SetDoorInfoNumber(F::TopUploadCps, 65535);
  SetDoorInfoString(F::LastCallDate, "12-31-99");
  SetDoorInfoString(F::FirstCallDate, "12-31-99");
  ShowBarPage(4);
  // Wider numbers push the row two columns right; its last "]" falls past column 80.
  EXPECT_EQ(Cols(1, 14, 19), "115200");
  EXPECT_EQ(Cols(1, 34, 38), "65535");
  EXPECT_EQ(Cols(1, 73, 80), "12-31-99");
  EXPECT_EQ(Row(2).substr(0, 12), " Lock rate [");  // nothing wrapped onto row 2
  EXPECT_EQ(Con().CursorScreenY(), 3);
}

TEST_F(StatusBarTest, HelpAndAboutPages) {
  struct Page {
    uint8_t page;
    std::string row1, row2;
  } pages[] = {
      {5, " Alt: [C]hat    Send [G]arbage    [H]ang Up    [Q]uit Door    Clean [S]creen",
       "      [T]ype File    [Z]end File  [J]ump 2 Dos [L]ockout"},
      {6, " Shift: [\x18] Inc Time 1 Min    [\x1a] Inc Time 5 Min    To Inc Acx 5 [Page Up]",
       "        [\x19] Dec Time 1 Min    [\x1b] Dec Time 5 Min    To Dec Acx 5 [Page Down]"},
      {7, " Shift: [Insert] Toggle Vip  User    [Home] Will Send Bell To Wpke User Up ;)",
       "        [Delete] Toggle Kill User    [End]  Toggle 25/43/50 Screen Lines Mode"},
      {8, " [F1]..[F4] Information  [F5] Help: Alt Keys  [F6] Help: Arrow/PgUp/PgDn Keys",
       " [F7] Help: Ins/Home/Del/End Keys  [F9] About Door  [F10] Removes The Bar"},
  };
  for (const Page& p : pages) {
    ShowBarPage(p.page);
    EXPECT_EQ(Row(1), Visible(p.row1)) << int(p.page);
    EXPECT_EQ(Row(2), Visible(p.row2)) << int(p.page);
  }
  ShowBarPage(5);
  EXPECT_EQ(Attr(8, 1), kHighlight);  // the key letter "C"
  EXPECT_EQ(Attr(9, 1), kLabel);

  DoorState.DoorTitle = " ^Title^ text";
  ShowBarPage(9);
  EXPECT_EQ(Row(1), Visible(" Title text"));
  EXPECT_EQ(Row(2), Visible(" \xc4\xc4[ Using ZEPHYR Version 2.67 ]\xc4\xc4"));
  EXPECT_EQ(Attr(4, 2), kHighlight);   // "["
  EXPECT_EQ(Attr(5, 2), kLabel);       // " Using "
  EXPECT_EQ(Attr(12, 2), kHighlight);  // "ZEPHYR"
  EXPECT_EQ(Attr(18, 2), kLabel);
  EXPECT_EQ(Attr(32, 2), kHighlight);  // "]"
  EXPECT_FALSE(BarHighlighting);
}

TEST_F(StatusBarTest, IndicatorBoxes) {
  SetDoorInfoNumber(F::VipUser, 1);
  SetDoorInfoNumber(F::ChatRequest, 1);
  SetDoorInfoNumber(F::KillUser, 1);
  ShowBarPage(1);
  EXPECT_EQ(Con().At(78, 1).ch, 4);
  EXPECT_EQ(Attr(78, 1), 0xFA);  // blinking light green on light grey
  EXPECT_EQ(Con().At(78, 2).ch, 4);
  EXPECT_EQ(Attr(78, 2), 0xFC);  // blinking light red
  EXPECT_EQ(Con().At(79, 1).ch, ']');
  ShowBarPage(2);
  EXPECT_EQ(Con().At(62, 2).ch, 4);
  EXPECT_EQ(Attr(62, 2), 0xFC);
}

TEST_F(StatusBarTest, MinutesWithoutDoorInfoGoNegative) {
  ShowBarPage(2);  // no record: limit 0 from 00:00, the clock reads 09:05
  EXPECT_EQ(Cols(2, 1, 10), " Min [-545");
}

TEST_F(StatusBarTest, CaretInDataFlipsHighlightPersistently) {
  SetDoorInfoString(F::UserName, "Ca^ret");
  ShowBarPage(1);
  EXPECT_EQ(Cols(1, 1, 12), " User [Caret");
  EXPECT_EQ(Attr(8, 1), kHighlight);   // "C" and "a" highlighted
  EXPECT_EQ(Attr(10, 1), kLabel);      // after the odd "^" the value loses its colour
  EXPECT_EQ(Attr(38, 1), kHighlight);  // and the label "][" takes it
  EXPECT_TRUE(BarHighlighting);        // the toggle stays flipped after the draw

  SetDoorInfoString(F::UserName, "Plain");
  ShowBarPage(5);
  // Next draw starts in label colours, but the first "^" now turns the highlight off.
  EXPECT_EQ(Attr(2, 1), kLabel);
  EXPECT_EQ(Attr(8, 1), kLabel);       // the key letter "C" is no longer set off
  EXPECT_EQ(Attr(10, 1), kHighlight);  // "hat" is
  EXPECT_TRUE(BarHighlighting);
}

TEST_F(StatusBarTest, ShowAndRemoveMoveTheWindow) {
  Con().GotoXY(5, 10);
  Con().textAttr = 0x1E;
  ShowBarPage(7);
  EXPECT_TRUE(BarShown);
  EXPECT_EQ(Con().WindowTop(), 3);
  EXPECT_EQ(Con().WindowBottom(), 25);
  // Same screen position, counted from the new window top; attribute restored.
  EXPECT_EQ(Con().CursorScreenX(), 5);
  EXPECT_EQ(Con().CursorScreenY(), 10);
  EXPECT_EQ(Con().textAttr, 0x1E);
  EXPECT_FALSE(Con().CursorHidden());
  EXPECT_EQ(Con().CursorStart(), 6);

  ShowBarPage(8);  // a second page keeps the window
  EXPECT_EQ(Con().WindowTop(), 3);
  EXPECT_EQ(Con().CursorScreenY(), 10);

  ShowBarPage(10);
  EXPECT_FALSE(BarShown);
  EXPECT_EQ(BarPage, 8);
  EXPECT_EQ(Con().WindowTop(), 1);
  EXPECT_EQ(Con().CursorScreenY(), 10);
  EXPECT_EQ(Row(1), std::string(80, ' '));
  EXPECT_EQ(Attr(1, 1), 0x1E);  // cleared in the program's attribute, not the bar's

  // Removing a hidden bar changes nothing.
  Con().MutableAt(1, 1).ch = 'x';
  Con().GotoXY(2, 2);
  RemoveBar();
  ShowBarPage(10);
  EXPECT_EQ(Con().At(1, 1).ch, 'x');
  EXPECT_EQ(Con().CursorScreenY(), 2);
  EXPECT_EQ(Con().WindowTop(), 1);

  // With the cursor on row 1 or 2 the bar leaves it at the new window's top-left.
  ShowBarPage(1);
  EXPECT_EQ(Con().WindowTop(), 3);
  EXPECT_EQ(Con().CursorScreenX(), 1);
  EXPECT_EQ(Con().CursorScreenY(), 3);

  // Values outside 1..10 do nothing.
  ShowBarPage(0);
  ShowBarPage(11);
  EXPECT_EQ(BarPage, 1);
  EXPECT_TRUE(BarShown);
}

TEST_F(StatusBarTest, WindowScrollLeavesTheBarAlone) {
  ShowBarPage(8);
  const std::string bar1 = Row(1), bar2 = Row(2);
  Con().GotoXY(1, 23);
  Con().Write("bottom\r\nscrolled");
  EXPECT_EQ(Row(1), bar1);
  EXPECT_EQ(Row(2), bar2);
  EXPECT_EQ(Row(24).substr(0, 6), "bottom");
}

TEST_F(StatusBarTest, LongTitleIsCutAtColumn80) {
  DoorState.DoorTitle = " " + CenterText(std::string(40, 'a') + "^" + std::string(50, 'b') + "^", 84, ' ');
  Con().GotoXY(1, 20);
  ShowBarPage(9);
  const std::string visible = Visible(DoorState.DoorTitle);
  EXPECT_EQ(Row(1), visible.substr(0, 80));
  EXPECT_EQ(Row(2).substr(0, 4), " \xc4\xc4[");  // nothing wrapped onto row 2
  EXPECT_EQ(Con().CursorScreenY(), 20);
  // Control codes in the bar show as glyphs instead of moving the cursor.
  DoorState.DoorTitle = "a\r\nb";
  ShowBarPage(9);
  EXPECT_EQ(Row(1).substr(0, 4), "a\r\nb");
  EXPECT_EQ(Row(3), std::string(80, ' '));
}

TEST_F(StatusBarTest, WriteBarAtColoursAndBounds) {
  ShowBarPage(8);
  WriteBarAt(0x0E, 1, 79, 1, "XYZ");
  EXPECT_EQ(Con().At(79, 1).ch, 'X');
  EXPECT_EQ(Con().At(80, 1).ch, 'Y');  // cut at column 80
  EXPECT_EQ(Attr(79, 1), 0x1E);
  EXPECT_NE(Con().At(1, 2).ch, 'Z');
  const std::string before = Row(1) + Row(2) + Row(3);
  WriteBarAt(7, 0, 1, 3, "no");
  WriteBarAt(7, 0, 0, 1, "no");
  WriteBarAt(7, 0, 81, 2, "no");
  EXPECT_EQ(Row(1) + Row(2) + Row(3), before);

  DoorState.Monochrome = true;
  struct Mono {
    uint8_t colour, back, attr;
  } cases[] = {
      {4, 15, 0x07},   {6, 15, 0x07},   {7, 15, 0x07},  {8, 15, 0x0F},  {14, 15, 0x0F},
      {15, 15, 0x0F},  {128, 15, 0x87}, {134, 15, 0x87}, {138, 15, 0x8F}, {140, 15, 0x8F},
      {143, 15, 0x8F}, {4, 7, 0x70},    {140, 7, 0xF0},  {128, 7, 0x70},
  };
  for (const Mono& m : cases) {
    WriteBarAt(m.colour, m.back, 10, 2, "*");
    EXPECT_EQ(Attr(10, 2), m.attr) << int(m.colour) << "/" << int(m.back);
  }
}

TEST_F(StatusBarTest, CursorShapes) {
  struct Shape {
    char shape;
    uint8_t start, end;
    char kept;
  } shapes[] = {{'B', 0, 7, 'B'}, {'h', 4, 7, 'h'}, {'U', 6, 7, 'U'}, {'n', 32, 0, 'U'}, {'N', 32, 0, 'U'}};
  for (const Shape& s : shapes) {
    SetCursorShape(s.shape);
    EXPECT_EQ(Con().CursorStart(), s.start) << s.shape;
    EXPECT_EQ(Con().CursorEnd(), s.end) << s.shape;
    EXPECT_EQ(CursorShape, s.kept) << s.shape;
  }
  SetCursorShape('B');
  SetCursorShape('Q');  // not a shape: nothing changes
  EXPECT_EQ(Con().CursorStart(), 0);
  EXPECT_EQ(CursorShape, 'B');
  ShowBarPage(5);  // drawing hides the cursor and then restores the kept shape
  EXPECT_EQ(Con().CursorStart(), 0);
  EXPECT_EQ(Con().CursorEnd(), 7);
  SetScreenCursor(70, 25);
  EXPECT_EQ(Con().CursorScreenX(), 70);
  EXPECT_EQ(Con().CursorScreenY(), 25);
}

}  // namespace

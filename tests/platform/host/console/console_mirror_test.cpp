// Screen updates from the door's console model to a console's own model: only what
// changed, the whole screen after a reset or a mode change, through the wire format.
#include "platform/host/console/console_mirror.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/host/console/console_protocol.h"

namespace platform {
namespace {

namespace cp = console_protocol;

// The update as the console gets it: encoded, decoded, applied.
void Send(ScreenMirror& mirror, const Console& door, Console& console) {
  cp::ScreenUpdate update;
  ASSERT_TRUE(mirror.Update(door, update));
  cp::ScreenUpdate got;
  std::string why;
  ASSERT_TRUE(cp::DecodeScreen(cp::EncodeScreen(update), got, why)) << why;
  ApplyScreenUpdate(got, console);
}

void ExpectSame(const Console& door, const Console& console) {
  ASSERT_EQ(console.Rows(), door.Rows());
  EXPECT_EQ(console.VideoMode(), door.VideoMode());
  for (int r = 1; r <= door.Rows(); ++r)
    for (int c = 1; c <= 80; ++c) {
      ASSERT_EQ(console.At(c, r).ch, door.At(c, r).ch) << c << "," << r;
      ASSERT_EQ(console.At(c, r).attr, door.At(c, r).attr) << c << "," << r;
    }
  EXPECT_EQ(console.CursorScreenX(), door.CursorScreenX());
  EXPECT_EQ(console.CursorScreenY(), door.CursorScreenY());
  EXPECT_EQ(console.CursorStart(), door.CursorStart());
  EXPECT_EQ(console.CursorEnd(), door.CursorEnd());
}

TEST(ConsoleMirrorTest, TheConsoleFollowsTheDoorsScreenWithOnlyWhatChanged) {
  Console door, console;
  ScreenMirror mirror;
  door.textAttr = 0x1E;
  door.Write("GlyphBox \xDB\xB0 menu\r\n");
  door.SetWindow(1, 3, 80, 25);
  for (int i = 0; i < 40; ++i) door.Write("scrolled line " + std::to_string(i) + "\r\n");
  door.SetCursorType(0x20, 0);
  Send(mirror, door, console);
  ExpectSame(door, console);
  EXPECT_TRUE(console.CursorHidden());

  cp::ScreenUpdate update;
  EXPECT_FALSE(mirror.Update(door, update)) << "nothing changed, nothing to send";

  // One cell: one span of one cell, and the cursor where it went.
  door.GotoXY(10, 5);
  door.WriteChar('X');
  ASSERT_TRUE(mirror.Update(door, update));
  ASSERT_EQ(update.spans.size(), 1u);
  EXPECT_EQ(update.spans[0].row, 7);
  EXPECT_EQ(update.spans[0].column, 10);
  EXPECT_EQ(update.spans[0].cells.size(), 1u);
  ApplyScreenUpdate(update, console);
  ExpectSame(door, console);

  // The cursor alone moving is a change too.
  door.GotoXY(1, 1);
  ASSERT_TRUE(mirror.Update(door, update));
  EXPECT_TRUE(update.spans.empty());
  ApplyScreenUpdate(update, console);
  ExpectSame(door, console);

  // After a reset the whole screen goes again (a console that attached anew).
  mirror.Reset();
  ASSERT_TRUE(mirror.Update(door, update));
  EXPECT_EQ(update.spans.size(), 25u);
  Console fresh;
  ApplyScreenUpdate(update, fresh);
  ExpectSame(door, fresh);
}

TEST(ConsoleMirrorTest, ModesRowsAndBellsReachTheConsole) {
  struct Case {
    VideoAdapter adapter;
    uint8_t mode;
    bool font8x8;
    int rows;
  };
  for (const Case& c : {Case{VideoAdapter::Vga, 3, true, 50}, Case{VideoAdapter::Ega, 3, true, 43},
                        Case{VideoAdapter::Vga, 7, false, 25}}) {
    SCOPED_TRACE(c.rows);
    Console door(c.adapter), console;
    ScreenMirror mirror;
    Send(mirror, door, console);
    door.SetMode(c.mode, c.font8x8);
    ASSERT_EQ(door.Rows(), c.rows);
    door.SetScreenCursor(80, c.rows);
    door.Write("bottom");
    cp::ScreenUpdate update;
    ASSERT_TRUE(mirror.Update(door, update));
    EXPECT_EQ(update.spans.size(), static_cast<size_t>(c.rows)) << "a new mode sends every row";
    ApplyScreenUpdate(update, console);
    ExpectSame(door, console);
  }

  Console door, console;
  ScreenMirror mirror;
  door.Bell();
  Send(mirror, door, console);
  EXPECT_EQ(console.Bells(), 0u) << "bells rung before the console came are not rung";
  door.Bell();
  door.Bell();
  door.Sound(440);
  door.Sound(880);
  door.NoSound();
  cp::ScreenUpdate update;
  ASSERT_TRUE(mirror.Update(door, update));
  EXPECT_EQ(update.bells, 2);
  EXPECT_EQ(update.toneStarts, 1);
  ApplyScreenUpdate(update, console);
  EXPECT_EQ(console.Bells(), 1u) << "the console rings once per update, as a render does";
}

}  // namespace
}  // namespace platform

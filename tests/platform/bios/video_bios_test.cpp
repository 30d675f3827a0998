// INT 10h on the console model, as each adapter of ZEPHYR_VIDEO answers it.
#include "platform/bios/video_bios.h"

#include <gtest/gtest.h>

#include "platform/machine/interrupts.h"
#include "platform/machine/machine.h"

namespace platform {
namespace {

// Intr changes the registers in place, so a register that comes back with its input value shows
// that the call left it alone.
Regs Call(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0) {
  Regs r;
  r.ax = ax;
  r.bx = bx;
  r.cx = cx;
  Intr(kVideoVector, r);
  return r;
}

TEST(VideoBiosTest, EgaInformationAndTheEightByEightFontByAdapter) {
  struct Case {
    VideoAdapter adapter;
    bool answers;
    int tallRows;
  };
  const Case cases[] = {{VideoAdapter::Vga, true, 50},
                        {VideoAdapter::Ega, true, 43},
                        {VideoAdapter::Cga, false, 25},
                        {VideoAdapter::Mono, false, 25}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.adapter));
    ResetMachine();
    Console& con = machine().console;
    con.SetAdapter(c.adapter);
    // CX goes in as 0xFFFF, so any other value coming back means the adapter answered. BX 0x0010
    // selects the information call and is itself overwritten by an answer.
    const Regs info = Call(0x1200, 0x0010, 0xFFFF);
    EXPECT_EQ(info.cx != 0xFFFF, c.answers);
    if (c.answers) {
      EXPECT_EQ(info.bx, 0x0003) << "colour mode, 256 KB";
    } else {
      EXPECT_EQ(info.bx, 0x0010) << "no answer: registers as they were";
    }
    EXPECT_EQ(Call(0x0F00).al(), c.adapter == VideoAdapter::Mono ? 7 : 3);

    con.SetWindow(1, 3, 80, 25);
    con.GotoXY(4, 4);
    con.Write("text");
    Call(0x0003);
    // Eight-line characters give 400 / 8 = 50 rows on VGA and 350 / 8 = 43 on EGA; the other two
    // adapters stay at 25.
    Call(0x1112);
    EXPECT_EQ(con.Rows(), c.tallRows);
    EXPECT_EQ(con.WindowTop(), 1);
    EXPECT_EQ(con.WindowBottom(), c.tallRows);
    EXPECT_EQ(con.RowText(6).substr(0, 8), std::string(8, ' '));
    Call(0x0003);
    EXPECT_EQ(con.Rows(), 25) << "a mode set without the font is 25 lines again";
  }
}

TEST(VideoBiosTest, ModeSetsAndUnknownCalls) {
  ResetMachine();
  Console& con = machine().console;
  con.SetAdapter(VideoAdapter::Vga);
  Call(0x0007);
  EXPECT_EQ(con.VideoMode(), 7);
  Call(0x0083);  // bit 7 (keep video memory) is ignored: the mode is set
  EXPECT_EQ(con.VideoMode(), 3);
  Call(0x0013);  // a graphics mode: refused
  EXPECT_EQ(con.VideoMode(), 3);
  con.SetAdapter(VideoAdapter::Mono);
  Call(0x0003);
  EXPECT_EQ(con.VideoMode(), 7) << "a monochrome adapter has no colour mode";
  const Regs r = Call(0x4F00, 0x1234, 0x5678);
  EXPECT_EQ(r.ax, 0x4F00);
  EXPECT_EQ(r.bx, 0x1234);
  EXPECT_EQ(r.cx, 0x5678);
  // The machine is shared between tests, so the monochrome adapter must not be left behind for the
  // next one.
  ResetMachine();
}

}  // namespace
}  // namespace platform

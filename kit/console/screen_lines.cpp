// Shift-End: text modes through the video BIOS.
#include "kit/console/screen_lines.h"

#include "kit/console/status_bar.h"
#include "kit/core/door_state.h"
#include "platform/bios/video_bios.h"
#include "platform/machine/interrupts.h"
#include "platform/machine/machine.h"

bool TallScreen = false;

namespace {

constexpr uint16_t kModeColour80 = 0x0003;  // AH=00h set mode, AL=3
constexpr uint16_t kModeMono = 0x0007;      // AH=00h set mode, AL=7
constexpr uint16_t kLoadFont8x8 = 0x1112;   // load the 8x8 ROM font, recalculate the rows

void VideoCall(uint16_t ax, uint16_t bx = 0) {
  platform::Regs r;
  r.ax = ax;
  r.bx = bx;
  platform::Intr(platform::kVideoVector, r);
}

// The EGA information call: an EGA or better adapter changes the CX it was given.
bool EgaPresent() {
  platform::Regs r;
  r.ax = 0x1200;
  r.bx = 0x0010;
  r.cx = 0xFFFF;
  platform::Intr(platform::kVideoVector, r);
  return r.cx != 0xFFFF;
}

}  // namespace

void ToggleScreenLines() {
  platform::Console& con = platform::machine().console;
  const uint8_t attr = con.textAttr;
  if (EgaPresent() && !TallScreen) {
    VideoCall(kModeColour80);
    VideoCall(kLoadFont8x8);
    TallScreen = true;
  } else {
    VideoCall(DoorState.Monochrome ? kModeMono : kModeColour80);
    TallScreen = false;
  }
  con.textAttr = attr;
  if (BarShown) {
    con.SetWindow(1, 3, 80, con.Rows());
    ShowBarPage(BarPage);
  } else {
    con.SetWindow(1, 1, 80, con.Rows());
  }
}

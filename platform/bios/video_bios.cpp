// INT 10h on the console model.
#include "platform/bios/video_bios.h"

namespace platform {

namespace {

constexpr uint8_t kEgaMemory256K = 3;
constexpr uint8_t kEgaSwitchesColour = 0x09;  // enhanced colour display, high resolution

}  // namespace

void VideoBiosService(Console& con, Regs& regs) {
  switch (regs.ah()) {
    case 0x00: {
      const uint8_t mode = regs.al() & 0x7F;
      if (mode == 2 || mode == 3) {
        // A monochrome adapter has no colour modes; it stays in mode 7.
        con.SetMode(con.Adapter() == VideoAdapter::Mono ? 7 : 3);
      } else if (mode == 7) {
        con.SetMode(7);
      }
      return;
    }
    case 0x0F:
      regs.set_al(con.VideoMode());
      regs.set_ah(static_cast<uint8_t>(con.Columns()));
      regs.bx = static_cast<uint16_t>(regs.bx & 0x00FF);  // BH: active page 0
      return;
    case 0x11:
      if (regs.al() == 0x12 && con.EgaOrBetter() && con.VideoMode() != 7)
        con.SetMode(con.VideoMode(), true);
      return;
    case 0x12:
      if ((regs.bx & 0xFF) != 0x10 || !con.EgaOrBetter()) return;
      regs.bx = static_cast<uint16_t>(((con.VideoMode() == 7 ? 1 : 0) << 8) | kEgaMemory256K);
      regs.cx = kEgaSwitchesColour;  // CH: feature bits 0
      return;
    default:
      return;
  }
}

}  // namespace platform

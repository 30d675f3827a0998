// The video BIOS behind INT 10h, answering for the console's adapter: set mode, get
// mode, the 8x8 character set that gives 43 (EGA) or 50 (VGA) rows, and the EGA
// information call that tells an EGA or better adapter from a CGA or monochrome one.
#pragma once
#include <cstdint>

#include "platform/bios/console.h"
#include "platform/chips/cpu_regs.h"

namespace platform {

constexpr uint8_t kVideoVector = 0x10;

// One INT 10h call on `con`. Functions served:
//   AH=00h  set mode AL (2/3 80x25 colour, 7 monochrome; bit 7 ignored): the screen is
//           cleared and the window made the whole screen; other modes are refused
//   AH=0Fh  get mode: AL mode, AH 80 columns, BH page 0
//   AX=1112h load the 8x8 ROM font and recalculate the rows (EGA: 43, VGA: 50), which
//           also clears the screen and resets the window; no effect on CGA or mono
//   AH=12h BL=10h  EGA information: BH 0 colour / 1 mono mode, BL 3 (256 KB), CH 0
//           feature bits, CL 9 switches; a CGA or monochrome adapter does not answer
//           and leaves the registers as they were (the caller presets CX to FFFFh)
// Anything else returns with the registers unchanged.
void VideoBiosService(Console& con, Regs& regs);

}  // namespace platform

// Fuzz target: arbitrary bytes through the local ANSI emulator in a random window; the
// cursor must stay inside the window and the screen, and the parser state in range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/check.h"
#include "kit/console/ansi_emulator.h"
#include "platform/machine/machine.h"

namespace {

void NoDelay(uint16_t) {}

void CheckInvariants() {
  const platform::Console& con = platform::machine().console;
  fuzzing::Check(con.CursorScreenX() >= 1 && con.CursorScreenX() <= 80);
  fuzzing::Check(con.CursorScreenY() >= 1 && con.CursorScreenY() <= con.Rows());
  fuzzing::Check(con.WhereX() >= 1 && con.WhereX() <= con.WindowRight() - con.WindowLeft() + 1);
  fuzzing::Check(con.WhereY() >= 1 && con.WhereY() <= con.WindowBottom() - con.WindowTop() + 1);
  fuzzing::Check(AnsiState.State <= AnsiInNumber);
  fuzzing::Check(AnsiState.CollectedLen <= AnsiMaxCollected);
  fuzzing::Check(AnsiState.ParamCount >= 1 && AnsiState.ParamCount <= AnsiMaxParams);
  for (int i = 0; i < AnsiMaxParams; ++i) fuzzing::Check(AnsiState.ParamTextLen[i] <= AnsiMaxDigits);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  platform::ResetMachine();
  AnsiPowerOn();
  AnsiDelay = NoDelay;
  platform::Console& con = platform::machine().console;
  // Byte 0: 25 or 50 rows; bytes 1..4: the window's corners.
  if (data[0] & 1) con.SetMode(3, true);
  const int rows = con.Rows();
  const int left = 1 + data[1] % 80, top = 1 + data[2] % rows;
  const int right = left + data[3] % (81 - left), bottom = top + data[4] % (rows + 1 - top);
  con.SetWindow(left, top, right, bottom);
  con.textAttr = data[0];
  // The rest in pieces whose lengths come from the data itself, as split writes arrive.
  size_t i = 5;
  while (i < size) {
    const size_t n = 1 + data[i] % 64;
    const size_t len = n < size - i ? n : size - i;
    AnsiWrite(std::string_view(reinterpret_cast<const char*>(data + i), len));
    CheckInvariants();
    i += len;
  }
  return 0;
}

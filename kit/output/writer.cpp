#include "kit/output/writer.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "comm/port.h"
#include "kit/console/ansi_emulator.h"
#include "kit/core/door_state.h"
#include "kit/core/termination.h"
#include "kit/output/colour_codes.h"
#include "kit/output/macros.h"
#include "platform/machine/machine.h"

namespace {

constexpr uint8_t kBel = 7;

// Carrier test made once per write. A write without an open port has no line to lose.
void CheckCarrier() {
  if (DoorState.CarrierCheck && DoorState.DoorPort != nullptr && !PortCarrier(DoorState.DoorPort))
    CarrierLostExit();
}

// Shows the finished text locally and, when remote, sends it byte by byte.
void Emit(Str255& w) {
  LocalWrite(w);
  if (!DoorState.LocalMode)
    for (char c : w) SendByte(static_cast<uint8_t>(c));
}

void Write(const Str255& text, bool lineEnd) {
  Str255 w(text, 0, std::min<size_t>(text.size(), 255));
  CheckCarrier();
  if (DoorState.PipeCodes && w.find('|') != Str255::npos) ExpandPipeCodes(w);
  if (DoorState.MacroCodes && w.find('@') != Str255::npos) ExpandMacros(w);
  if (DoorState.ColourCodes && w.find('@') != Str255::npos) ExpandColourCodes(w);
  if (lineEnd) {
    w += "\r\n";
    Cut255(w);
  }
  Emit(w);
}

}  // namespace

void DoorWrite(const Str255& text) { Write(text, false); }

void DoorWriteLn(const Str255& text) { Write(text, true); }

void DoorNewLine() { Write("\r\n", false); }

void DoorWriteChar(uint8_t ch) {
  // A single character never forms a pipe, macro or @X code (each needs at least one
  // character after its lead-in), so the expansions would leave it as it is.
  CheckCarrier();
  if (ch == kBel && DoorState.QuietMode) return;  // LocalWrite would delete it, leaving nothing
  AnsiWriteChar(ch);
  if (!DoorState.LocalMode) SendByte(ch);
}

void LocalWrite(Str255& text) {
  if (DoorState.QuietMode) {
    for (size_t i = text.size(); i-- > 0;)
      if (static_cast<uint8_t>(text[i]) == kBel) text.erase(i, 1);
  }
  AnsiWrite(text);
}

void SendByte(uint8_t ch) {
  ComPort* port = DoorState.DoorPort;
  if (port == nullptr) return;  // no port open: nothing can take the byte
  while (!PortTransmitReady(port)) GiveTimeSlice();
  PortPutChar(port, ch);
}

void GiveTimeSlice() {
  // INT 15h AX=1000h and INT 2Fh AX=1680h: the machine's idle point serves both.
  platform::machine().Idle();
}

// ESC [2J, then ESC [H: a DOS ANSI terminal homes the cursor on the clear by itself, a
// VT-style one (xterm, PuTTY) does not, and everything drawn after a clear assumes home.
void ClearScreen() { DoorWrite("\x1b[2J\x1b[H"); }

void DoorSaveCursor() { DoorWrite("\x1b[s"); }

void DoorRestoreCursor() { DoorWrite("\x1b[u"); }

void DoorGotoXY(uint8_t col, uint8_t row) {
  DoorWrite("\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H");
}

void SetForeground(uint8_t attr) {
  if (DoorState.AnsiOn) DoorWrite(SgrForeground(attr) + "m");
}

void SetBackground(uint8_t colour) {
  // Only 0..7 are background colours; anything else has no sequence and sends nothing.
  if (DoorState.AnsiOn && colour <= 7) DoorWrite(SgrBackground(colour) + "m");
}

void SetPipeColour(uint8_t fore, uint8_t back) {
  if (!DoorState.AnsiOn) return;
  struct Restore {
    bool saved = DoorState.PipeCodes;
    ~Restore() { DoorState.PipeCodes = saved; }
  } restore;
  DoorState.PipeCodes = true;
  DoorWrite("|" + TwoDigits(fore) + "|" + TwoDigits(static_cast<uint8_t>(back + 40)));
}

Str255 TwoDigits(uint8_t n) {
  Str255 s = std::to_string(n);
  if (s.size() == 1) s.insert(s.begin(), '0');
  return s;
}

void FlushLocalTypeAhead() {
  platform::Machine& m = platform::machine();
  platform::InterruptGuard cli;
  m.keyboard.SetHead(m.keyboard.Tail());
}

void FlushInputs() {
  FlushLocalTypeAhead();
  if (!DoorState.LocalMode && DoorState.DoorPort != nullptr) PortFlushInput(DoorState.DoorPort);
}

void FlushOutputs() {
  if (!DoorState.LocalMode && DoorState.DoorPort != nullptr) PortFlushOutput(DoorState.DoorPort);
}

void FlushAll() {
  FlushOutputs();
  FlushInputs();
}

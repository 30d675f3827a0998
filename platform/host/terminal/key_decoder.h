// Turns the bytes a terminal sends for keys into PC keystrokes (character, scan code,
// shift flags), as the BIOS would have put them in its keyboard buffer. Pure and
// stateful: bytes may arrive split anywhere; a lone ESC is held until more bytes show
// whether it starts a sequence, or until the caller declares a timeout.
//
// Scan codes are those of a standard BIOS read: F1..F10 0x3B..0x44, F11 0x85, F12 0x86,
// Shift/Ctrl/Alt-F1..F10 0x54/0x5E/0x68.., the cursor block 0x47..0x53, Alt+letter the
// letter key's scan code with character 0. Shift, Ctrl and Alt sent by xterm-style
// modifier parameters (ESC [1;2A, ESC [5;5~ ...) set kLeftShift, kCtrl and kAlt in the
// key's shift flags. Combinations the standard BIOS read has no code for (Shift or Alt
// on the cursor block, Ctrl-Up, Ctrl-Ins ...) keep the plain key's scan code and carry
// the modifier in the shift flags only.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bios/keyboard.h"

namespace platform {

class KeyDecoder {
 public:
  // Decodes bytes; every completed key is appended to out.
  void Feed(std::string_view bytes, std::vector<KeyStroke>& out);
  void FeedByte(uint8_t byte, std::vector<KeyStroke>& out);
  // True while bytes are held that may still grow into a longer sequence.
  bool Pending() const { return state_ != State::Ground; }
  // No more bytes came soon enough: what is held is given out as typed keys
  // (a lone ESC becomes the Esc key, ESC O becomes Alt-O).
  void Timeout(std::vector<KeyStroke>& out);

 private:
  enum class State : uint8_t { Ground, Esc, Csi, CsiLinux, Ss3, Utf8 };
  void Ground(uint8_t b, std::vector<KeyStroke>& out);
  void FinishCsi(uint8_t final, std::vector<KeyStroke>& out);
  void FinishSs3(uint8_t final, std::vector<KeyStroke>& out);
  void FlushUtf8Raw(std::vector<KeyStroke>& out);
  State state_ = State::Ground;
  std::string params_;      // parameter bytes of a CSI or SS3 sequence
  bool badSequence_ = false;  // private or intermediate bytes, or too long: dropped
  std::string utf8_;        // bytes of a UTF-8 character in progress
  int utf8Need_ = 0;
};

// The keystroke for one byte typed without a sequence (ASCII, control characters).
KeyStroke PlainKey(uint8_t byte);
// The keystroke for Alt plus the character typed with it (letters and digits), or
// a keystroke with scan 0 when the PC has no Alt code for it.
KeyStroke AltKey(uint8_t byte);

}  // namespace platform

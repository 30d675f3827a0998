// The BIOS keyboard buffer: (character, scan code) pairs with the shift state each key
// was typed with, head and tail words, and the shift flags. Pure model.
#pragma once
#include <array>
#include <cstdint>

namespace platform {

// BIOS shift-flag bits (0040:0017).
enum ShiftFlag : uint8_t {
  kRightShift = 0x01,
  kLeftShift = 0x02,
  kCtrl = 0x04,
  kAlt = 0x08,
};

struct KeyStroke {
  uint8_t ch = 0;     // ASCII / CP437 character, 0 for an extended key
  uint8_t scan = 0;   // scan code
  uint8_t shift = 0;  // shift flags held when the key was typed
};

class Keyboard {
 public:
  static constexpr int kSize = 16;  // the BIOS buffer holds 15 keys
  // Adds a key; false (key dropped, bell) when the buffer is full.
  bool Push(KeyStroke key);
  // Number of keys waiting in the buffer.
  int Count() const { return (tail_ + kSize - head_) % kSize; }
  bool KeyPressed() const { return head_ != tail_; }
  // BIOS read (INT 16h AH=0): the next key; the shift flags become that key's.
  KeyStroke Read();
  // The flags as the last key read was typed (or as set by the host bridge).
  uint8_t ShiftFlags() const { return shift_; }
  void SetShiftFlags(uint8_t f) { shift_ = f; }
  // Head and tail words as the BIOS keeps them; setting head := tail discards type-ahead.
  uint16_t Head() const { return head_; }
  uint16_t Tail() const { return tail_; }
  void SetHead(uint16_t h) { head_ = static_cast<uint16_t>(h % kSize); }

  // Pascal-style ReadKey on top of Read: a character, or 0 then the scan code next call.
  // With nothing waiting it returns 0 and reads nothing: callers test ReadKeyPending first.
  bool ReadKeyPending() const { return pendingScan_ != 0 || KeyPressed(); }
  uint8_t ReadKey();

 private:
  std::array<KeyStroke, kSize> buf_{};
  uint16_t head_ = 0, tail_ = 0;
  uint8_t shift_ = 0;
  uint8_t pendingScan_ = 0;
};

}  // namespace platform

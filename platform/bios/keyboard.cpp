// The BIOS keyboard buffer: a 16-slot ring of keystrokes with head and tail words.
#include "platform/bios/keyboard.h"

namespace platform {

bool Keyboard::Push(KeyStroke key) {
  uint16_t next = static_cast<uint16_t>((tail_ + 1) % kSize);
  if (next == head_) return false;  // one slot stays free so that full differs from empty
  buf_[tail_] = key;
  tail_ = next;
  return true;
}

KeyStroke Keyboard::Read() {
  if (head_ == tail_) return KeyStroke{};
  KeyStroke k = buf_[head_];
  head_ = static_cast<uint16_t>((head_ + 1) % kSize);
  shift_ = k.shift;
  return k;
}

uint8_t Keyboard::ReadKey() {
  if (pendingScan_ != 0) {
    uint8_t s = pendingScan_;
    pendingScan_ = 0;
    return s;
  }
  if (!KeyPressed()) return 0;
  KeyStroke k = Read();
  if (k.ch == 0) pendingScan_ = k.scan;
  return k.ch;
}

}  // namespace platform

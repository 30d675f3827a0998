// The sysop's hot keys on the local keyboard.
#include "kit/console/door_shell.h"
#include "kit/input/key_input.h"

namespace {

constexpr uint8_t kKeyAltJ = 0xA4;

}  // namespace

// Only the DOS shell so far; every other local key goes to the application. F1..F10 will
// select the status bar's pages here, with the sysop's call keys beside them.
bool SysopHotKey(uint8_t& key) {
  if (key == kKeyAltJ) {
    DosShellHotKey();
    return true;
  }
  return false;
}

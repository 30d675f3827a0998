// The sysop's hot keys on the local keyboard.
#include "kit/input/key_input.h"

// No hot keys yet: every local key goes to the application. F1..F10 will select the
// status bar's pages here, with the sysop's call keys beside them.
bool SysopHotKey(uint8_t&) { return false; }

// The sysop's hot keys on the local keyboard (SysopHotKey, declared with the wait loop
// that calls it) and the small actions behind them.
#pragma once
#include <cstdint>

// Tone of 200 Hz for 5 ms, then silence: the sysop's acknowledgement of a change.
void HotKeyBeep();
// Either Shift key was held with the last key read (BIOS flag byte 0040:0017, bits 0-1).
bool ShiftHeld();
// Alt-G: 8 to 22 random characters with codes 33 to 254 to the caller.
void SendGarbage();
// Alt-Q: the throw-out messages and countdown, then the end with exit code 1; the line
// stays up, so the caller goes back to the host BBS.
[[noreturn]] void ThrowCallerOut();
// Alt-L: security level 0, the LOCKOUT screen, hang-up and exit code 0.
[[noreturn]] void LockCallerOut();

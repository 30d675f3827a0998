// Keys from the local keyboard and the caller, and the wait loop that watches carrier,
// the time limit and inactivity.
#pragma once
#include <cstdint>

// Key codes of the local extended keys (scan code + 128) and of the caller's cursor sequences.
enum KeyCode : uint8_t {
  kKeyBs = 8,
  kKeyCr = 13,
  kKeyEsc = 27,
  kKeyAltQ = 0x90,
  kKeyAltT = 0x94,
  kKeyAltS = 0x9F,
  kKeyAltG = 0xA2,
  kKeyAltH = 0xA3,
  kKeyAltJ = 0xA4,
  kKeyAltL = 0xA6,
  kKeyAltZ = 0xAC,
  kKeyAltC = 0xAE,
  kKeyF1 = 0xBB,
  kKeyF2,
  kKeyF3,
  kKeyF4,
  kKeyF5,
  kKeyF6,
  kKeyF7,
  kKeyF8,
  kKeyF9,
  kKeyF10,
  kKeyHome = 0xC7,
  kKeyUp = 0xC8,
  kKeyPgUp = 0xC9,
  kKeyLeft = 0xCB,
  kKeyRight = 0xCD,
  kKeyEnd = 0xCF,
  kKeyDown = 0xD0,
  kKeyPgDn = 0xD1,
  kKeyIns = 0xD2,
  kKeyDel = 0xD3,
};

uint8_t DoorGetKey();
uint8_t WaitKey();
uint8_t ReadLocalKey();
uint8_t MapScanCode(uint8_t scan);
bool KeyWaiting();
// A key waits in the local keyboard's buffer (after a service point).
bool LocalKeyWaiting();
void ReadRemoteKey(uint8_t& key);
int16_t MinutesRemaining();
// Tells the sysop's consoles the minutes left (platform/machine/door_call.h) when the call
// has a time limit: from the start, before the first key wait.
void TellMinutesLeft();
// The sysop's hot keys; true when the key was a hot key and has been handled.
bool SysopHotKey(uint8_t& key);

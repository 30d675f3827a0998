// The sysop's chat with the caller (Alt-C).
#pragma once
#include <cstdint>

// Shows CHATSTART, echoes every key from either side in its side's chat colour until
// an Esc, then shows CHATEND. Key is left holding the last key read (the Esc). The
// whole wait loop runs for each key: carrier, time and inactivity are watched and the
// sysop's hot keys act (they are not echoed).
void SysopChat(uint8_t& key);

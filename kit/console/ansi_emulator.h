// The local screen's ANSI emulator: interprets the writer's stream onto the console.
#pragma once
#include <cstdint>
#include <string_view>

#include "kit/core/str255.h"

void AnsiWrite(std::string_view text);
void AnsiWriteChar(uint8_t ch);
void AnsiReset();
void AnsiBeep();
// Program-start state of the emulator (rendition flags, saved position) as well.
void AnsiPowerOn();

// The local screen's ANSI emulator: interprets the writer's stream onto the console.
#pragma once
#include <cstdint>
#include <string_view>

#include "base/str255.h"

void AnsiWrite(std::string_view text);
void AnsiWriteChar(uint8_t ch);
void AnsiReset();
void AnsiBeep();
// Program-start state of the emulator (rendition flags, saved position) as well.
void AnsiPowerOn();

constexpr int AnsiMaxCollected = 10;  // characters of a sequence kept for showing it as text
constexpr int AnsiMaxParams = 5;
constexpr int AnsiMaxDigits = 5;      // digits kept per parameter

// Parser states.
constexpr uint8_t AnsiText = 0;       // plain text
constexpr uint8_t AnsiAfterEsc = 1;   // after ESC
constexpr uint8_t AnsiAfterCsi = 2;   // after ESC "["
constexpr uint8_t AnsiAfterSemi = 3;  // after ";"
constexpr uint8_t AnsiInNumber = 4;   // inside a number

// The emulator's one global parser state; parameter arrays are indexed 0..4 for
// parameters 1..5.
struct AnsiParserState {
  uint8_t State = AnsiText;
  uint8_t CollectedLen = 0;
  char Collected[AnsiMaxCollected] = {};
  uint8_t ParamCount = 1;
  uint8_t ParamTextLen[AnsiMaxParams] = {};
  char ParamText[AnsiMaxParams][AnsiMaxDigits] = {};
  int16_t Param[AnsiMaxParams] = {};  // values above 32767 are held as 32767
  bool Defaulted[AnsiMaxParams] = {};
  bool Bold = false, Blink = false, Reverse = false;
  uint8_t SavedColumn = 1, SavedRow = 1;
};
extern AnsiParserState AnsiState;

// The pause between the beep's tones; DelayMs unless a test replaces it.
extern void (*AnsiDelay)(uint16_t ms);

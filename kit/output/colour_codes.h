// "@X" and pipe colour codes to ANSI SGR sequences; the SGR builders.
#pragma once
#include <cstdint>

#include "base/str255.h"

inline constexpr char AnsiColourDigits[] = "04261537";

void ExpandPipeCodes(Str255& text);
void ExpandColourCodes(Str255& text);
Str255 SgrForeground(uint8_t attr);   // no final "m"
Str255 SgrBackground(uint8_t colour); // no final "m"

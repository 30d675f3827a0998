// The one writer to caller and local screen, and the small calls built on it.
#pragma once
#include <cstdint>

#include "base/str255.h"

void DoorWrite(const Str255& text);
void DoorWriteLn(const Str255& text);
void DoorNewLine();
// DoorWrite of a one-character text, without building a string (screen files).
void DoorWriteChar(uint8_t ch);
void LocalWrite(Str255& text);
void SendByte(uint8_t ch);
void GiveTimeSlice();
void ClearScreen();
void DoorSaveCursor();
void DoorRestoreCursor();
void DoorGotoXY(uint8_t col, uint8_t row);
void SetForeground(uint8_t attr);
void SetBackground(uint8_t colour);
void SetPipeColour(uint8_t fore, uint8_t back);
Str255 TwoDigits(uint8_t n);
void FlushInputs();
void FlushLocalTypeAhead();  // the keyboard part of FlushInputs
void FlushOutputs();
void FlushAll();

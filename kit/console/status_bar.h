// The sysop's two-row status bar: ten pages, drawn straight onto the console.
#pragma once
#include <cstdint>

#include "base/str255.h"

extern bool BarShown;
extern uint8_t BarPage;
extern bool BarHighlighting;
extern char CursorShape;

void ShowBarPage(uint8_t page);
void DrawBar(const Str255& line1, const Str255& line2);
void RemoveBar();
void WriteBarAt(uint8_t colour, uint8_t back, uint8_t column, uint8_t row, const Str255& text);
void SetScreenCursor(uint8_t column, uint8_t row);
void SetCursorShape(char shape);
void HideCursor();
void RestoreCursorShape();
void SaveCursor();
void RestoreCursor();
Str255 PadRight(const Str255& s, uint8_t width, char fill);
Str255 CenterText(const Str255& s, uint8_t width, char fill);
Str255 IntStr(int32_t value, uint8_t width);
// The page's two rows (with "^" markers), for tests and redraws.
void BarPageLines(uint8_t page, Str255& line1, Str255& line2);
void ResetStatusBar();

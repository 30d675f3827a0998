// GlyphBox, the art viewer door: its configuration, the menu and viewing loop, and the
// program entry that starts the platform and the kit before the viewer runs.
#pragma once
#include <array>
#include <cstdint>

#include "base/str255.h"

// GLYPHBOX.CFG's lines 1..18 (held at index 0..17); lines the file lacks are empty.
constexpr int kViewerConfigLines = 18;
extern std::array<Str255, kViewerConfigLines> ViewerConfig;
extern bool QuitRequested;

// Slot k (1..8): its screen file (line 2k+1) and its caption (line 2k+2).
const Str255& EntryFile(int slot);
const Str255& EntryCaption(int slot);

// Reads ".\GLYPHBOX.CFG"; ends the program with exit code 104 when it cannot be opened.
void LoadViewerConfig();
// Shows one slot's screen file, the prompt, and waits for a key.
void ShowEntry(int slot);
// The 22 menu rows, with their @X colour codes, as DoorWriteLn writes them.
const std::array<Str255, 22>& MenuRows();
// DoorTitle's text before centring, and the farewell credit line.
extern const char* const kTitleText;
extern const char* const kFarewellCredit;
// The viewer's main program: configuration, DoorStart, title, start screen, menu loop,
// farewell; ends the program with exit code 0.
[[noreturn]] void ViewerMain();

// Program entry: command line, platform pieces, the clock, the kit's units, the viewer.
int GlyphBoxMain(int argc, char** argv);

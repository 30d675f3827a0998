// Strings on the kit's heap as the shell keeps them: a length byte followed by the text,
// allocated at exactly that size; nullptr stands for "nothing".
#pragma once
#include <cstdint>

#include "base/str255.h"

using HeapString = uint8_t*;

// A copy of `text` (cut at 255) on the heap; nullptr when the heap cannot supply it.
HeapString NewHeapString(const Str255& text);
// Frees a heap string made by NewHeapString and sets it to nullptr.
void FreeHeapString(HeapString& s);
// The text of a heap string (empty for nullptr).
Str255 HeapText(const uint8_t* s);

// Heap strings: a length byte and the text in one block from MemAlloc.
#include "kit/shell/heap_string.h"

#include <cstring>

#include "comm/port.h"

// Stores text behind a length byte in a block of exactly that size, so the byte also tells
// FreeHeapString how much to give back and must not change in between: "ABC" takes 4 bytes with
// s[0] = 3.
HeapString NewHeapString(const Str255& text) {
  const size_t n = text.size() > 255 ? 255 : text.size();
  void* block = nullptr;
  if (!MemAlloc(block, static_cast<uint32_t>(n + 1))) return nullptr;
  auto* s = static_cast<uint8_t*>(block);
  s[0] = static_cast<uint8_t>(n);
  std::memcpy(s + 1, text.data(), n);
  return s;
}

void FreeHeapString(HeapString& s) {
  if (s == nullptr) return;
  void* block = s;
  MemFree(block, static_cast<uint32_t>(s[0]) + 1);
  s = nullptr;
}

Str255 HeapText(const uint8_t* s) {
  if (s == nullptr) return {};
  return Str255(reinterpret_cast<const char*>(s + 1), s[0]);
}

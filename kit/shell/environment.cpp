// The environment copy: EnvLoad, EnvGet and EnvSet over heap strings.
#include "kit/shell/environment.h"

#include <cstring>

#include "comm/port.h"
#include "kit/shell/program_search.h"
#include "platform/dos/program.h"
#include "platform/machine/ascii.h"

// Keeps a heap copy of the process environment as an array of pointers to length-prefixed
// NAME=value strings. Until EnvSet has built that copy through EnvLoad, EnvGet searches the
// process environment; afterwards it reads the table alone. EnvTable and EnvCount have to change
// together, because the array is freed with a size worked out from the count.
HeapString* EnvTable = nullptr;
uint16_t EnvCount = 0;

namespace {

// Longest name the process environment is searched with.
constexpr size_t kProcessNameMax = 31;

// The table entry whose name is `name` (compared in upper case); -1 when none.
int FindEntry(const Str255& name) {
  for (uint16_t i = 0; i < EnvCount; ++i) {
    const uint8_t* e = EnvTable[i];
    if (e == nullptr) continue;
    const size_t n = e[0];
    const char* text = reinterpret_cast<const char*>(e + 1);
    // The length test keeps the '=' lookup inside the entry. For the name PATH, an entry
    // PATHEXT=... has 'E' at index 4 and is passed over.
    if (n <= name.size() || text[name.size()] != '=') continue;
    if (platform::SameIgnoringCase(std::string_view(text, name.size()), name)) return i;
  }
  return -1;
}

uint32_t TableBytes(uint16_t count) {
  return static_cast<uint32_t>(count) * sizeof(HeapString);
}

}  // namespace

Str255 EnvGet(const Str255& name) {
  if (EnvTable == nullptr) {
    Str255 key = platform::AsciiUpperString(name);
    if (key.size() > kProcessNameMax) key.resize(kProcessNameMax);
    key += '=';
    const int count = platform::dos::EnvCount();
    for (int i = 1; i <= count; ++i) {
      const std::string entry = platform::dos::EnvStr(i);
      if (entry.compare(0, key.size(), key) != 0) continue;
      Str255 value = entry.substr(key.size());
      Cut255(value);
      return value;
    }
    return {};
  }
  const int i = FindEntry(name);
  if (i < 0) return {};
  const Str255 entry = HeapText(EnvTable[i]);
  return entry.substr(entry.find('=') + 1);
}

void EnvLoad() {
  const int count = platform::dos::EnvCount();
  void* block = nullptr;
  // The count is tested before the cast, so a value too big for the 16-bit EnvCount cannot wrap
  // into a small table.
  if (count > 0xFFFF || !MemAlloc(block, TableBytes(static_cast<uint16_t>(count)))) return;
  EnvTable = static_cast<HeapString*>(block);
  EnvCount = static_cast<uint16_t>(count);
  for (int i = 0; i < count; ++i) EnvTable[i] = NewHeapString(platform::dos::EnvStr(i + 1));
}

void EnvSet(const Str255& entry) {
  if (EnvTable == nullptr) EnvLoad();
  if (EnvTable == nullptr) return;
  const size_t eq = entry.find('=');
  if (eq == Str255::npos) return;
  Str255 text = entry;
  Cut255(text);
  // Upper-cases the name only: "path=C:\Dos" becomes "PATH=C:\Dos". The second bound matters when
  // the '=' lies beyond the cut at 255.
  for (size_t k = 0; k <= eq && k < text.size(); ++k) text[k] = platform::AsciiUpper(text[k]);
  const bool hasValue = text.size() > eq + 1;
  const int found = FindEntry(text.substr(0, eq));
  if (found >= 0) {
    // Freeing sets the slot to nullptr, so a removal leaves a hole and EnvCount stays. Setting
    // that name again appends a new slot.
    FreeHeapString(EnvTable[found]);
    if (hasValue) EnvTable[found] = NewHeapString(text);
    return;
  }
  if (!hasValue || EnvCount == 0xFFFF) return;
  void* block = nullptr;
  // The larger array is obtained before the old one is freed, so a full heap leaves the table as
  // it was. Only pointers are copied; the strings pass to the new array.
  if (!MemAlloc(block, TableBytes(static_cast<uint16_t>(EnvCount + 1)))) return;
  auto* grown = static_cast<HeapString*>(block);
  if (EnvCount > 0) std::memcpy(grown, EnvTable, TableBytes(EnvCount));
  void* old = EnvTable;
  MemFree(old, TableBytes(EnvCount));
  EnvTable = grown;
  EnvTable[EnvCount] = NewHeapString(text);
  ++EnvCount;
}

// Strings go before the array that holds their pointers, and EnvCount is reset only after it has
// given the size to free.
void ShellUnitStart() {
  if (EnvTable != nullptr) {
    for (uint16_t i = 0; i < EnvCount; ++i) FreeHeapString(EnvTable[i]);
    void* block = EnvTable;
    MemFree(block, TableBytes(EnvCount));
  }
  EnvTable = nullptr;
  EnvCount = 0;
  ComspecPath.clear();
  ComspecArgs.clear();
}

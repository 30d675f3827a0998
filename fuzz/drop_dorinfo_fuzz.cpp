// Fuzzes the DORINFO4.DEF reader (see drop_fuzz.h).
#include "fuzz/drop_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzDropFile(DropFormat::DorInfo, "DORINFO4.DEF", data, size);
  return 0;
}

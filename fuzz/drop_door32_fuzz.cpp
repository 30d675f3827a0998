// Fuzzes the DOOR32.SYS reader (see drop_fuzz.h).
#include "fuzz/drop_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzDropFile(DropFormat::Door32, "DOOR32.SYS", data, size);
  return 0;
}

// Fuzzes the DOOR.SYS reader (see drop_fuzz.h).
#include "fuzz/drop_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzDropFile(DropFormat::DoorSys, "DOOR.SYS", data, size);
  return 0;
}

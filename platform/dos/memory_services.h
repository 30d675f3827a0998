// Start of the emulated PC's memory: conventional memory with the program's blocks, the
// expanded memory manager (ZEPHYR_EMS) and the extended memory driver (ZEPHYR_XMS),
// sized in KB; 0 means no such driver.
#pragma once
#include <cstdint>

namespace platform {

// Starts conventional memory with the program's blocks, an expanded memory manager of
// `emsKb` and an extended memory driver of `xmsKb` (sizes checked by the settings; 0 means
// no such driver).
void StartMemoryServices(uint32_t emsKb, uint32_t xmsKb);

}  // namespace platform

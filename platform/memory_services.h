// Start of the emulated PC's memory: conventional memory with the program's blocks, the
// expanded memory manager (ZEPHYR_EMS) and the extended memory driver (ZEPHYR_XMS),
// sized in KB; 0 means no such driver.
#pragma once
#include <cstdint>
#include <string>

namespace platform {

constexpr uint32_t kDefaultEmsKb = 4096;
constexpr uint32_t kDefaultXmsKb = 16384;

// A size setting: empty gives `fallback`; otherwise decimal KB from 0 to `max`. False
// (with a message naming the variable) for anything else.
bool ParseMemorySetting(const char* variable, const std::string& text, uint32_t fallback,
                        uint32_t max, uint32_t& kb, std::string* error);
// Reads ZEPHYR_EMS and ZEPHYR_XMS and starts the memory (StartMemoryServicesWith); false
// with a message when a setting is malformed (the program entry ends with 255 then).
bool StartMemoryServices(std::string* error = nullptr);
bool StartMemoryServicesWith(const std::string& ems, const std::string& xms,
                             std::string* error = nullptr);

}  // namespace platform

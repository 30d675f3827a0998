// The platform's settings, the ZEPHYR_* environment variables, read and checked in one
// place before anything starts: a value that cannot be used gives one line naming the
// setting and what it accepts, and the program ends with exit code 255.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bios/console.h"
#include "platform/host/line/line_config.h"

namespace platform {

// How the local console is shown (ZEPHYR_CONSOLE): Socket is headless with the console
// served on the Unix socket named by consoleArgument.
enum class ConsoleMode : uint8_t { Auto, Tty, None, Socket };

struct DriveSetting {
  char letter = 'C';
  std::string folder;  // as given (a relative folder counts from the working directory)
};

struct PlatformSettings {
  std::string clock;                  // ZEPHYR_CLOCK as given ("" = host time)
  bool fossil = true;                 // ZEPHYR_FOSSIL
  std::array<LineConfig, 9> lines{};  // ZEPHYR_COM1..8 at [1..8]
  ConsoleMode console = ConsoleMode::Auto;
  std::string consoleArgument;  // the part after "form:" for forms that take one
  VideoAdapter video = VideoAdapter::Vga;
  std::string screenDump;            // ZEPHYR_SCREEN_DUMP ("" = none)
  std::vector<DriveSetting> drives;  // ZEPHYR_DRIVES in the order given
  uint32_t emsKb = 4096;             // ZEPHYR_EMS: 0 = no expanded memory manager
  uint32_t xmsKb = 16384;            // ZEPHYR_XMS: 0 = no extended memory driver
  std::string log;                   // ZEPHYR_LOG ("" = no log, "-" = standard error)
};

// Looks a variable up ("" when unset).
using SettingLookup = std::function<std::string(const std::string& name)>;

// Reads every setting through `lookup` into `out`; false with one message per bad
// setting in `errors` (each naming the variable and what it accepts).
bool ReadPlatformSettings(const SettingLookup& lookup, PlatformSettings& out,
                          std::vector<std::string>& errors);
// The serial line settings alone (ZEPHYR_COM1..8, two ports at one address refused).
bool ReadSerialLineSettings(const SettingLookup& lookup, std::array<LineConfig, 9>& lines,
                            std::vector<std::string>& errors);

// ZEPHYR_LOG alone, so the log can be opened before the other settings are judged; false
// with its message in `errors`.
bool ReadLogSetting(const SettingLookup& lookup, std::string& log,
                    std::vector<std::string>& errors);

// Reads the environment into the program's settings (the defaults until it has run).
bool LoadPlatformSettings(std::vector<std::string>& errors);
const PlatformSettings& Settings();

// The environment as a lookup.
std::string EnvironmentLookup(const std::string& name);

}  // namespace platform

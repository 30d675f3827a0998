// GlyphBox's program entry: the emulated PC's host pieces, the kit's units, the viewer.
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/viewer.h"
#include "kit/core/door_start.h"
#include "platform/clock.h"
#include "platform/dos/dos_environment.h"
#include "platform/dos/program.h"
#include "platform/dos/signals.h"
#include "platform/fossil_service.h"
#include "platform/host/child_process.h"
#include "platform/host/terminal_bridge.h"
#include "platform/machine.h"
#include "platform/memory_services.h"
#include "platform/serial_ports.h"

namespace {

// Exit code for a platform setting that cannot be used (nothing has started yet).
constexpr int kExitBadSetting = 255;

// Installs the clock named by ZEPHYR_CLOCK; false (with a message) on a malformed value.
bool StartClock() {
  const std::string spec = platform::dos::GetEnv("ZEPHYR_CLOCK");
  try {
    platform::machine().SetClock(std::make_unique<platform::HostClock>(spec));
  } catch (const std::invalid_argument&) {
    std::fprintf(stderr,
                 "glyphbox: ZEPHYR_CLOCK=\"%s\" is not a valid clock setting "
                 "(expected [HH:MM[:SS]][xFACTOR], for example 23:58x10)\n",
                 spec.c_str());
    return false;
  }
  return true;
}

}  // namespace

int GlyphBoxMain(int argc, char** argv) {
  platform::dos::SetCommandLine(argc, argv);
  if (!StartClock()) return kExitBadSetting;
  std::string error;
  // The environment in DOS form before memory starts: the program's block holds it.
  platform::dos::MakeDosEnvironment();
  if (!platform::StartMemoryServices(&error)) {
    std::fprintf(stderr, "glyphbox: %s\n", error.c_str());
    return kExitBadSetting;
  }
  if (!platform::StartFossilService(&error)) {
    std::fprintf(stderr, "glyphbox: %s\n", error.c_str());
    return kExitBadSetting;
  }
  // Serial lines before the terminal: a stdio line moves the console to /dev/tty.
  if (!platform::StartSerialPorts()) return kExitBadSetting;
  platform::dos::InstallSignalHandlers();
  platform::StartTerminalBridge();
  platform::StartChildProcesses();
  KitUnitsStart();
  ViewerMain();
}

// The platform start every door's main runs (GlyphBox's too): settings, the log, clock,
// DOS environment and memory, FOSSIL, serial lines, console socket, signals, terminal,
// child processes, then the kit's units.
#include "kit/core/door_main.h"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "kit/core/door_start.h"
#include "platform/bios/clock.h"
#include "platform/dos/dos_environment.h"
#include "platform/dos/memory_services.h"
#include "platform/dos/program.h"
#include "platform/dos/signals.h"
#include "platform/fossil/fossil_service.h"
#include "platform/host/child_process.h"
#include "platform/host/console/console_server.h"
#include "platform/host/log_file.h"
#include "platform/host/serial_ports.h"
#include "platform/host/settings.h"
#include "platform/host/terminal/caller_terminal.h"
#include "platform/host/terminal/terminal_bridge.h"
#include "platform/machine/log.h"
#include "platform/machine/machine.h"
#include "platform/machine/program_name.h"

namespace {

// Exit code for a platform setting that cannot be used (nothing has started yet).
constexpr int kExitBadSetting = 255;

// One line per fault on standard error; the program then ends with kExitBadSetting.
int BadSettings(const std::vector<std::string>& errors) {
  for (const std::string& e : errors)
    std::fprintf(stderr, "%s: %s\n", platform::ProgramName().c_str(), e.c_str());
  return kExitBadSetting;
}

// The command line as given, for the log.
std::string CommandLineText() {
  std::string text = platform::ProgramName();
  for (int i = 1; i <= platform::dos::ParamCount(); ++i) text += " " + platform::dos::ParamStr(i);
  return text;
}

}  // namespace

int DoorPlatformStart(int argc, char** argv, const char* program) {
  platform::SetProgramName(program != nullptr ? program : "");
  platform::dos::SetCommandLine(argc, argv);
  std::vector<std::string> errors;
  if (!platform::LoadPlatformSettings(errors)) return BadSettings(errors);
  const platform::PlatformSettings& settings = platform::Settings();
  // A BBS's pseudo-terminal that is the caller's line gets nothing of the door's own.
  const std::string stderrLine = platform::KeepStderrOffCallersLine(settings);
  std::string error;
  if (!platform::StartLog(settings.log, error)) return BadSettings({error});
  // A console on this terminal would cover lines written to it: keep them until it is known.
  platform::HoldStderrLines(settings.console != platform::ConsoleMode::None &&
                            settings.console != platform::ConsoleMode::Socket && isatty(2));
  platform::Log("start: " + CommandLineText());
  if (!stderrLine.empty())
    platform::Log("standard error is the caller's line (" + stderrLine + "): not written to");

  platform::machine().SetClock(std::make_unique<platform::HostClock>(settings.clock));
  // The environment in DOS form before memory starts: the program's block holds it.
  platform::dos::MakeDosEnvironment();
  platform::StartMemoryServices(settings.emsKb, settings.xmsKb);
  platform::StartFossilServiceOn(settings.fossil);
  // The lines kept for standard error are written last, after the terminal is restored.
  platform::dos::AddShutdownStep(platform::WriteHeldStderrLines);
  // Serial lines before the terminal: a stdio line moves the console to /dev/tty.
  if (!platform::StartSerialPortsWith(settings.lines)) return kExitBadSetting;
  // The sysop's console socket, before a line may wait for its caller.
  if (!platform::StartConsoleServer(error))
    return BadSettings({"ZEPHYR_CONSOLE=" +
                        platform::LogQuote("socket:" + settings.consoleArgument) + ": " + error});
  platform::dos::InstallSignalHandlers();
  platform::StartTerminalBridge();
  platform::StartChildProcesses();
  platform::HoldStderrLines(!platform::ConsoleHeadless() && isatty(2));
  KitUnitsStart();
  return 0;
}

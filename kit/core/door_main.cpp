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

// The log gets the end of a start-up that stops before the door runs.
int EndEarly(int code) {
  platform::Log("end: exit code " + std::to_string(code));
  return code;
}

// One line per fault on standard error and in the log; the program then ends with
// kExitBadSetting.
int BadSettings(const std::vector<std::string>& errors) {
  for (const std::string& e : errors) {
    std::fprintf(stderr, "%s: %s\n", platform::ProgramName().c_str(), e.c_str());
    platform::Log(e);
  }
  return EndEarly(kExitBadSetting);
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
  // A usable ZEPHYR_LOG is opened first, so every refusal below reaches it too.
  std::vector<std::string> errors;
  std::string logTarget, logError;
  const bool logRead = platform::ReadLogSetting(platform::EnvironmentLookup, logTarget, errors);
  errors.clear();  // a bad ZEPHYR_LOG is reported with the other settings below
  // A log on standard error waits until it is known whether that is the caller's line
  // (its refusals are on standard error all the same).
  const bool logLater = logRead && logTarget == "-";
  const bool logOpen = !logRead || logLater || platform::StartLog(logTarget, logError);
  if (!logLater) platform::Log("start: " + CommandLineText());
  if (!platform::LoadPlatformSettings(errors) && logOpen) return BadSettings(errors);
  if (!logOpen) {
    if (errors.empty() || errors.back().rfind("ZEPHYR_LOG", 0) != 0) errors.push_back(logError);
    return BadSettings(errors);
  }
  std::string error;
  const platform::PlatformSettings& settings = platform::Settings();
  // A BBS's pseudo-terminal that is the caller's line gets nothing of the door's own.
  const std::string stderrLine = platform::KeepStderrOffCallersLine(settings);
  if (logLater) {
    if (!platform::StartLog(logTarget, error)) return BadSettings({error});
    platform::Log("start: " + CommandLineText());
  }
  if (!stderrLine.empty())
    platform::Log("standard error is the caller's line (" + stderrLine + "): not written to");
  // A console on this terminal would cover lines written to it: keep them until it is known.
  platform::HoldStderrLines(settings.console != platform::ConsoleMode::None &&
                            settings.console != platform::ConsoleMode::Socket && isatty(2));

  platform::machine().SetClock(std::make_unique<platform::HostClock>(settings.clock));
  // The environment in DOS form before memory starts: the program's block holds it.
  platform::dos::MakeDosEnvironment();
  platform::StartMemoryServices(settings.emsKb, settings.xmsKb);
  platform::StartFossilServiceOn(settings.fossil);
  // The lines kept for standard error are written last, after the terminal is restored.
  platform::dos::AddShutdownStep(platform::WriteHeldStderrLines);
  // Serial lines before the terminal: a stdio line moves the console to /dev/tty.
  if (!platform::StartSerialPortsWith(settings.lines)) return EndEarly(kExitBadSetting);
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

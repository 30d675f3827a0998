// DOS program services: command line, environment, and program end through the
// exit-handler chain with a pending run-time error.
#include "platform/dos/program.h"

#include <link.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include "platform/host/stderr_writer.h"
#include "platform/machine/log.h"

extern char** environ;

namespace platform::dos {

namespace {

std::vector<std::string> gArgs;

// Thrown by a Halt made inside an exit handler: the chain loop catches it, abandons
// that handler and goes on with the next one.
struct NestedHalt {};

bool gInChain = false;
volatile sig_atomic_t gCrashing = 0;
std::vector<void (*)()> gShutdownSteps;

// Seconds a crash end may take before the process gives up and exits at once.
constexpr unsigned kCrashWatchdogSecs = 30;

// Until the console takes standard output: standard error, never waiting for it.
void WriteStandardError(std::string_view text) {
  platform::WriteStderr(text);
}

// Start of the executable's image: its load bias plus its lowest loaded segment.
int FindLoadBase(dl_phdr_info* info, size_t, void* out) {
  uintptr_t lowest = UINTPTR_MAX;
  for (int i = 0; i < info->dlpi_phnum; ++i)
    if (info->dlpi_phdr[i].p_type == PT_LOAD && info->dlpi_phdr[i].p_vaddr < lowest)
      lowest = info->dlpi_phdr[i].p_vaddr;
  if (lowest == UINTPTR_MAX) lowest = 0;
  *static_cast<uintptr_t*>(out) = info->dlpi_addr + lowest;
  return 1;  // the first object is the program itself
}

// Computed while loading, so that signal handlers only read it.
const uintptr_t kLoadBaseAtStart = ProgramLoadBase();

// Runs the handlers until ExitProc is empty; each one is taken off before it runs.
void RunChain() {
  for (;;) {
    ExitProcType p = ExitProc;
    if (p == nullptr) break;
    ExitProc = nullptr;
    try {
      p();
    } catch (const NestedHalt&) {
      // Halt inside the handler: new ExitCode already set, go on with the chain.
    } catch (...) {
      // Any other exception leaving a handler ends it as a run-time error.
      const int number = RunErrorNumberFor(std::current_exception());
      if (number >= 0) SetRunError(number, reinterpret_cast<uintptr_t>(p));
    }
  }
}

void RunShutdownSteps() {
  while (!gShutdownSteps.empty()) {
    void (*step)() = gShutdownSteps.back();
    gShutdownSteps.pop_back();
    try {
      step();
    } catch (...) {
      // A failing step must not keep the others from restoring the host.
    }
  }
}

// After the chain: the run-time error line, then the platform's shutdown and exit.
[[noreturn]] void EndProgram(bool allowHook) {
  if (ErrorPending) {
    char line[80];
    const int n = std::snprintf(line, sizeof line, "Runtime error %d at %04X:%04X.\r\n", ErrorNumber,
                                static_cast<unsigned>(ErrorSegment), static_cast<unsigned>(ErrorOffset));
    if (n > 0) StdoutWriter(std::string_view(line, static_cast<size_t>(n)));
    ExitCode = ErrorNumber;
  }
  Log("end: exit code " + std::to_string(ExitCode & 0xFF));
  if (allowHook && haltHook != nullptr) haltHook(ExitCode);
  RunShutdownSteps();
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  _exit(ExitCode & 0xFF);
}

void CrashWatchdog(int) {
  if (EmergencyRestore != nullptr) EmergencyRestore();
  _exit(ErrorNumber & 0xFF);
}

}  // namespace

ExitProcType ExitProc = nullptr;
int ExitCode = 0;
int ErrorNumber = 0;
uint16_t ErrorSegment = 0, ErrorOffset = 0;
bool ErrorPending = false;
void (*haltHook)(int code) = nullptr;
void (*StdoutWriter)(std::string_view text) = WriteStandardError;
void (*EmergencyRestore)() = nullptr;

void SetCommandLine(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc && argv != nullptr && argv[i] != nullptr; ++i) args.emplace_back(argv[i]);
  SetCommandLine(std::move(args));
}

void SetCommandLine(std::vector<std::string> args) { gArgs = std::move(args); }

int ParamCount() { return gArgs.empty() ? 0 : static_cast<int>(gArgs.size()) - 1; }

std::string ParamStr(int index) {
  if (index < 0 || static_cast<size_t>(index) >= gArgs.size()) return "";
  return gArgs[static_cast<size_t>(index)];
}

int EnvCount() {
  int n = 0;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) ++n;
  return n;
}

std::string EnvStr(int index) {
  if (index < 1 || index > EnvCount()) return "";
  return environ[index - 1];
}

std::string GetEnv(std::string_view name) {
  if (name.empty() || name.find('=') != std::string_view::npos) return "";
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (entry.size() > name.size() && entry[name.size()] == '=' && entry.substr(0, name.size()) == name)
      return std::string(entry.substr(name.size() + 1));
  }
  return "";
}

bool ExitChainRunning() { return gInChain; }

uintptr_t ProgramLoadBase() {
  static const uintptr_t base = [] {
    uintptr_t b = 0;
    dl_iterate_phdr(FindLoadBase, &b);
    return b;
  }();
  return base;
}

void SetRunError(int number, uintptr_t hostAddress) {
  // The image offset L is shown as segment:offset with segment = bits 16..31 of L and
  // offset = bits 0..15, so the pair reads as L in hexadecimal.
  const uintptr_t base = kLoadBaseAtStart != 0 ? kLoadBaseAtStart : ProgramLoadBase();
  const uintptr_t linear = hostAddress >= base ? hostAddress - base : hostAddress;
  ErrorNumber = number & 0xFF;
  ErrorSegment = static_cast<uint16_t>((linear >> 16) & 0xFFFF);
  ErrorOffset = static_cast<uint16_t>(linear & 0xFFFF);
  ErrorPending = true;
  ExitCode = ErrorNumber;
}

int RunErrorNumberFor(std::exception_ptr error) {
  if (!error) return 255;
  try {
    std::rethrow_exception(error);
  } catch (const NestedHalt&) {
    return -1;
  } catch (const std::bad_alloc&) {
    return 203;
  } catch (const std::out_of_range&) {
    return 201;
  } catch (const std::length_error&) {
    return 201;
  } catch (const std::range_error&) {
    return 201;
  } catch (const std::invalid_argument&) {
    return 106;
  } catch (const std::overflow_error&) {
    return 205;
  } catch (const std::underflow_error&) {
    return 206;
  } catch (const std::domain_error&) {
    return 207;
  } catch (...) {
    return 255;
  }
}

void Halt(int code) {
  ExitCode = code;
  if (gInChain) throw NestedHalt{};
  gInChain = true;
  RunChain();
  gInChain = false;
  EndProgram(true);
}

__attribute__((noinline)) void RunError(int number) {
  RunErrorAt(number, reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
}

void RunErrorAt(int number, uintptr_t hostAddress) {
  SetRunError(number, hostAddress);
  Halt(ErrorNumber);
}

void CrashHalt() {
  if (gCrashing) {
    // A crash while ending after a crash: only the terminal is worth saving now.
    if (EmergencyRestore != nullptr) EmergencyRestore();
    _exit(ErrorNumber & 0xFF);
  }
  gCrashing = 1;
  // The chain might hang on a lock the crashed code held: give it a bounded time.
  struct sigaction sa {};
  sa.sa_handler = CrashWatchdog;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGALRM, &sa, nullptr);
  alarm(kCrashWatchdogSecs);
  gInChain = true;
  RunChain();
  gInChain = false;
  EndProgram(false);
}

void TerminateProgram(int code) {
  ExitCode = code;
  if (haltHook != nullptr) haltHook(code);
  RunShutdownSteps();
  std::fflush(nullptr);
  _exit(code & 0xFF);
}

void AddShutdownStep(void (*step)()) {
  if (step != nullptr) gShutdownSteps.push_back(step);
}

}  // namespace platform::dos

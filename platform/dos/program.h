// DOS program services: command line, environment, program end with an exit-handler
// chain and a pending run-time error.
#pragma once
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace platform::dos {

// Command line, counted from 1 (ParamStr(0) is the program name).
void SetCommandLine(int argc, char** argv);
void SetCommandLine(std::vector<std::string> args);  // args[0] = program name
int ParamCount();
std::string ParamStr(int index);

// Environment as NAME=value strings.
int EnvCount();
std::string EnvStr(int index);     // 1-based
std::string GetEnv(std::string_view name);  // "" when unset

// Exit handler chain: ExitProc is the current handler; a handler puts its predecessor
// back and the chain goes on (last installed first).
using ExitProcType = void (*)();
extern ExitProcType ExitProc;
extern int ExitCode;
// Pending run-time error: number 0 = none; address as segment:offset relative to the
// program's load address. Handlers may read and clear them.
extern int ErrorNumber;
extern uint16_t ErrorSegment, ErrorOffset;
extern bool ErrorPending;

// Ends the program: runs the exit-handler chain, then the platform's own shutdown
// (render final screen, restore terminal, flush lines) and exits with ExitCode.
// Called from inside an exit handler it changes the exit code and goes on with the chain.
[[noreturn]] void Halt(int code);
// Ends the program with a run-time error at the caller's code address.
[[noreturn]] void RunError(int number);
[[noreturn]] void RunErrorAt(int number, uintptr_t hostAddress);

// Ends the program at once without the exit-handler chain (the program's own code is
// not in memory to run it): the platform's shutdown steps, then exit with `code`.
// haltHook, when set, is called first (tests).
[[noreturn]] void TerminateProgram(int code);

// Platform shutdown steps registered by host bridges (terminal restore, line flush);
// run after the exit-handler chain, last registered first, and on crashes.
void AddShutdownStep(void (*step)());

// Writes a plain message to the console's standard output (the run-time error line).
// Defaults to the host's standard error; the terminal bridge points it at the console.
extern void (*StdoutWriter)(std::string_view text);

// Records a pending run-time error: number and the code address (a host address,
// stored relative to the program's load address). Async-signal-safe.
void SetRunError(int number, uintptr_t hostAddress);
// Run-time error number for a C++ exception: bad_alloc 203, out_of_range, length_error
// and range_error 201, invalid_argument 106, overflow_error 205, underflow_error 206,
// domain_error 207, anything else 255. -1 for the chain's own "Halt inside a handler".
int RunErrorNumberFor(std::exception_ptr error);
// The program's load address (start of the executable's image in memory).
uintptr_t ProgramLoadBase();

// Ends the program from a context that cannot return to the main line (a fatal signal
// or std::terminate): runs the rest of the exit-handler chain, reports the pending
// run-time error and exits; haltHook is not used. A second crash while it runs calls
// EmergencyRestore and exits with ErrorNumber at once.
[[noreturn]] void CrashHalt();
// Last-resort restore of the host terminal (set by the terminal bridge); must be
// async-signal-safe. May be null.
extern void (*EmergencyRestore)();
// True while the exit-handler chain is running.
bool ExitChainRunning();

// Test hook: when set, Halt calls it (after running the chain) instead of exiting the
// process; it must not return (tests throw from it): if it does, the program ends.
extern void (*haltHook)(int code);

}  // namespace platform::dos

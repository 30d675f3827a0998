// DOS program services: command line, environment, program end with an exit-handler
// chain and a pending run-time error.
#pragma once
#include <cstdint>
#include <string>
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

// Platform shutdown steps registered by host bridges (terminal restore, line flush);
// run after the exit-handler chain, last registered first, and on crashes.
void AddShutdownStep(void (*step)());

// Test hook: when set, Halt calls it (after running the chain) instead of exiting the
// process; it must not return (tests throw from it).
extern void (*haltHook)(int code);

}  // namespace platform::dos

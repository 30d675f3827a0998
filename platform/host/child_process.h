// The host side of DOS exec: a child program as a host process. The console is handed
// over for its run (terminal back to normal modes, the child the terminal's foreground
// process group, so Ctrl-C and Ctrl-Z reach the child only) and taken back with a full
// redraw afterwards. While the child runs, the door's host lines keep moving (the chips
// and the resident serial service see the caller's bytes; a lost line shows afterwards)
// but no interrupt and no signal of the door is delivered.
#pragma once
#include <cstdint>

#include "platform/dos/exec.h"

namespace platform {

// Installs RunHostChild as the exec service's runner.
void StartChildProcesses();
// Starts the child, waits for its end and gives its result: a normal end is its exit
// code; SIGINT is a Ctrl-C end (type 1), any other signal type 2 with the signal number.
// A child that stops (Ctrl-Z) is continued. Errors: 2 not found, 5 not executable,
// 8 no memory, 10 the arguments or environment too large, 11 not a program.
int RunHostChild(const dos::ChildCommand& command, uint16_t& result);

}  // namespace platform

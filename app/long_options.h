// The door's long options (--help, --version, --check): Linux conventions beside the DOS
// switches, which they never are. `-h` alone asks for the help too.
#pragma once

// Acts on a long option of the command line: true (with the exit code) when there was one,
// false when the door is to start with its DOS switches.
bool RunLongOption(int& exitCode);

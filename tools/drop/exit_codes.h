// zephyr-drop's exit codes (docs/exit-codes.md).
#pragma once

constexpr int kExitUsage = 1;        // a command line it cannot use
constexpr int kExitBadValue = 2;     // a FIELD=VALUE that does not fit its field
constexpr int kExitIo = 3;           // a file that cannot be read or written
constexpr int kExitBadDrop = 4;      // a drop file whose content cannot be used
constexpr int kExitNoProgram = 127;  // run: the door program could not be started
// Returned by import and run for their own bad command line: the usage text, then
// kExitUsage. (The door's own exit codes, 1 among them, pass back unchanged.)
constexpr int kShowUsage = -1;

// The start of a door's main: the platform's settings checked, the emulated PC's host
// pieces started, then the kit's units in their fixed order. A door's main is
//
//   int main(int argc, char** argv) {
//     if (const int code = DoorPlatformStart(argc, argv, "mydoor")) return code;
//     MyDoor();                 // reads its own configuration, calls DoorStart, ...
//     platform::dos::Halt(0);   // every end goes through the exit chain
//   }
#pragma once

// Returns 0 when the door may go on; otherwise the exit code main returns at once
// (a ZEPHYR_* setting that cannot be used, a line or the console socket that cannot be
// set up: 255, with a line on standard error naming it). `program` names the door in its
// messages and log lines.
int DoorPlatformStart(int argc, char** argv, const char* program);

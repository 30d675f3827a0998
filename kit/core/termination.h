// Every end of the program: the kit's exit handler, hang-up and fatal ends, the
// run-time error report and the exit codes.
#pragma once
#include <cstdint>

#include "base/str255.h"

void DoorExitHandler();
[[noreturn]] void HangUpExit();
[[noreturn]] void FatalError(uint8_t code, const Str255& message);
void ErrorInfoLine(uint8_t number);
void CloseDoorPort();
// Writes a line to the console's standard output (local screen only, not the caller).
void ConsoleWriteLn(const Str255& text);
void ConsoleWrite(const Str255& text);
// "No carrier..., Exiting with error level 99." and exit 99.
[[noreturn]] void CarrierLostExit();
// Text of a run-time error number and its category.
const char* RunErrorText(uint8_t number);
const char* RunErrorCategory(uint8_t number);

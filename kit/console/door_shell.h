// The sysop's DOS shell: the port put aside around a child run with the door swapped
// out, and the Alt-J hot key's action.
#pragma once
#include <cstdint>

#include "base/str255.h"
#include "comm/port.h"

// The port's state saved before a shell and given back after it.
extern UartState PortSaveArea;

// Unless local: the output queued for the caller drained (a second at most), the port's
// state saved and its interrupt vector given back.
void SuspendPort();
// Unless local: the port's state put back and its interrupt handling active again.
void ResumePort();
// Runs Command through the command processor (the command processor itself when empty)
// with the door swapped out; the SwapExec result.
uint16_t DoorShell(const Str255& command);
// Alt-J: tells the caller, sets the shell's prompt, runs the shell, discards what came
// meanwhile and welcomes the caller back.
void DosShellHotKey();
// Why a DoorShell whose program never ran failed, from SwapExec's result, in one line.
Str255 ShellFailureText(uint16_t result);

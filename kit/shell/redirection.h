// Redirections at the end of a shell command line ("<", ">", ">>", ">&", ">&>") and the
// opening of one standard handle's redirection for a child.
#pragma once
#include <cstdint>

#include "base/str255.h"
#include "kit/shell/heap_string.h"

// Parses the redirections from position `start` (1-based, at the first "<" or ">") to the
// end: the file names go to InName, OutName and ErrName (a leading ">" marks append) and
// CmdLine keeps its first start - 1 characters. False for an empty name or a handle named
// twice; names already stored stay with their owner.
bool ParseRedirection(Str255& cmdLine, size_t start, HeapString& inName, HeapString& outName,
                      HeapString& errName);

// Opens `name` for standard handle `handle` (0 input, 1 output, 2 error), keeps a
// duplicate of the handle in `kept` and puts the file on the handle. Returns 0 or the DOS
// error code (what was opened is closed again then).
int OpenRedirection(const Str255& name, uint16_t handle, uint16_t& kept);

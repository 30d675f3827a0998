// The program search of the DOS shell: a program name through the current directory and
// PATH, the command processor from COMSPEC, and the directory for a swap file.
#pragma once
#include "base/str255.h"

// Full path of the command processor (empty until found, and when none was found) and the
// arguments that followed it in COMSPEC, with one trailing space when not empty.
extern Str255 ComspecPath;
extern Str255 ComspecArgs;

// FindProgram results.
constexpr int ProgramFound = 1;
constexpr int ProgramBatch = 2;
constexpr int ProgramComspec = 3;
constexpr int ProgramNotFound = 0;
constexpr int ProgramNoComspec = -7;

// Characters that end a program path inside COMSPEC and a file name in a redirection.
bool IsDelimiterChar(char c);

// Replaces Path by the full path of what was found: 1 a program, 2 a batch file, 3 no
// name and a command processor is known, 0 not found; negative as ResolvePath, -3 also for
// wildcards or no name, -7 no name and no command processor.
int FindProgram(Str255& path);
// Sets ComspecPath and ComspecArgs while ComspecPath is empty (COMSPEC, else COMMAND.COM
// along the program search).
void FindCommandProcessor();
// TMP, TEMP, the current directory, the root: the first that is a directory and not
// read-only, as a full path ending in a backslash.
bool FindSwapDir(Str255& dir);

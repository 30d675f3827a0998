// The path parser of the DOS shell: splits a file name into drive, directory, name and
// extension and resolves the directory against the disk under a critical-error guard.
#pragma once
#include <cstdint>

#include "base/str255.h"

// ResolvePath flags (a non-negative result).
constexpr int PathWildcard = 0x0001;
constexpr int PathHasExt = 0x0002;
constexpr int PathHasName = 0x0004;
constexpr int PathHasDir = 0x0008;
constexpr int PathHasDrive = 0x0010;
constexpr int PathIsFile = 0x0020;
constexpr int PathIsDirectory = 0x1000;
constexpr int PathAttrMask = 0x7F00;  // bits 8-14: DOS attribute bits 0-6
constexpr int PathReadOnly = 0x0100;
// ResolvePath errors.
constexpr int PathNoDrive = -1;
constexpr int PathNoDirectory = -2;
constexpr int PathBadDots = -3;
constexpr int PathBadDrive = -4;
constexpr int PathDirTooLong = -5;
constexpr int PathCriticalError = -6;
// Longest directory part as written.
constexpr size_t PathDirMax = 66;

// Path parts of the last ResolvePath.
extern Str255 PathDrive;  // letter and colon
extern Str255 PathDir;    // with leading and trailing backslash
extern Str255 PathName;   // at most 8 characters
extern Str255 PathExt;    // empty, or "." and at most 3 characters

// Parses and resolves Path, fills the path parts and replaces Path by the full path
// (empty on error). Never shows a critical-error prompt; never ends the program.
int ResolvePath(Str255& path, bool keepName);
// The DOS get-attributes call succeeds for Path and the directory bit is clear.
bool IsPlainFile(const Str255& path);
// Path + ".COM", ".EXE", ".BAT" in this order: the first plain file replaces Path and
// gives 1 (COM, EXE) or 2 (BAT); 0 leaves Path as it was.
int FindWithExtension(Str255& path);

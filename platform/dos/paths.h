// DOS path names mapped to host paths: drive letters, both separators, any case.
#pragma once
#include <string>
#include <string_view>

namespace platform::dos {

// Host directory that a drive letter stands for, from ZEPHYR_DRIVES ("C=/,D=/srv");
// drive C is "/" unless configured. Empty when the drive is not mapped.
std::string DriveRoot(char letter);
// Gives a drive letter that ZEPHYR_DRIVES leaves unmapped a host folder of the platform's
// own choosing as its root (an empty folder takes it back); see folder_alias.h.
void SetAliasDrive(char letter, std::string_view hostFolder);

// The current drive: the mapped drive whose root holds the host working directory
// most closely (the longest root that is a prefix of it); C when none does.
char CurrentDrive();

// Maps a DOS or host path to a host path. "X:" names a drive; a leading "\" means the
// current drive's root; a leading "/" is a host path; anything else is relative to the
// host working directory ("X:name" to the working directory when X is the current
// drive, else to X's root). "\" and "/" both separate components; "." is dropped, ".."
// goes up but never above a drive's root. Each component is matched case-insensitively
// against the entries that exist (an exact-case match wins); a missing component is kept
// as written. Returns false when the drive is not mapped or the name holds a NUL.
bool MapDosPath(std::string_view dosPath, std::string& hostPath);

// The current directory of a drive other than the current one, as components below its
// root separated by "/" ("" = the root, the start); MapDosPath resolves "X:name" there.
std::string DriveDirectory(char letter);
void SetDriveDirectory(char letter, std::string_view componentsBelowRoot);

// MapDosPath for looking a name up (attributes, search, exec): a last component NAME.EXE
// that does not exist stands for an executable host file NAME without an extension.
bool MapDosPathForLookup(std::string_view dosPath, std::string& hostPath);

// The host working directory ("/" when it cannot be read).
std::string WorkingDirectory();

// Whether the host path `host` lies at or below the folder `root` (everything lies below
// "/"); when it does, `rest` holds its components below `root`, "/"-separated.
bool PathBelow(const std::string& root, const std::string& host, std::string& rest);

// An absolute host path as a DOS path on the drive whose root holds it most closely
// ("/usr/bin" -> "C:\\usr\\bin"); false for a relative path, one outside every drive, or
// one with a name holding a backslash, which DOS would read as two names.
bool HostToDosPath(std::string_view hostPath, std::string& dosPath);

}  // namespace platform::dos

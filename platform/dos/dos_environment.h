// The program's environment as DOS has it, made from the host's at start, and the way
// back for a host child: PATH is a ";" list of drive paths (the command drive's root last),
// TMP and TEMP are drive paths, COMSPEC names the platform's command processor unless the
// host set one; everything else is as the host has it.
#pragma once
#include <string>
#include <string_view>

namespace platform::dos {

// Rewrites the process environment's PATH, TMP, TEMP and COMSPEC in DOS form; a door
// folder, TMP, TEMP, a HARBOR longer than the kit's 79 characters and the folder of a
// host-form COMSPEC whose DOS form would not fit get a drive letter of their own.
void MakeDosEnvironment();
// A host PATH value ("/usr/bin:/bin") as a DOS one ("C:\usr\bin;C:\bin"); elements on no
// drive, and those whose names hold ";", are left out.
std::string DosPathList(std::string_view hostList);
// A DOS PATH value as a host one; elements on no mapped drive, and those whose host names
// hold ":", are left out.
std::string HostPathList(std::string_view dosList);
// One NAME=value entry of a child's DOS environment as the host child gets it: an entry
// the door did not change since MakeDosEnvironment as the host had it, whole (however
// long); otherwise PATH, TMP and TEMP back in host form.
std::string HostEnvironmentEntry(std::string_view entry);
// Drops what MakeDosEnvironment kept of the host's entries (tests).
void ForgetStartEnvironment();

}  // namespace platform::dos

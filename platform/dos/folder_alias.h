// Short DOS names for host folders whose DOS form the kit cannot hold: the kit keeps
// DOS-sized names (79 characters for the BBS folder, 66 for a directory part with its
// backslashes, 8.3 names), so a deep folder, or one with names such as `tmp.ZsnWlw0J8M`,
// gets a drive letter of its own, rooted at it. Each such letter is logged.
#pragma once
#include <string>
#include <string_view>

namespace platform::dos {

// The longest directory part (from the first backslash to the last) the kit keeps.
constexpr size_t kDosDirectoryMax = 66;
// The longest BBS folder (HARBOR, with its closing backslash) the kit keeps.
constexpr size_t kBbsFolderMax = 79;

// Whether a DOS folder name ("C:\BBS\NODE1", a trailing backslash or not) fits: a drive,
// a directory part of at most 66 characters, every name 8.3 of characters DOS takes.
bool FitsDosLimits(std::string_view dosFolder);
// The DOS name the kit is given for the host folder `hostFolder` (which must exist):
// its drive path when that fits, else a drive letter of its own ("Y:\"), the first free
// one from Y down to D that ZEPHYR_DRIVES leaves unmapped, logged with `what` (the
// setting it is for). The same folder keeps its letter. Empty when no letter is free.
std::string ShortDosFolder(const std::string& hostFolder, std::string_view what);
// Drops every letter given so far (tests).
void ResetFolderAliases();

}  // namespace platform::dos

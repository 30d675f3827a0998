// FindProgram, FindCommandProcessor and FindSwapDir on top of ResolvePath.
#include "kit/shell/program_search.h"

#include "kit/shell/environment.h"
#include "kit/shell/path_resolution.h"
#include "platform/machine/ascii.h"

// Finds the program to run, the command processor and a directory for swapping, using ResolvePath
// for the disk work and EnvGet for the variables. FindProgram given an empty path only reports
// whether ComspecPath is known, so FindCommandProcessor has to run before that answer means
// anything.
Str255 ComspecPath;
Str255 ComspecArgs;

namespace {

constexpr size_t kComspecArgsMax = 128;
constexpr size_t kEnvDirMax = 81;

// What a resolved path with flags F is: a program or batch file found, or not found; a
// path without an extension is tried with each.
int Found(int flags, Str255& path) {
  // "FOO." counts as having an extension, so it is looked up as it stands and gets none added.
  if ((flags & PathHasExt) == 0) return FindWithExtension(path);
  const int kind = platform::SameIgnoringCase(PathExt, ".BAT") ? ProgramBatch : ProgramFound;
  return (flags & PathIsFile) != 0 ? kind : ProgramNotFound;
}

}  // namespace

bool IsDelimiterChar(char c) {
  switch (c) {
    case ';':
    case ',':
    case '=':
    case '+':
    case '/':
    case '"':
    case '[':
    case ']':
    case '|':
    case '<':
    case '>':
    case ' ':
    case '\t':
      return true;
    default:
      return false;
  }
}

int FindProgram(Str255& path) {
  if (path.empty()) return ComspecPath.empty() ? ProgramNoComspec : ProgramComspec;
  int flags = ResolvePath(path, true);
  if (flags < 0) return flags;
  if ((flags & PathWildcard) != 0 || (flags & PathHasName) == 0) return PathBadDots;
  int found = Found(flags, path);
  // PATH is used only for a bare name. The first ResolvePath has already tried the current
  // directory.
  if (found == 0 && (flags & (PathHasDir | PathHasDrive)) == 0) {
    // Copied because each ResolvePath in the loop overwrites PathName and PathExt.
    const Str255 name = PathName + PathExt;
    const Str255 list = EnvGet("PATH");
    size_t at = 0;
    while (found == 0 && at <= list.size()) {
      size_t end = list.find(';', at);
      if (end == Str255::npos) end = list.size();
      Str255 element = list.substr(at, end - at);
      at = end + 1;
      if (element.empty()) continue;
      if (element.back() != '\\' && element.back() != '/') element += '\\';
      path = element + name;
      Cut255(path);
      flags = ResolvePath(path, true);
      // An unusable PATH element counts as not found, so the search goes on to the next one.
      found = flags < 0 ? 0 : Found(flags, path);
    }
  }
  return found;
}

void FindCommandProcessor() {
  if (!ComspecPath.empty()) return;
  ComspecPath = EnvGet("COMSPEC");
  ComspecArgs.clear();
  int found = 0;
  if (!ComspecPath.empty()) {
    ComspecPath = Str255(platform::TrimLeadingBlanks(ComspecPath));
    for (size_t i = 0; i < ComspecPath.size(); ++i) {
      if (!IsDelimiterChar(ComspecPath[i])) continue;
      // "C:\COMMAND.COM /E:512" splits at the blank into the path and "/E:512 ". A '/' also ends
      // the path.
      ComspecArgs = ComspecPath.substr(i, kComspecArgsMax);
      ComspecPath.resize(i);
      ComspecArgs = Str255(platform::TrimLeadingBlanks(ComspecArgs));
      if (!ComspecArgs.empty()) ComspecArgs += ' ';
      break;
    }
    found = FindProgram(ComspecPath);
  }
  if (found <= 0) {
    ComspecPath = "COMMAND.COM";
    ComspecArgs.clear();
    found = FindProgram(ComspecPath);
    // Left empty, so a later call searches again.
    if (found <= 0) ComspecPath.clear();
  }
}

bool FindSwapDir(Str255& dir) {
  Str255 candidates[4] = {EnvGet("TMP"), EnvGet("TEMP"), ".\\", "\\"};
  for (int i = 0; i < 2; ++i)
    if (candidates[i].size() > kEnvDirMax) candidates[i].resize(kEnvDirMax);
  for (Str255& candidate : candidates) {
    if (candidate.empty()) continue;
    dir = candidate;
    // Without keepName a directory's own name joins the path, which then ends in a backslash. When
    // no candidate fits, dir holds what the last attempt left.
    const int flags = ResolvePath(dir, false);
    if (flags > 0 && (flags & PathIsDirectory) != 0 && (flags & PathReadOnly) == 0) return true;
  }
  return false;
}

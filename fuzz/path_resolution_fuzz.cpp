// Fuzzes ResolvePath on a scratch tree made by the target: drive C and D are folders of
// it and drive A one without its disk, so every lookup stays inside the tree (".." stops
// at a drive's root, "/" after a drive letter is that drive's). Each call leaves the
// working directory, drive D's directory, the critical-error vector and the transfer area
// as they were; a result is an error with an empty path, or flags with parts of their
// sizes and a canonical directory, whose full path resolves again to itself.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/check.h"
#include "fuzz/scratch_dir.h"
#include "kit/shell/path_resolution.h"
#include "platform/dos/critical_error.h"
#include "platform/dos/directories.h"
#include "platform/dos/paths.h"
#include "platform/machine/interrupts.h"

namespace {

std::string root;  // the scratch folder

void Touch(const std::string& rel, mode_t mode = 0600) {
  FILE* f = std::fopen((root + "/" + rel).c_str(), "w");
  fuzzing::Check(f != nullptr);
  std::fclose(f);
  fuzzing::Check(chmod((root + "/" + rel).c_str(), mode) == 0);
}

void EnterScratchDir() {
  if (!root.empty()) return;
  root = fuzzing::EnterScratchDir("path-fuzz");
  for (const char* dir :
       {"/c", "/c/A", "/c/A/B", "/c/BIN", "/c/lower", "/c/Sub.DIR", "/d", "/d/TOOLS"})
    fuzzing::Check(mkdir((root + dir).c_str(), 0700) == 0);
  Touch("c/X.EXE");
  Touch("c/LONGFILENAME.TEXT");
  Touch("c/A/B/keep.txt");
  Touch("c/BIN/EDIT.COM");
  Touch("c/BIN/RUN.BAT", 0400);  // read-only
  Touch("c/BIN/tool", 0700);     // a host program: seen as TOOL.EXE
  Touch("c/lower/file.txt");
  Touch("d/TOOLS/zip.exe");
  fuzzing::Check(chdir((root + "/c/A/B").c_str()) == 0);
  // Drive A is mapped to a folder that is not there: a drive without its disk.
  setenv("ZEPHYR_DRIVES", ("C=" + root + "/c,D=" + root + "/d,A=" + root + "/nodisk").c_str(), 1);
  platform::dos::SetDriveDirectory('D', "TOOLS");
}

std::string WorkingDirectory() {
  char buf[4096];
  fuzzing::Check(getcwd(buf, sizeof buf) != nullptr);
  return buf;
}

// "\" + components + "\": no "." or ".." component, no "/" and no empty component.
bool Canonical(const Str255& dir) {
  if (dir.size() < 1 || dir.front() != '\\' || dir.back() != '\\') return false;
  if (dir.find('/') != std::string::npos) return false;
  if (dir == "\\") return true;
  size_t at = 1;
  while (at < dir.size()) {
    const size_t end = dir.find('\\', at);
    const std::string part = dir.substr(at, end - at);
    if (part.empty() || part == "." || part == "..") return false;
    at = end + 1;
  }
  return true;
}

constexpr int kKnownFlags = PathWildcard | PathHasExt | PathHasName | PathHasDir | PathHasDrive |
                            PathIsFile | PathIsDirectory | PathAttrMask;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  EnterScratchDir();
  const bool keepName = (data[0] & 1) != 0;
  Str255 path(reinterpret_cast<const char*>(data + 1), size - 1);
  Cut255(path);

  const std::string cwd = WorkingDirectory();
  const std::string dDir = platform::dos::DriveDirectory('D');
  const uint32_t handler = platform::GetIntVec(platform::dos::kCriticalErrorVector);
  const uint32_t dta = platform::dos::GetDta();

  const int flags = ResolvePath(path, keepName);

  fuzzing::Check(WorkingDirectory() == cwd);
  fuzzing::Check(platform::dos::DriveDirectory('D') == dDir);
  fuzzing::Check(platform::GetIntVec(platform::dos::kCriticalErrorVector) == handler);
  fuzzing::Check(platform::dos::GetDta() == dta);
  fuzzing::Check(path.size() <= 255);
  if (flags < 0) {
    fuzzing::Check(flags >= PathCriticalError && path.empty());
    return 0;
  }
  fuzzing::Check((flags & ~kKnownFlags) == 0);
  fuzzing::Check(PathDrive.size() == 2 && PathDrive[1] == ':');
  fuzzing::Check(Canonical(PathDir));
  fuzzing::Check(PathName.size() <= 8);
  fuzzing::Check(PathExt.empty() || (PathExt[0] == '.' && PathExt.size() <= 4));
  Str255 full = PathDrive + PathDir + PathName + PathExt;
  Cut255(full);
  fuzzing::Check(path == full);
  if ((flags & PathIsFile) != 0) fuzzing::Check((flags & PathWildcard) == 0 && IsPlainFile(path));
  if (PathName.empty() && PathExt.empty() && (flags & PathWildcard) == 0)
    fuzzing::Check((flags & PathIsDirectory) != 0);

  // The full path resolves to itself, and finds the same thing.
  if ((flags & PathWildcard) == 0 && PathDir.size() <= PathDirMax && full.size() < 255) {
    const int what = flags & (PathIsFile | PathAttrMask);
    Str255 again = path;
    const int flags2 = ResolvePath(again, keepName);
    fuzzing::Check(flags2 >= 0 && again == path);
    fuzzing::Check((flags2 & (PathIsFile | PathAttrMask)) == what);
  }
  return 0;
}

// ResolvePath: parse, resolve the directory by changing to it and reading it back, and
// look the name up with a search into a private transfer area.
#include "kit/shell/path_resolution.h"

#include "comm/port.h"
#include "platform/dos/critical_error.h"
#include "platform/dos/directories.h"
#include "platform/dos/files.h"
#include "platform/machine/ascii.h"
#include "platform/machine/interrupts.h"
#include "platform/memory/real_memory.h"

// Turns a written path into a full one and reports what it names as flag bits, or as a negative
// error. Resolve splits the text into the four globals, lets DOS normalise the directory by
// changing to it and reading it back, then looks the name up on disk. ResolvePath runs it under a
// guard that silences critical errors and turns them into a result. The globals hold the parts
// until the next ResolvePath overwrites them, so callers that need them longer must copy them.
Str255 PathDrive;
Str255 PathDir;
Str255 PathName;
Str255 PathExt;

namespace {

constexpr size_t kExtensionTryMax = 81;
constexpr uint8_t kSearchAttributes = 0x16;  // hidden, system and directory entries too

// Set by the handler and cleared by each new guard. An ignored critical error can let the DOS call
// report success, so Resolve tests this beside the return codes.
bool criticalErrorSeen = false;

// The guard's handler: note the error and tell DOS to ignore it.
void NoteCriticalError(platform::Regs& r) {
  criticalErrorSeen = true;
  r.set_al(platform::dos::kCriticalIgnore);
}

// Replaces the critical-error handler for the lifetime of a lookup.
class CriticalErrorGuard {
 public:
  CriticalErrorGuard() : saved_(platform::GetIntVec(platform::dos::kCriticalErrorVector)) {
    criticalErrorSeen = false;
    platform::SetIntVec(platform::dos::kCriticalErrorVector,
                        platform::RegisterSoftInt(NoteCriticalError));
  }
  ~CriticalErrorGuard() { platform::SetIntVec(platform::dos::kCriticalErrorVector, saved_); }
  // A copied guard would put the saved vector back a second time, possibly while another handler
  // should be active.
  CriticalErrorGuard(const CriticalErrorGuard&) = delete;
  CriticalErrorGuard& operator=(const CriticalErrorGuard&) = delete;

 private:
  uint32_t saved_;
};

// A far pointer to a heap block.
uint32_t FarOf(const void* block) {
  return platform::FarOfLinear(platform::realMemory().LinearOf(block));
}

bool IsWild(char c) {
  return c == '?' || c == '*';
}

// "\" + dir + "\", or "\" for the root.
Str255 Framed(const std::string& dir) {
  return dir.empty() ? Str255("\\") : "\\" + dir + "\\";
}

int AttrBits(uint8_t attr) {
  // Moves DOS attribute bits 0-6 to flag bits 8-14: read-only 0x01 becomes PathReadOnly 0x0100,
  // and directory 0x10 becomes 0x1000, the same bit as PathIsDirectory.
  return (attr & 0x7F) << 8;
}

// Does the work of ResolvePath. The parts are cleared first so that an early error leaves nothing
// from the previous path, and the argument is rewritten only at the end.
int Resolve(Str255& path, bool keepName) {
  PathDir.clear();
  PathName.clear();
  PathExt.clear();
  PathDrive.clear();
  int flags = 0;
  size_t i = 0;
  while (i < path.size() && platform::IsBlank(path[i])) ++i;

  uint8_t driveNumber = 0;
  char letter = 0;
  if (i + 1 < path.size() && path[i + 1] == ':') {
    const char u = platform::AsciiUpper(path[i]);
    // Accepts 'A' (65) through '`' (96) after upper-casing. The low five bits then give the drive
    // number, so 'C' (67) gives 3.
    if (static_cast<unsigned char>(u) < 65 || static_cast<unsigned char>(u) > 96)
      return PathBadDrive;
    driveNumber = static_cast<uint8_t>(u & 0x1F);
    // "`" gives drive number 0, which DOS reads as the current drive: the path would name
    // a drive no later call can use, so it is no drive at all.
    if (driveNumber == 0) return PathNoDrive;
    letter = u;
    flags |= PathHasDrive;
    i += 2;
  } else {
    // CurrentDriveNumber counts from 0 for A, while the directory calls here take 1 for A.
    driveNumber = static_cast<uint8_t>(platform::dos::CurrentDriveNumber() + 1);
    letter = static_cast<char>('A' + driveNumber - 1);
  }
  PathDrive = Str255(1, letter) + ":";

  std::string current;
  if (platform::dos::GetCurrentDirectory(driveNumber, current) != 0 || criticalErrorSeen)
    return PathNoDrive;
  // Remembered before any change of directory, so that the drive can be set back to it.
  const Str255 returnTo = PathDrive + "\\" + current;
  PathDir = Framed(current);

  std::string rest = path.substr(i);
  if (!rest.empty()) {
    const size_t lastSep = rest.find_last_of("\\/");
    if (lastSep != std::string::npos) {
      if (lastSep + 1 > PathDirMax) return PathDirTooLong;
      // Still as written and possibly relative: "SUB\" on drive C is tried as "C:SUB", which DOS
      // takes from that drive's current directory.
      PathDir = rest.substr(0, lastSep + 1);
      flags |= PathHasDir;
      rest = rest.substr(lastSep + 1);
    }
    // A last piece made only of dots names a directory. Each dot after the first goes up one
    // level, so "..." appends "..\..\"; "..X" is refused with PathBadDots.
    if (!rest.empty() && rest[0] == '.' && (rest.size() == 1 || rest[1] == '.')) {
      flags |= PathHasDir;
      size_t dots = 0;
      while (dots < rest.size() && rest[dots] == '.') ++dots;
      if (dots < rest.size()) return PathBadDots;
      if (dots == 1) {
        PathDir += ".\\";
      } else {
        for (size_t k = 1; k < dots; ++k) PathDir += "..\\";
      }
      if (PathDir.size() > PathDirMax) return PathDirTooLong;
      rest.clear();
    }
    size_t k = 0;
    // The name ends at the first dot and keeps 8 characters, the extension 3: "LONGFILENAME.TEXT"
    // gives "LONGFILE" and ".TEX". Wildcards beyond the eighth name character still set the flag.
    while (k < rest.size() && rest[k] != '.') {
      if (PathName.size() < 8) PathName += rest[k];
      if (IsWild(rest[k])) flags |= PathWildcard;
      ++k;
    }
    if (!PathName.empty()) flags |= PathHasName;
    if (k < rest.size()) {
      flags |= PathHasExt;
      PathExt = ".";
      for (size_t e = k + 1; e < rest.size() && e <= k + 3; ++e) {
        PathExt += rest[e];
        if (IsWild(rest[e])) flags |= PathWildcard;
      }
    }
  }

  if ((flags & PathHasDir) != 0) {
    Str255 target = PathDrive + PathDir;
    // DOS wants no trailing backslash when changing directory, except for the root, where it is
    // the whole path.
    if (PathDir.size() > 1) target.pop_back();
    bool ok = platform::dos::ChangeDirectory(target) == 0 && !criticalErrorSeen;
    if (ok) {
      std::string resolved;
      ok = platform::dos::GetCurrentDirectory(driveNumber, resolved) == 0 && !criticalErrorSeen;
      if (ok) PathDir = Framed(resolved);
      // Runs whether or not the read-back worked, so a failed lookup does not leave the drive in
      // the target directory.
      platform::dos::ChangeDirectory(returnTo);
    }
    if (!ok) return PathNoDirectory;
  }

  if ((flags & PathWildcard) == 0) {
    if (PathName.empty() && PathExt.empty()) {
      flags |= PathIsDirectory;
      // The root has no directory entry to take attributes from, so it gets PathIsDirectory alone.
      if (PathDir != "\\") {
        Str255 dir = PathDrive + PathDir;
        dir.pop_back();
        uint8_t attr = 0;
        if (platform::dos::GetAttributes(dir, attr) != 0 || criticalErrorSeen)
          return PathNoDirectory;
        flags |= AttrBits(attr);
      }
    } else {
      // The search goes into a private transfer area; the caller's is put back after.
      void* area = nullptr;
      // A full heap or a search without a match is no error: the flags simply lack PathIsFile, and
      // the full path is still built.
      if (MemAlloc(area, platform::dos::DtaField::Length)) {
        // A caller may be in the middle of its own find sequence, whose state DOS keeps in the
        // transfer area.
        const uint32_t callerDta = platform::dos::GetDta();
        const uint32_t dta = FarOf(area);
        platform::dos::SetDta(dta);
        if (platform::dos::FindFirst(PathDrive + PathDir + PathName + PathExt, kSearchAttributes) ==
            0) {
          const platform::RealMemory& m = platform::realMemory();
          const uint32_t at = platform::LinearOfFar(dta);
          const uint8_t attr = m.Byte(at + platform::dos::DtaField::Attribute);
          if ((attr & platform::dos::kAttrDirectory) == 0) {
            flags |= PathIsFile | AttrBits(attr);
          } else if (!keepName) {
            // The name found moves into the directory part: "C:\TEMP" ends as "C:\TEMP\", and
            // AttrBits supplies PathIsDirectory. With keepName the name stays, and neither kind is
            // flagged.
            PathDir += reinterpret_cast<const char*>(m.At(at + platform::dos::DtaField::Name));
            PathDir += "\\";
            PathName.clear();
            PathExt.clear();
            flags = (flags & ~(PathHasExt | PathHasName)) | PathHasDir | AttrBits(attr);
          }
        }
        platform::dos::SetDta(callerDta);
        MemFree(area, platform::dos::DtaField::Length);
      }
    }
  }
  path = PathDrive + PathDir + PathName + PathExt;
  Cut255(path);
  return flags;
}

}  // namespace

int ResolvePath(Str255& path, bool keepName) {
  CriticalErrorGuard guard;
  int result = Resolve(path, keepName);
  // Overrides even a successful result, since an error during the last search is not tested inside
  // Resolve.
  if (criticalErrorSeen) result = PathCriticalError;
  if (result < 0) path.clear();
  return result;
}

bool IsPlainFile(const Str255& path) {
  uint8_t attr = 0;
  return platform::dos::GetAttributes(path, attr) == 0 &&
         (attr & platform::dos::kAttrDirectory) == 0;
}

int FindWithExtension(Str255& path) {
  static const char* const kExtensions[] = {".COM", ".EXE", ".BAT"};
  for (int k = 0; k < 3; ++k) {
    Str255 candidate = path + kExtensions[k];
    if (candidate.size() > kExtensionTryMax) candidate.resize(kExtensionTryMax);
    if (IsPlainFile(candidate)) {
      path = candidate;
      // These values match ProgramFound and ProgramBatch, so the program search can pass them on
      // unchanged.
      return k == 2 ? 2 : 1;
    }
  }
  return 0;
}

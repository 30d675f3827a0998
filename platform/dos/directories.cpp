// DOS directories over host directories: current directories, the transfer area and the
// 8.3 view a search has of a host directory.
#include "platform/dos/directories.h"

#include <dirent.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <vector>

#include "platform/dos/critical_error.h"
#include "platform/dos/files.h"
#include "platform/dos/memory.h"
#include "platform/dos/paths.h"
#include "platform/machine/ascii.h"
#include "platform/memory/real_memory.h"

namespace platform::dos {

namespace {

constexpr char kCommandDrive = 'Z';
constexpr char kCommandName[] = "COMMAND.COM";
// Searches kept for FindNext; the oldest is dropped beyond this many.
constexpr size_t kMaxSearches = 64;

// One name as a search reports it, with time and date already packed for DOS and the size cut to
// 32 bits.
struct Entry {
  std::string name;
  uint8_t attr = 0;
  uint16_t time = 0, date = 0;
  uint32_t size = 0;
};

// A search is a snapshot: FindFirst fills the entries once and next walks them, so files made or
// deleted in between do not disturb it.
struct Search {
  std::vector<Entry> entries;
  size_t next = 0;
};

// Keyed by the id stored in the transfer area. Ids count up from 1, so the first key is the oldest
// search, and a zeroed area names none.
std::map<uint32_t, Search> gSearches;
uint32_t gNextSearch = 1;
uint32_t gDta = 0;  // 0: not set yet, the PSP's default at 80h

bool ValidNameChar(char c) {
  // The cast keeps bytes from 80h up valid; as a signed char they would be negative and fail the
  // control and blank test.
  const auto u = static_cast<unsigned char>(c);
  if (u <= 0x20) return false;
  for (char bad : std::string_view("\"*+,/:;<=>?[\\]|"))
    if (c == bad) return false;
  return true;
}

// The host name as an 8.3 name: base of 1..8 characters, extension of at most 3.
bool Fits83(std::string_view n) {
  // A leading dot is refused here, which also keeps "." and ".." out.
  if (n.empty() || n.front() == '.') return false;
  const size_t dot = n.find('.');
  const std::string_view base = n.substr(0, dot);
  const std::string_view ext =
      dot == std::string_view::npos ? std::string_view{} : n.substr(dot + 1);
  // The split is at the first dot, so "a.b.c" leaves "b.c" as extension and is refused for its
  // second dot.
  if (base.empty() || base.size() > 8 || ext.size() > 3 || ext.find('.') != std::string_view::npos)
    return false;
  if (dot != std::string_view::npos && ext.empty()) return false;
  for (char c : base)
    if (!ValidNameChar(c)) return false;
  for (char c : ext)
    if (!ValidNameChar(c)) return false;
  return true;
}

// A name or pattern as the 11 characters of its base and extension, upper case; "*"
// fills the rest of its field with "?". Fields longer than theirs are cut.
std::string Fields(std::string_view n) {
  std::string out(11, ' ');
  const size_t dot = n.rfind('.');
  const std::string_view base = dot == std::string_view::npos ? n : n.substr(0, dot);
  const std::string_view ext =
      dot == std::string_view::npos ? std::string_view{} : n.substr(dot + 1);
  auto put = [&](std::string_view part, size_t at, size_t width) {
    for (size_t i = 0, o = 0; i < part.size() && o < width; ++i, ++o) {
      if (part[i] == '*') {
        for (; o < width; ++o) out[at + o] = '?';
        return;
      }
      out[at + o] = AsciiUpper(part[i]);
    }
  };
  put(base, 0, 8);
  put(ext, 8, 3);
  return out;
}

// A name's fields against a pattern's: "?" matches any character.
bool FieldsMatch(const std::string& want, const std::string& have) {
  // Both strings must come from Fields, which makes them 11 long. "?" also matches the padding
  // blanks, so short names fit "*.*".
  for (size_t i = 0; i < 11; ++i)
    if (want[i] != '?' && want[i] != have[i]) return false;
  return true;
}

bool AllWild(std::string_view pattern) {
  for (char c : Fields(pattern))
    if (c != '?') return false;
  return true;
}

void PackTime(time_t t, uint16_t& time, uint16_t& date) {
  tm local{};
  localtime_r(&t, &local);
  const int year = local.tm_year + 1900 < 1980 ? 1980 : local.tm_year + 1900;
  // Seconds are stored halved: 13:45:30 packs as 13<<11 | 45<<5 | 15 = 6DAFh.
  time = static_cast<uint16_t>(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
  // Years count from 1980, and earlier ones are raised to it, because a negative count would spill
  // over the field. 7 March 1996 packs as 16<<9 | 3<<5 | 7 = 2067h.
  date = static_cast<uint16_t>((year - 1980) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
}

Entry FromStat(std::string name, const struct stat& st, const std::string& host) {
  Entry e;
  e.name = std::move(name);
  if (S_ISDIR(st.st_mode)) {
    e.attr = kAttrDirectory | ((st.st_mode & 0222) == 0 ? kAttrReadOnly : 0);
  } else {
    e.attr = kAttrArchive;
    // A file is read-only when nobody has a write bit or when this process may not write it,
    // whatever the mode says.
    if ((st.st_mode & 0222) == 0 || access(host.c_str(), W_OK) != 0) e.attr |= kAttrReadOnly;
    // The DOS size field has 32 bits, so a larger file shows FFFFFFFFh rather than its size modulo
    // 4 GB.
    e.size = st.st_size > 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<uint32_t>(st.st_size);
  }
  PackTime(st.st_mtime, e.time, e.date);
  return e;
}

// The 8.3 view of a host directory, filtered by pattern and attributes.
std::vector<Entry> ListDirectory(const std::string& dir, std::string_view pattern, uint8_t attr,
                                 bool atRoot) {
  std::vector<Entry> entries;
  const bool wantDirs = (attr & kAttrDirectory) != 0;
  const std::string want = Fields(pattern);
  // The dot entries are added by hand, since Fits83 refuses them. They appear only for a pattern
  // that is all "?" once expanded, such as "*.*", and not at a drive's root.
  if (wantDirs && !atRoot && AllWild(pattern)) {
    struct stat st;
    if (stat(dir.c_str(), &st) == 0) {
      entries.push_back(FromStat(".", st, dir));
      entries.push_back(FromStat("..", st, dir));
    }
  }
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return entries;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) names.emplace_back(e->d_name);
  closedir(d);
  // This needs the complete list of names first: whether a program "tool" may show as TOOL.EXE
  // depends on a real one that readdir may return later.
  std::set<std::string> seen;
  for (const std::string& n : names)
    if (Fits83(n)) seen.insert(AsciiUpperString(n));
  for (const std::string& n : names) {
    if (n == "." || n == "..") continue;
    // A host program shows as NAME.EXE. Only a name that can match the pattern in one of
    // its two forms is looked at: a search in a large folder costs no stat per file.
    const bool exeForm = n.find('.') == std::string::npos && Fits83(n + ".EXE");
    // The added extension follows the case of the first letter; comparisons are made in upper case
    // anyway.
    const std::string exeName = n + (n[0] >= 'a' && n[0] <= 'z' ? ".exe" : ".EXE");
    if (!(exeForm && FieldsMatch(want, Fields(exeName))) &&
        !(Fits83(n) && FieldsMatch(want, Fields(n))))
      continue;
    const std::string host = dir + (dir.back() == '/' ? "" : "/") + n;
    struct stat st;
    if (stat(host.c_str(), &st) != 0) continue;
    std::string dosName;
    // Only a regular file with an execute bit takes the .EXE form; a directory has execute bits
    // too and keeps its own name.
    if (S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0 && exeForm) {
      // NAME.EXE, unless a real NAME.EXE is there too.
      dosName = exeName;
      if (seen.count(AsciiUpperString(dosName)) != 0) continue;
    } else if (Fits83(n)) {
      dosName = n;
    } else {
      continue;
    }
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
    if (S_ISDIR(st.st_mode) && !wantDirs) continue;
    // The earlier test passed if either form matched, so the form chosen is tested again. For
    // "*.EXE" a plain file "notes" passes as NOTES.EXE, but is listed as "notes" and dropped here.
    if (FieldsMatch(want, Fields(dosName))) entries.push_back(FromStat(dosName, st, host));
  }
  return entries;
}

void WriteResult(uint32_t id, const Entry& e) {
  RealMemory& m = realMemory();
  const uint32_t dta = LinearOfFar(GetDta());
  // Clearing the record first keeps the tail of a longer earlier name from showing behind a
  // shorter one.
  m.Fill(dta, DtaField::Length, 0);
  // FindNext reads the id back from this same place, offset 1, to find its search again.
  m.SetDword(dta + 1, id);
  m.SetByte(dta + DtaField::Attribute, e.attr);
  m.SetWord(dta + DtaField::Time, e.time);
  m.SetWord(dta + DtaField::Date, e.date);
  m.SetDword(dta + DtaField::Size, e.size);
  m.Write(dta + DtaField::Name, e.name.data(), std::min<size_t>(e.name.size(), 12));
}

int NextOf(uint32_t id) {
  const auto it = gSearches.find(id);
  // An exhausted search is erased at once; later calls with its id find nothing and get the same
  // answer.
  if (it == gSearches.end() || it->second.next >= it->second.entries.size()) {
    if (it != gSearches.end()) gSearches.erase(it);
    return kNoMoreFiles;
  }
  WriteResult(id, it->second.entries[it->second.next++]);
  return kOk;
}

// A drive check's error, or -1 to go on (callers answer an Ignored check themselves).
int DriveError(DriveCheck c) {
  switch (c) {
    case DriveCheck::Invalid:
      return kInvalidDrive;
    case DriveCheck::Failed:
      return kFailOnCriticalError;
    default:
      return -1;
  }
}

std::string WithBackslashes(std::string s) {
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}

}  // namespace

char CommandDriveLetter() {
  // The command drive gives way to a host directory mapped to its letter. 0 then means there is
  // none, and callers must allow for it.
  return DriveRoot(kCommandDrive).empty() ? kCommandDrive : 0;
}

std::string CommandProcessorPath() {
  const char d = CommandDriveLetter();
  return d == 0 ? std::string{} : std::string(1, d) + ":\\" + kCommandName;
}

bool IsCommandProcessor(std::string_view dosPath) {
  const std::string p = CommandProcessorPath();
  // Without this an empty path would equal the empty result that stands for no command processor.
  if (p.empty()) return false;
  // The full path is needed, but case and slash direction are free: "z:/command.com" matches.
  return WithBackslashes(AsciiUpperString(dosPath)) == p;
}

bool IsCommandDriveRoot(std::string_view rest) {
  return rest.empty() || rest == "\\" || rest == "/";
}

uint8_t CurrentDriveNumber() {
  // Here A is 0, while GetCurrentDirectory takes 0 as the current drive and 1 as A.
  return static_cast<uint8_t>(CurrentDrive() - 'A');
}

int GetCurrentDirectory(uint8_t drive, std::string& dir) {
  dir.clear();
  if (drive > 26) return kInvalidDrive;
  const char letter = drive == 0 ? CurrentDrive() : static_cast<char>('A' + drive - 1);
  // The directory was cleared above, so the command drive reports its root, as an Ignored check
  // does.
  if (letter == CommandDriveLetter()) return kOk;
  const DriveCheck c = CheckDrive(letter, false);
  if (c == DriveCheck::Ignored) return kOk;
  if (const int err = DriveError(c); err >= 0) return err;
  if (letter != CurrentDrive()) {
    dir = WithBackslashes(DriveDirectory(letter));
    return kOk;
  }
  const std::string cwd = WorkingDirectory();
  std::string rest;
  // When the working directory lies outside the drive's root, it is reported relative to the
  // host's root instead.
  if (!PathBelow(DriveRoot(letter), cwd, rest)) PathBelow("/", cwd, rest);
  dir = WithBackslashes(rest);
  return kOk;
}

int ChangeDirectory(std::string_view dosPath) {
  if (dosPath.empty()) return kPathNotFound;
  const char letter = DriveOfPath(dosPath.data(), static_cast<unsigned>(dosPath.size()));
  if (letter != 0 && letter == CommandDriveLetter()) {
    const std::string_view rest = dosPath.substr(2);
    return IsCommandDriveRoot(rest) || rest == "\\." ? kOk : kPathNotFound;
  }
  const DriveCheck c = CheckDrive(letter, false);
  if (c == DriveCheck::Ignored) return kOk;
  if (const int err = DriveError(c); err >= 0) return err;
  std::string host;
  if (!MapDosPath(dosPath, host)) return kPathNotFound;
  struct stat st;
  if (stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kPathNotFound;
  // Only the current drive or a host path moves the process itself. For another drive the
  // directory is just recorded, and GetCurrentDirectory reads it back.
  if (letter == 0 || letter == CurrentDrive()) {
    if (chdir(host.c_str()) != 0) return errno == EACCES ? kAccessDenied : kPathNotFound;
    return kOk;
  }
  std::string rest;
  if (!PathBelow(DriveRoot(letter), host, rest)) return kPathNotFound;
  SetDriveDirectory(letter, rest);
  return kOk;
}

void SetDta(uint32_t farAddress) {
  gDta = farAddress;
}

uint32_t GetDta() {
  // The segment goes in the upper 16 bits and the offset in the lower. Setting the address 0
  // brings this default back.
  if (gDta == 0) return static_cast<uint32_t>(ProgramPsp()) << 16 | Psp::CommandTail;
  return gDta;
}

int FindFirst(std::string_view dosPattern, uint8_t attr) {
  const size_t cut = dosPattern.find_last_of("\\/");
  // "C:\A\*.*" splits into "C:\A\" and "*.*". "C:*.TXT" has no separator, so the name starts after
  // the colon and the drive's current directory is searched.
  size_t nameAt = cut == std::string_view::npos ? 0 : cut + 1;
  if (cut == std::string_view::npos && dosPattern.size() >= 2 && dosPattern[1] == ':') nameAt = 2;
  const std::string dirPart(dosPattern.substr(0, nameAt));
  const std::string_view pattern = dosPattern.substr(nameAt);
  const char letter = DriveOfPath(dosPattern.data(), static_cast<unsigned>(dosPattern.size()));
  std::vector<Entry> entries;
  if (letter != 0 && letter == CommandDriveLetter()) {
    if (!IsCommandDriveRoot(std::string_view(dirPart).substr(2))) return kPathNotFound;
    if (MatchesPattern(kCommandName, pattern)) {
      Entry e;
      e.name = kCommandName;
      e.attr = kAttrReadOnly | kAttrArchive;
      PackTime(0, e.time, e.date);
      entries.push_back(e);
    }
  } else {
    const DriveCheck c = CheckDrive(letter, false);
    if (c == DriveCheck::Ignored) return kNoMoreFiles;
    if (const int err = DriveError(c); err >= 0) return err;
    std::string host;
    if (!MapDosPath(dirPart.empty() ? "." : dirPart, host)) return kPathNotFound;
    struct stat st;
    if (stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kPathNotFound;
    // The host path is compared with the drive's root to tell ListDirectory when to leave out the
    // dot entries.
    const std::string root = letter == 0 ? "/" : DriveRoot(letter);
    entries = ListDirectory(host, pattern, attr, host == root);
  }
  if (entries.empty() || pattern.empty()) return kNoMoreFiles;
  // Programs may abandon searches before the end, and those are never erased by NextOf; this
  // bounds how many pile up.
  if (gSearches.size() >= kMaxSearches) gSearches.erase(gSearches.begin());
  const uint32_t id = gNextSearch++;
  gSearches[id] = Search{std::move(entries), 0};
  return NextOf(id);
}

int FindNext() {
  // The search is chosen by the current transfer area, so a program can interleave searches by
  // giving each its own area.
  return NextOf(realMemory().Dword(LinearOfFar(GetDta()) + 1));
}

bool MatchesPattern(std::string_view name, std::string_view pattern) {
  // The pattern goes first: "?" is a wildcard only in that argument.
  return FieldsMatch(Fields(pattern), Fields(name));
}

}  // namespace platform::dos

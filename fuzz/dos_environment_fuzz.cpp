// Fuzzes the conversion of the environment's path variables between host and DOS form on
// a scratch tree mapped as drives C and D ("~" in the input stands for the tree's root).
// The input ends at a NUL, as an environment value does. Host list to DOS: every element a
// drive path ("X:\..."), one per host element at most. DOS list to host: every element an
// absolute path (inside a mapped drive unless written as a host path), one per DOS element
// at most; a plain host element comes back as itself. TMP and TEMP go the same way, one
// path each.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/scratch_dir.h"
#include "platform/dos/dos_environment.h"
#include "platform/dos/paths.h"

namespace {

// The input with "~" spelled out, for the report of a failed check: a crash found by one
// run names that run's scratch folder, which the next run does not have.
std::string hostText;

void CheckAt(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "check at line %d failed for host text \"", line);
  for (unsigned char c : hostText) std::fprintf(stderr, c < 32 || c > 126 ? "\\x%02x" : "%c", c);
  std::fprintf(stderr, "\"\n");
  std::abort();
}
#define Check(ok) CheckAt((ok), __LINE__)

std::string scratch, driveC, driveD;

void EnterScratchDir() {
  if (!scratch.empty()) return;
  scratch = fuzzing::EnterScratchDir("env-fuzz");
  driveC = scratch + "/c";
  driveD = scratch + "/d";
  for (const char* dir : {"/c", "/c/BIN", "/c/usr", "/c/usr/bin", "/d", "/d/Tools"})
    Check(mkdir((scratch + dir).c_str(), 0700) == 0);
  Check(chdir(driveC.c_str()) == 0);
  setenv("ZEPHYR_DRIVES", ("C=" + driveC + ",D=" + driveD).c_str(), 1);
}

std::vector<std::string> Split(std::string_view list, char sep) {
  std::vector<std::string> parts;
  while (true) {
    const size_t cut = list.find(sep);
    parts.emplace_back(list.substr(0, cut));
    if (cut == std::string_view::npos) return parts;
    list.remove_prefix(cut + 1);
  }
}

size_t NonEmpty(const std::vector<std::string>& parts) {
  size_t n = 0;
  for (const std::string& p : parts) n += p.empty() ? 0 : 1;
  return n;
}

bool Inside(const std::string& root, const std::string& path) {
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                          path[root.size()] == '/');
}

bool IsDrivePath(const std::string& e) {
  return e.size() >= 3 && (e[0] == 'C' || e[0] == 'D') && e[1] == ':' && e[2] == '\\';
}

// A DOS list as host elements: each absolute (inside a drive unless it was written as a
// host path), none more than given.
void CheckHostList(const std::string& dosList, const std::string& hostList, bool onDrives) {
  if (hostList.empty()) return;
  const std::vector<std::string> host = Split(hostList, ':');
  Check(host.size() <= NonEmpty(Split(dosList, ';')));
  for (const std::string& h : host) {
    Check(!h.empty() && h[0] == '/');
    if (onDrives) Check(Inside(driveC, h) || Inside(driveD, h));
  }
}

// A host path written without "." or "..", empty parts, a trailing "/", a ";" (which no
// DOS list can hold) or a backslash (which DOS reads as a separator), on a drive.
bool IsPlainHostPath(const std::string& h) {
  if (!(Inside(driveC, h) || Inside(driveD, h)) || h.back() == '/') return false;
  if (h.find_first_of(";\\") != std::string::npos) return false;
  for (const std::string& part : Split(std::string_view(h).substr(1), '/'))
    if (part.empty() || part == "." || part == "..") return false;
  return true;
}

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  EnterScratchDir();
  std::string text(reinterpret_cast<const char*>(data), size);
  text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
  hostText.clear();
  for (char c : text) hostText += c == '~' ? scratch : std::string(1, c);

  // Host PATH to DOS and back.
  const std::string dos = platform::dos::DosPathList(hostText);
  if (!dos.empty()) {
    const std::vector<std::string> elements = Split(dos, ';');
    Check(elements.size() <= NonEmpty(Split(hostText, ':')));
    for (const std::string& e : elements) Check(IsDrivePath(e));
  }
  const std::string back = platform::dos::HostPathList(dos);
  CheckHostList(dos, back, true);
  const std::vector<std::string> hostElements = Split(hostText, ':');
  if (hostElements.size() == 1 && IsPlainHostPath(hostText))
    Check(SameIgnoringCase(back, hostText));

  // The input as a DOS PATH, and as TMP in both directions.
  CheckHostList(text, platform::dos::HostPathList(text), false);
  Check(platform::dos::HostEnvironmentEntry("PATH=" + text) ==
        "PATH=" + platform::dos::HostPathList(text));
  const std::string tmp = platform::dos::HostEnvironmentEntry("TMP=" + text);
  Check(tmp == "TMP=" + text || (tmp.size() > 4 && tmp[4] == '/'));
  std::string dosTmp;
  if (platform::dos::HostToDosPath(hostText, dosTmp)) {
    Check(IsDrivePath(dosTmp));
    std::string hostTmp;
    Check(platform::dos::MapDosPath(dosTmp, hostTmp));
    Check(Inside(driveC, hostTmp) || Inside(driveD, hostTmp));
    if (IsPlainHostPath(hostText)) Check(SameIgnoringCase(hostTmp, hostText));
  }
  return 0;
}

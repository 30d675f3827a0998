// Drive letters of the platform's own for host folders whose DOS form does not fit.
#include "platform/dos/folder_alias.h"

#include <array>

#include "platform/dos/directories.h"
#include "platform/dos/paths.h"
#include "platform/machine/log.h"

namespace platform::dos {

namespace {

// The letters handed out, from Y down; never C (the host root) or the command drive.
constexpr char kFirstAlias = 'Y';
constexpr char kLastAlias = 'D';

std::array<std::string, 26> gGiven;  // host folder of each letter this file gave

// Characters a DOS name may not hold (besides control characters and the separators).
bool BadNameChar(char c) {
  return static_cast<unsigned char>(c) <= ' ' ||
         std::string_view("\"*+,/:;<=>?[\\]|").find(c) != std::string_view::npos;
}

bool FitsEightThree(std::string_view name) {
  if (name == "." || name == "..") return true;
  const size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? "" : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  if (ext.find('.') != std::string_view::npos) return false;
  for (char c : name.substr(0, dot))
    if (BadNameChar(c)) return false;
  for (char c : ext)
    if (BadNameChar(c)) return false;
  return true;
}

}  // namespace

bool FitsDosLimits(std::string_view dosFolder) {
  if (dosFolder.size() < 3 || dosFolder[1] != ':' || dosFolder[2] != '\\') return false;
  std::string_view dir = dosFolder.substr(2);
  const size_t withSlashes = dir.size() + (dir.back() == '\\' ? 0 : 1);
  if (withSlashes > kDosDirectoryMax) return false;
  while (!dir.empty()) {
    dir.remove_prefix(1);  // the backslash
    const size_t next = dir.find('\\');
    const std::string_view name = dir.substr(0, next);
    if (!name.empty() && !FitsEightThree(name)) return false;
    if (next == std::string_view::npos) break;
    dir = dir.substr(next);
  }
  return true;
}

std::string ShortDosFolder(const std::string& hostFolder, std::string_view what) {
  std::string dos;
  if (HostToDosPath(hostFolder, dos) && FitsDosLimits(dos)) return dos;
  std::string root = hostFolder;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  for (char letter = kFirstAlias; letter >= kLastAlias; --letter)
    if (gGiven[letter - 'A'] == root) return std::string(1, letter) + ":\\";
  for (char letter = kFirstAlias; letter >= kLastAlias; --letter) {
    if (!DriveRoot(letter).empty() || letter == CommandDriveLetter()) continue;
    SetAliasDrive(letter, root);
    gGiven[letter - 'A'] = root;
    Log(std::string("drive ") + letter + ": stands for " + LogQuote(root) + " (" +
        std::string(what) + ", whose DOS name would not fit)");
    return std::string(1, letter) + ":\\";
  }
  Log("no free drive letter for " + LogQuote(root) + " (" + std::string(what) + ")");
  return "";
}

void ResetFolderAliases() {
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    if (gGiven[letter - 'A'].empty()) continue;
    SetAliasDrive(letter, "");
    gGiven[letter - 'A'].clear();
  }
}

}  // namespace platform::dos

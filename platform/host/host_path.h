// Host paths as the settings check them: whether a path is a folder, and the folder a
// path lies in.
#pragma once
#include <sys/stat.h>

#include <string>

namespace platform {

// True when `path` names an existing folder (links followed).
inline bool IsFolder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder a path lies in ("." for a bare name).
inline std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace platform

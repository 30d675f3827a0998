// A scratch folder for a fuzz target that needs files: made once per process under /tmp,
// made the working directory, and removed with everything in it when the process ends.
// Give the fuzzer absolute corpus paths.
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzzing {

// The folder's path; `name` goes into its name ("/tmp/zephyr-NAME-XXXXXX").
inline const std::string& EnterScratchDir(const char* name) {
  static std::string dir;
  if (!dir.empty()) return dir;
  std::string pattern = std::string("/tmp/zephyr-") + name + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr || chdir(pattern.c_str()) != 0) std::abort();
  dir = pattern;
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  });
  return dir;
}

}  // namespace fuzzing

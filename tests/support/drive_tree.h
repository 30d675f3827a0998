// A temporary folder for a test's drives: made at construction, with the working
// directory and ZEPHYR_DRIVES as they were put back and the folder removed at the end.
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace testsupport {

class DriveTree {
 public:
  // `drives` is ZEPHYR_DRIVES with "%" standing for the folder ("C=%,D=%/d").
  explicit DriveTree(const std::string& drives) : oldCwd_(std::filesystem::current_path()) {
    char tmpl[] = "/tmp/drivetreeXXXXXX";
    if (mkdtemp(tmpl) == nullptr) std::abort();
    root_ = tmpl;
    if (const char* d = std::getenv("ZEPHYR_DRIVES")) oldDrives_ = d, hadDrives_ = true;
    std::string spec;
    for (char c : drives) spec += c == '%' ? root_ : std::string(1, c);
    setenv("ZEPHYR_DRIVES", spec.c_str(), 1);
  }
  ~DriveTree() {
    std::error_code ec;
    std::filesystem::current_path(oldCwd_, ec);
    if (hadDrives_)
      setenv("ZEPHYR_DRIVES", oldDrives_.c_str(), 1);
    else
      unsetenv("ZEPHYR_DRIVES");
    std::filesystem::remove_all(root_, ec);
  }
  DriveTree(const DriveTree&) = delete;
  DriveTree& operator=(const DriveTree&) = delete;

  const std::string& Root() const { return root_; }

 private:
  std::filesystem::path oldCwd_;
  std::string root_;
  std::string oldDrives_;
  bool hadDrives_ = false;
};

}  // namespace testsupport

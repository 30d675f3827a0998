// A temporary tree mapped as drive C (and D), the working directory inside it, the
// process variables the shell reads saved and restored, the shell's state reset.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "comm/port.h"
#include "kit/shell/environment.h"
#include "platform/dos/paths.h"
#include "tests/support/drive_tree.h"

namespace shelltest {

namespace fs = std::filesystem;

class ShellTree : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : kShellVariables) {
      if (const char* value = std::getenv(v)) saved_[v] = value;
      unsetenv(v);
    }
    tree_.emplace("C=%,D=%/d");
    root_ = tree_->Root();
    fs::create_directories(root_ + "/d");
    platform::dos::SetDriveDirectory('D', "");
    ShellUnitStart();
    blocksBefore_ = MemBlocksInUse();
  }
  void TearDown() override {
    ShellUnitStart();
    EXPECT_EQ(MemBlocksInUse(), blocksBefore_) << "heap blocks left behind";
    for (const char* v : kShellVariables) unsetenv(v);
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
    fs::permissions(root_, fs::perms::owner_all);
    tree_.reset();  // the working directory and ZEPHYR_DRIVES back, the tree removed
  }
  // Makes a file (and its directories) below the tree.
  void Touch(const std::string& rel, const std::string& text = "x") {
    const fs::path p = root_ + "/" + rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  void Cd(const std::string& rel) { fs::current_path(root_ + (rel.empty() ? "" : "/" + rel)); }

  // The process variables the shell reads, besides the tree's ZEPHYR_DRIVES.
  static constexpr const char* kShellVariables[] = {"PATH", "COMSPEC", "TMP", "TEMP", "PROMPT"};

  std::optional<testsupport::DriveTree> tree_;
  std::string root_;
  std::map<std::string, std::string> saved_;
  int32_t blocksBefore_ = 0;
};

}  // namespace shelltest

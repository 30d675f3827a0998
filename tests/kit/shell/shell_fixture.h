// A temporary tree mapped as drive C (and D), the working directory inside it, the
// process variables the shell reads saved and restored, the shell's state reset.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "comm/port.h"
#include "kit/shell/environment.h"
#include "platform/dos/paths.h"

namespace shelltest {

namespace fs = std::filesystem;

class ShellTree : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/shelltreeXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    oldCwd_ = fs::current_path();
    for (const char* v : {"ZEPHYR_DRIVES", "PATH", "COMSPEC", "TMP", "TEMP", "PROMPT"}) {
      if (const char* value = std::getenv(v)) saved_[v] = value;
      unsetenv(v);
    }
    setenv("ZEPHYR_DRIVES", ("C=" + root_ + ",D=" + root_ + "/d").c_str(), 1);
    fs::create_directories(root_ + "/d");
    platform::dos::SetDriveDirectory('D', "");
    ShellUnitStart();
    blocksBefore_ = MemBlocksInUse();
  }
  void TearDown() override {
    ShellUnitStart();
    EXPECT_EQ(MemBlocksInUse(), blocksBefore_) << "heap blocks left behind";
    fs::current_path(oldCwd_);
    for (const char* v : {"ZEPHYR_DRIVES", "PATH", "COMSPEC", "TMP", "TEMP", "PROMPT"}) unsetenv(v);
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
    fs::permissions(root_, fs::perms::owner_all);
    fs::remove_all(root_);
  }
  // Makes a file (and its directories) below the tree.
  void Touch(const std::string& rel, const std::string& text = "x") {
    const fs::path p = root_ + "/" + rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  void Cd(const std::string& rel) { fs::current_path(root_ + (rel.empty() ? "" : "/" + rel)); }

  std::string root_;
  fs::path oldCwd_;
  std::map<std::string, std::string> saved_;
  int32_t blocksBefore_ = 0;
};

}  // namespace shelltest

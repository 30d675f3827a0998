// The path variables between host and DOS form, on a tree mapped as drive C.
#include "platform/dos/dos_environment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/drive_tree.h"

namespace {

namespace fs = std::filesystem;
using platform::dos::DosPathList;
using platform::dos::HostEnvironmentEntry;
using platform::dos::HostPathList;

class DosEnvironmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ + "/bin");
    fs::create_directories(root_ + "/usr/bin");
    fs::current_path(root_);
  }

  testsupport::DriveTree tree_{"C=%"};
  const std::string root_ = tree_.Root();
};

TEST_F(DosEnvironmentTest, PathListsBothWays) {
  const std::string r = root_;
  // Host to DOS: relative, empty and off-drive elements are left out; so is one whose
  // name holds ";", which a DOS list would read as two elements, or a backslash, which
  // DOS would read as two names.
  EXPECT_EQ(
      DosPathList(r + "/bin::bin:/etc:" + r + "/odd;name:" + r + "/usr\\bin:" + r + "/usr/bin/"),
      "C:\\bin;C:\\usr\\bin");
  // DOS to host: the command drive and unmapped drives are left out; so is an element
  // whose host name holds ":", which would read as two, the second relative.
  EXPECT_EQ(HostPathList("C:\\BIN;Z:\\;Q:\\X;;C:\\usr\\bin;C:\\a:b;..\\..\\bin"),
            r + "/bin:" + r + "/usr/bin:" + r + "/bin");
  // A DOS list of the host list's elements comes back as the host list.
  EXPECT_EQ(HostPathList(DosPathList(r + "/usr/bin:" + r)), r + "/usr/bin:" + r);
}

TEST_F(DosEnvironmentTest, ChildEntries) {
  const std::string r = root_;
  EXPECT_EQ(HostEnvironmentEntry("PATH=C:\\bin;C:\\a:b"), "PATH=" + r + "/bin");
  EXPECT_EQ(HostEnvironmentEntry("TMP=C:\\USR"), "TMP=" + r + "/usr");
  EXPECT_EQ(HostEnvironmentEntry("TEMP=Q:\\TMP"), "TEMP=Q:\\TMP");  // no such drive: as it is
  EXPECT_EQ(HostEnvironmentEntry("PROMPT=$p$g"), "PROMPT=$p$g");
  EXPECT_EQ(HostEnvironmentEntry("NOEQUALS"), "NOEQUALS");
}

}  // namespace

// DOS path mapping: drives, separators, case-insensitive components, missing parts.
#include "platform/dos/paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/dos/files.h"

namespace fs = std::filesystem;
using platform::dos::CurrentDrive;
using platform::dos::DriveRoot;
using platform::dos::MapDosPath;
using platform::dos::MapPath;

namespace {

// A temporary tree mapped as drive D, with the working directory and the drive setting
// restored afterwards.
class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/dospathsXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    fs::create_directories(root_ + "/art/sub");
    Touch("/art/Logo.ans");
    Touch("/dup.txt");
    Touch("/DUP.TXT");
    oldCwd_ = fs::current_path();
    if (const char* d = std::getenv("ZEPHYR_DRIVES")) oldDrives_ = d, hadDrives_ = true;
    setenv("ZEPHYR_DRIVES", ("D=" + root_).c_str(), 1);
  }
  void TearDown() override {
    fs::current_path(oldCwd_);
    if (hadDrives_)
      setenv("ZEPHYR_DRIVES", oldDrives_.c_str(), 1);
    else
      unsetenv("ZEPHYR_DRIVES");
    fs::remove_all(root_);
  }
  void Touch(const std::string& rel) { std::ofstream(root_ + rel) << "x"; }

  std::string root_;
  fs::path oldCwd_;
  std::string oldDrives_;
  bool hadDrives_ = false;
};

TEST_F(PathsTest, MapsDosNamesOntoExistingEntries) {
  struct Row {
    const char* cwd;  // below the tree ("" = its root)
    std::string dos;
    std::string want;  // below the tree, or absolute when it starts with "!"
  };
  const Row rows[] = {
      {"", "D:\\ART\\LOGO.ANS", "/art/Logo.ans"},
      {"", "d:/art/logo.ANS", "/art/Logo.ans"},
      {"", "D:ART\\LOGO.ANS", "/art/Logo.ans"},       // current drive, relative
      {"", "ART\\logo.ans", "/art/Logo.ans"},         // relative to the working dir
      {"art", "..\\ART\\LOGO.ANS", "/art/Logo.ans"},
      {"art", "SUB", "/art/sub"},
      {"art", "\\ART\\LOGO.ANS", "/art/Logo.ans"},    // root of the current drive D
      {"", "D:\\ART\\NEW\\File.TXT", "/art/NEW/File.TXT"},  // missing parts kept
      {"", "D:\\dup.txt", "/dup.txt"},                // exact case wins
      {"", "D:\\DUP.TXT", "/DUP.TXT"},
      {"", "D:\\Dup.Txt", "/DUP.TXT"},                // no exact match: lowest name
      {"", "D:\\ART\\.\\SUB\\..\\LOGO.ANS", "/art/Logo.ans"},
      {"", "D:\\..\\..\\ART", "/art"},                // never above the drive root
      {"", "D:\\ART\\", "/art"},
      {"", "D:", ""},
      {"", "C:\\", "!/"},
      {"", "c:/TMP", "!/tmp"},
  };
  for (const Row& r : rows) {
    fs::current_path(root_ + (*r.cwd ? "/" : "") + r.cwd);
    std::string host;
    ASSERT_TRUE(MapDosPath(r.dos, host)) << r.dos;
    std::string want = r.want[0] == '!' ? r.want.substr(1) : root_ + r.want;
    EXPECT_EQ(host, want) << r.dos << " from " << r.cwd;
  }
}

TEST_F(PathsTest, HostPathsMatchCaseToo) {
  EXPECT_EQ(MapPath(root_ + "/ART/LOGO.ANS"), root_ + "/art/Logo.ans");
  EXPECT_EQ(MapPath(root_ + "/art/Logo.ans"), root_ + "/art/Logo.ans");
  EXPECT_EQ(MapPath(root_ + "/ART\\sub\\X.DAT"), root_ + "/art/sub/X.DAT");
}

TEST_F(PathsTest, NothingIsCachedBetweenCalls) {
  EXPECT_EQ(MapPath("D:\\NEWFILE.TXT"), root_ + "/NEWFILE.TXT");
  Touch("/newfile.txt");
  EXPECT_EQ(MapPath("D:\\NEWFILE.TXT"), root_ + "/newfile.txt");
  fs::remove(root_ + "/newfile.txt");
  Touch("/NewFile.Txt");
  EXPECT_EQ(MapPath("D:\\NEWFILE.TXT"), root_ + "/NewFile.Txt");
}

TEST_F(PathsTest, UnmappedDrivesAndNulsAreRefused) {
  std::string host;
  EXPECT_FALSE(MapDosPath("Q:\\X", host));
  EXPECT_FALSE(MapDosPath(std::string("D:\\a\0b", 6), host));
  uint16_t h;
  EXPECT_EQ(platform::dos::Open("Q:\\X", 0x40, h), platform::dos::kPathNotFound);
  // A name is a name: shell characters are looked up literally.
  EXPECT_EQ(MapPath("D:\\$(echo x)*.?"), root_ + "/$(echo x)*.?");
}

TEST_F(PathsTest, DrivesComeFromTheEnvironment) {
  setenv("ZEPHYR_DRIVES", " c = /srv/c , E=/e/ ,bogus,F=", 1);
  EXPECT_EQ(DriveRoot('C'), "/srv/c");
  EXPECT_EQ(DriveRoot('e'), "/e");
  EXPECT_EQ(DriveRoot('F'), "");
  EXPECT_EQ(DriveRoot('D'), "");
  unsetenv("ZEPHYR_DRIVES");
  EXPECT_EQ(DriveRoot('C'), "/");
  EXPECT_EQ(DriveRoot('D'), "");
  EXPECT_EQ(CurrentDrive(), 'C');

  // The working directory picks the drive whose root holds it most closely.
  setenv("ZEPHYR_DRIVES", ("C=/,D=" + root_).c_str(), 1);
  fs::current_path(root_ + "/art");
  EXPECT_EQ(CurrentDrive(), 'D');
  fs::current_path("/");
  EXPECT_EQ(CurrentDrive(), 'C');
  EXPECT_EQ(MapPath("D:ART"), root_ + "/art");  // other drive: from its root

  // A relative folder counts from where the door started: changing directory (as the
  // shell's path lookups do) does not move the drive.
  fs::current_path(root_);
  setenv("ZEPHYR_DRIVES", "E=art", 1);
  EXPECT_EQ(DriveRoot('E'), root_ + "/art");
  fs::current_path(root_ + "/art/sub");
  EXPECT_EQ(DriveRoot('E'), root_ + "/art");
  EXPECT_EQ(MapPath("E:\\LOGO.ANS"), root_ + "/art/Logo.ans");
}

}  // namespace

// Host folders of every shape reach the kit in a DOS form it can hold: short, about 100
// characters deep, with dotted names longer than 8.3, with a trailing slash, given in host
// and in DOS form, for HARBOR, TMP, TEMP, the door's own folder and a host-form COMSPEC.
// The kit then finds the records, puts the swap file there and runs the program named.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "kit/core/host_records.h"
#include "kit/core/records.h"
#include "kit/shell/environment.h"
#include "kit/shell/program_search.h"
#include "platform/dos/dos_environment.h"
#include "platform/dos/files.h"
#include "platform/dos/folder_alias.h"
#include "platform/dos/paths.h"
#include "tests/kit/shell/shell_fixture.h"

namespace {

namespace dos = platform::dos;

struct Shape {
  const char* label;
  std::string rel;  // below the tree's root (drive C)
};

std::vector<Shape> Shapes() {
  std::string deep;
  while (deep.size() < 100)
    deep += (deep.empty() ? "" : "/") + std::string("deeper") + char('a' + deep.size() / 7);
  return {{"short", "bbs"},
          {"deep", deep},
          {"dotted", "tmp.ZsnWlw0J8M/my.folder.name"},
          {"deep and dotted", deep + "/tmp.ZsnWlw0J8M"}};
}

class LongFoldersTest : public shelltest::ShellTree {
 protected:
  void SetUp() override {
    ShellTree::SetUp();
    if (const char* h = std::getenv("HARBOR")) savedHarbor_ = h;
    unsetenv("HARBOR");
    dos::ResetFolderAliases();
  }
  void TearDown() override {
    dos::ResetFolderAliases();
    unsetenv("HARBOR");
    if (!savedHarbor_.empty()) setenv("HARBOR", savedHarbor_.c_str(), 1);
    ShellTree::TearDown();
  }
  // The folder in the form a row asks for: host ("/..."), host with a trailing slash, DOS.
  std::string Named(const std::string& rel, int form) {
    if (form == 0) return root_ + "/" + rel;
    if (form == 1) return root_ + "/" + rel + "/";
    std::string d = "C:\\" + rel;
    std::replace(d.begin(), d.end(), '/', '\\');
    return d;
  }
  void Fresh() {
    dos::ResetFolderAliases();
    ShellUnitStart();
    for (const char* v : {"HARBOR", "TMP", "TEMP", "COMSPEC", "PATH"}) unsetenv(v);
  }
  std::string savedHarbor_;
};

TEST_F(LongFoldersTest, EveryFolderShapeReachesTheKitWhole) {
  const char* const forms[] = {"host", "host/", "DOS"};
  for (const Shape& shape : Shapes()) {
    Touch(shape.rel + "/HRBDOOR.DA1", "records");
    const std::string host = root_ + "/" + shape.rel;
    for (int form = 0; form < 3; ++form) {
      SCOPED_TRACE(std::string(shape.label) + ", " + forms[form]);
      // HARBOR: BbsDir as the kit makes it (a backslash added, cut to 79) finds the records.
      Fresh();
      setenv("HARBOR", Named(shape.rel, form).c_str(), 1);
      dos::MakeDosEnvironment();
      std::string bbsDir = EnvGet("HARBOR");
      if (bbsDir.back() != '\\' && bbsDir.back() != '/') bbsDir += '\\';
      ASSERT_LE(bbsDir.size(), dos::kBbsFolderMax) << bbsDir;
      EXPECT_EQ(dos::MapPath(bbsDir + "HRBDOOR.DA1"), host + "/HRBDOOR.DA1") << bbsDir;
      // TMP, then TEMP: the swap directory is that folder, and a swap name there fits.
      for (const char* var : {"TMP", "TEMP"}) {
        Fresh();
        setenv(var, Named(shape.rel, form).c_str(), 1);
        dos::MakeDosEnvironment();
        Str255 dir;
        ASSERT_TRUE(FindSwapDir(dir)) << var << "=" << EnvGet(var);
        EXPECT_EQ(dos::MapPath(dir), host) << var << " " << dir;
        EXPECT_LE(dir.size() + 8, 80u) << dir;
      }
    }
    // The door's own folder, TMP and TEMP unset: the swap file goes there.
    Fresh();
    Cd(shape.rel);
    dos::MakeDosEnvironment();
    Str255 dir;
    ASSERT_TRUE(FindSwapDir(dir)) << shape.label;
    EXPECT_EQ(dos::MapPath(dir), host) << dir;
    EXPECT_LE(dir.size() + 8, 80u) << dir;
    Cd("");
    // A host-form COMSPEC (with an argument) is the host program it names.
    const std::string program = host + "/run-sh";
    Touch(shape.rel + "/run-sh", "#!/bin/sh\n");
    chmod(program.c_str(), 0755);
    for (const std::string& comspec : {program, program + " -l"}) {
      Fresh();
      setenv("COMSPEC", comspec.c_str(), 1);
      dos::MakeDosEnvironment();
      FindCommandProcessor();
      std::string found;
      ASSERT_TRUE(dos::MapDosPathForLookup(ComspecPath, found)) << comspec;
      EXPECT_EQ(found, program) << comspec << " gave " << ComspecPath;
      EXPECT_EQ(ComspecArgs, comspec == program ? "" : "-l ") << comspec;
    }
  }
}

// The configuration record's text-files folder: the door's own screen files are found
// there whatever its length, and the record keeps its text.
TEST_F(LongFoldersTest, TheTextFilesFolderOfAnyLengthHoldsTheDoorsScreenFiles) {
  for (const Shape& shape : Shapes()) {
    Touch(shape.rel + "/CHATSTART.ANS", "chat");
    for (int form = 0; form < 3; ++form) {
      SCOPED_TRACE(std::string(shape.label) + ", form " + std::to_string(form));
      Fresh();
      std::string given = Named(shape.rel, form);
      if (given.back() != '/') given += form == 2 ? '\\' : '/';
      if (given.size() > 121) continue;  // more than the record's field holds
      SetBbsConfigString(BbsConfigField::TextFilesDir, given);
      const Str255 folder = TextFilesFolder();
      EXPECT_LE(folder.size() + 9, 79u) << folder;
      EXPECT_EQ(dos::MapPath(folder + "CHATSTART.ANS"), root_ + "/" + shape.rel + "/CHATSTART.ANS");
      EXPECT_EQ(BbsConfigString(BbsConfigField::TextFilesDir), given);
      if (given.size() + 9 <= 79) {
        EXPECT_EQ(folder, given) << "a name that fits stays as it is";
      }
    }
  }
  SetBbsConfigString(BbsConfigField::TextFilesDir, "");
}

}  // namespace

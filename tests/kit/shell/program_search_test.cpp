// ResolvePath, FindProgram, FindCommandProcessor and FindSwapDir on a tree mapped as C:.
#include "kit/shell/program_search.h"

#include <gtest/gtest.h>

#include "kit/shell/path_resolution.h"
#include "tests/kit/shell/shell_fixture.h"

namespace {

namespace fs = std::filesystem;

// The tests share this tree, reached as drive C: through the base class, with C:\A\B as the
// current directory. EDIT exists in BIN as .COM and .EXE and again in DOS, so both the extension
// order and the directory order of a search can be seen.
class ProgramSearchTest : public shelltest::ShellTree {
 protected:
  void SetUp() override {
    ShellTree::SetUp();
    Touch("X.EXE");
    Touch("A/B/keep.txt");
    Touch("LONGFILENAME.TEXT");
    Touch("BIN/EDIT.COM");
    Touch("BIN/EDIT.EXE");
    Touch("BIN/RUN.BAT");
    Touch("BIN/tool", "#!/bin/sh\n");
    // The file has no DOS extension, so the execute permission is what marks it as a program; the
    // searches below expect it as TOOL.EXE.
    fs::permissions(root_ + "/BIN/tool", fs::perms::owner_all);
    Touch("DOS/EDIT.EXE");
    Touch("DOS/COMMAND.COM");
    Cd("A/B");
  }
};

TEST_F(ProgramSearchTest, ResolvePathTable) {
  const std::string longDir = std::string(66, 'D');  // 66 characters with the backslash: 67
  struct Row {
    std::string path;
    bool keepName;
    int result;  // flags, or the error
    const char* full;
    const char* name;
    const char* ext;
  };
  const int file = PathHasDrive | PathHasDir | PathHasName | PathHasExt | PathIsFile;
  const Row rows[] = {
      {"C:..\\..\\X.EXE", true, file | 0x2000, "C:\\X.EXE", "X", ".EXE"},
      {"  x.exe", true, PathHasName | PathHasExt, "C:\\A\\B\\x.exe", "x", ".exe"},
      {"\\LONGFILENAME.TEXT", true, PathHasDir | PathHasName | PathHasExt, "C:\\LONGFILE.TEX",
       "LONGFILE", ".TEX"},
      {"C:\\BIN\\*.E?E", true, PathHasDrive | PathHasDir | PathHasName | PathHasExt | PathWildcard,
       "C:\\BIN\\*.E?E", "*", ".E?E"},
      {"...", true, PathHasDir | PathIsDirectory | 0x1000, "C:\\", "", ""},
      {"..", true, PathHasDir | PathIsDirectory | 0x1000, "C:\\A\\", "", ""},
      {"C:\\A", false, PathHasDrive | PathHasDir | 0x1000, "C:\\A\\", "", ""},
      {"C:\\A", true, PathHasDrive | PathHasDir | PathHasName, "C:\\A", "A", ""},
      {"\\", true, PathHasDir | PathIsDirectory, "C:\\", "", ""},
      {"C:", true, PathHasDrive | PathIsDirectory | 0x1000, "C:\\A\\B\\", "", ""},
      {"..x", true, PathBadDots, "", "", ""},
      {"C:\\" + longDir + "\\F", true, PathDirTooLong, "", "", ""},
      {"1:FOO", true, PathBadDrive, "", "", ""},
      {"`:FOO", true, PathNoDrive, "", "", ""},  // drive number 0: no drive a call can use
      {"Q:FOO", true, PathNoDrive, "", "", ""},
      {"C:\\NOPE\\X.EXE", true, PathNoDirectory, "", "", ""},
  };
  for (const Row& r : rows) {
    Str255 path = r.path;
    const int got = ResolvePath(path, r.keepName);
    EXPECT_EQ(got, r.result) << r.path;
    EXPECT_EQ(path, r.full) << r.path;
    // A failed call must leave the path empty; the name and extension are compared only after a
    // success, when the result holds flags.
    if (got >= 0) {
      EXPECT_EQ(PathName, r.name) << r.path;
      EXPECT_EQ(PathExt, r.ext) << r.path;
    }
  }
}

TEST_F(ProgramSearchTest, MissingDiskGivesAnErrorAndNoPrompt) {
  setenv("ZEPHYR_DRIVES", ("C=" + root_ + ",A=" + root_ + "/no-disk-in-drive").c_str(), 1);
  Str255 path = "a:foo";
  const int got = ResolvePath(path, true);
  EXPECT_TRUE(got == PathCriticalError || got == PathNoDrive) << got;
  EXPECT_EQ(path, "");
}

TEST_F(ProgramSearchTest, FindProgramOrder) {
  setenv("PATH", "C:\\NOWHERE;;C:\\BIN;C:\\DOS", 1);
  // With this directory, DOS\EDIT names an existing place below C:\A\B that holds no EDIT. The
  // search must stop there and not go on to C:\DOS\EDIT.EXE, which PATH would reach.
  Touch("A/B/DOS/readme.txt");
  struct Row {
    const char* name;
    int result;
    const char* path;
  };
  const Row rows[] = {
      {"EDIT", ProgramFound, "C:\\BIN\\EDIT.COM"},  // .COM before .EXE, missing PATH dir passed
      {"RUN.BAT", ProgramBatch, "C:\\BIN\\RUN.BAT"},
      {"RUN", ProgramBatch, "C:\\BIN\\RUN.BAT"},
      {"TOOL", ProgramFound, "C:\\BIN\\TOOL.EXE"},  // a host program answers to NAME.EXE
      {"DOS\\EDIT", ProgramNotFound, ""},           // a directory given: no PATH search
      {"E*", PathBadDots, ""},
      {"C:\\BIN\\", PathBadDots, ""},
      {"NOTHING", ProgramNotFound, ""},
      {"", ProgramNoComspec, ""},
  };
  for (const Row& r : rows) {
    Str255 path = r.name;
    EXPECT_EQ(FindProgram(path), r.result) << r.name;
    if (r.result > 0) {
      EXPECT_EQ(path, r.path) << r.name;
    }
  }
  // The current directory comes before PATH.
  Touch("A/B/EDIT.EXE");
  Str255 path = "edit";
  EXPECT_EQ(FindProgram(path), ProgramFound);
  // The current directory wins although it has only an .EXE and BIN has a .COM, so directory order
  // counts before extension order. The typed case is kept and the extension is added in capitals.
  EXPECT_EQ(path, "C:\\A\\B\\edit.EXE");
  // An empty name asks for the command processor, so the result follows ComspecPath:
  // ProgramNoComspec in the table above, ProgramComspec once a path is set.
  ComspecPath = "C:\\DOS\\COMMAND.COM";
  path = "";
  EXPECT_EQ(FindProgram(path), ProgramComspec);
}

TEST_F(ProgramSearchTest, CommandProcessorFromComspecOrTheSearch) {
  struct Row {
    const char* comspec;  // nullptr: unset
    const char* path;
    const char* wantPath;
    const char* wantArgs;
  };
  const Row rows[] = {
      {"C:\\DOS\\COMMAND.COM /E:1024", "", "C:\\DOS\\COMMAND.COM", "/E:1024 "},
      {"  C:\\DOS\\COMMAND.COM", "", "C:\\DOS\\COMMAND.COM", ""},
      {"C:\\NOPE\\COMMAND.COM", "C:\\DOS", "C:\\DOS\\COMMAND.COM", ""},  // falls back along PATH
      {"C:\\DOS", "C:\\DOS", "C:\\DOS\\COMMAND.COM", ""},                // a directory: falls back
      {"C:\\BIN\\TOOL /X", "", "C:\\BIN\\TOOL.EXE", "/X "},
      {nullptr, "", "", ""},  // none at all
      {"C:\\NOPE\\COMMAND.COM", "", "", ""},
  };
  for (const Row& r : rows) {
    // A path already found is kept, so without this every row after the first would repeat its
    // answer. ComspecArgs is not cleared here: the row with COMSPEC unset follows one that left
    // "/X ", so the call itself has to empty it.
    ComspecPath.clear();
    if (r.comspec != nullptr)
      setenv("COMSPEC", r.comspec, 1);
    else
      unsetenv("COMSPEC");
    setenv("PATH", r.path, 1);
    FindCommandProcessor();
    EXPECT_EQ(ComspecPath, r.wantPath) << (r.comspec ? r.comspec : "(unset)");
    EXPECT_EQ(ComspecArgs, r.wantArgs) << (r.comspec ? r.comspec : "(unset)");
  }
  // Once found it stays found.
  setenv("COMSPEC", "C:\\DOS\\COMMAND.COM", 1);
  ComspecPath.clear();
  FindCommandProcessor();
  unsetenv("COMSPEC");
  FindCommandProcessor();
  EXPECT_EQ(ComspecPath, "C:\\DOS\\COMMAND.COM");
}

TEST_F(ProgramSearchTest, SwapDirectoryPassesOverWhatCannotTakeAFile) {
  fs::create_directories(root_ + "/RO");
  fs::create_directories(root_ + "/TEMP");
  fs::permissions(root_ + "/RO", fs::perms::owner_read | fs::perms::owner_exec);
  struct Row {
    const char* tmp;
    const char* temp;
    const char* want;
  };
  // The result ends in one backslash whether or not the variable does.
  const Row rows[] = {
      {"C:\\RO", "C:\\TEMP", "C:\\TEMP\\"},  // read-only TMP passed over for TEMP
      {"C:\\NOPE", "C:\\TEMP\\", "C:\\TEMP\\"},
      {"C:\\X.EXE", nullptr, "C:\\A\\B\\"},  // a file: the current directory
      {nullptr, nullptr, "C:\\A\\B\\"},
  };
  for (const Row& r : rows) {
    // A null entry has to remove the variable, or a value from an earlier row or the host
    // environment would be used.
    if (r.tmp)
      setenv("TMP", r.tmp, 1);
    else
      unsetenv("TMP");
    if (r.temp)
      setenv("TEMP", r.temp, 1);
    else
      unsetenv("TEMP");
    Str255 dir;
    EXPECT_TRUE(FindSwapDir(dir)) << (r.tmp ? r.tmp : "-");
    EXPECT_EQ(dir, r.want) << (r.tmp ? r.tmp : "-");
  }
  // A read-only current directory: the root, which has no attributes to show it (making
  // the file there is what fails then).
  unsetenv("TMP");
  unsetenv("TEMP");
  Cd("RO");
  Str255 dir;
  EXPECT_TRUE(FindSwapDir(dir));
  EXPECT_EQ(dir, "C:\\");
}

}  // namespace

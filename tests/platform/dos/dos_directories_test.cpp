// DOS directories and the file services the shell needs: current directories per drive,
// the 8.3 view of a search, the command drive, critical errors, unique files, handle
// duplication and the FAT-like extension of a file.
#include "platform/dos/directories.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "platform/dos/critical_error.h"
#include "platform/dos/files.h"
#include "platform/dos/memory.h"
#include "platform/dos/paths.h"
#include "platform/machine/interrupts.h"
#include "platform/machine/machine.h"
#include "platform/memory/real_memory.h"
#include "tests/support/drive_tree.h"
#include "tests/support/file_size_limit.h"

namespace fs = std::filesystem;
namespace dos = platform::dos;

namespace {

class DosDirectoriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ResetMachine();
    fs::create_directories(root_ + "/art/sub");
    Touch("/art/Logo.ans", "logo");
    Touch("/art/longfilename.text", "long");
    Touch("/art/README", "plain");
    Touch("/art/tool", "#!/bin/sh\n");
    fs::permissions(root_ + "/art/tool", fs::perms::owner_all);
    // An empty directory is the root of D. It is set before and after each test, so a
    // ChangeDirectory on D in one test does not decide how "D:NAME" resolves in the next.
    dos::SetDriveDirectory('D', "");
    // A transfer area of our own in emulated memory.
    dos::SetDta(0x50000000);
  }
  void TearDown() override { dos::SetDriveDirectory('D', ""); }
  void Touch(const std::string& rel, const std::string& text) {
    std::ofstream(root_ + rel) << text;
  }
  // Reads the name at segment 0x5000, offset 0, where SetUp put the transfer area, so it holds the
  // latest match only until the next search call overwrites it.
  static std::string DtaName() {
    return reinterpret_cast<const char*>(
        platform::realMemory().At(platform::Linear(0x5000, dos::DtaField::Name)));
  }
  static uint8_t DtaAttr() {
    return platform::realMemory().Byte(platform::Linear(0x5000, dos::DtaField::Attribute));
  }
  // The set drops the order of the matches, which depends on the host folder. Any error ends the
  // loop, so an empty set can mean no match or a bad path; tests that care about the code call
  // FindFirst themselves.
  std::set<std::string> FindAll(const std::string& pattern, uint8_t attr) {
    std::set<std::string> names;
    for (int err = dos::FindFirst(pattern, attr); err == 0; err = dos::FindNext())
      names.insert(DtaName());
    return names;
  }

  // Drive D is the tree; drive A is mapped to a folder that is not there (a drive without
  // its disk).
  testsupport::DriveTree tree_{"D=%,A=%/no-disk"};
  // Must stay declared after tree_, because members are initialised in declaration order and this
  // one reads the tree's root.
  const std::string root_ = tree_.Root();
  const fs::path oldCwd_ = fs::current_path();
};

TEST_F(DosDirectoriesTest, EachDriveKeepsItsCurrentDirectory) {
  std::string dir;
  ASSERT_EQ(dos::GetCurrentDirectory(0, dir), 0);
  // The DOS form has no leading separator and uses backslashes: "/home/x" is expected as "home\x".
  std::string want = std::string(oldCwd_).substr(1);
  for (char& c : want) c = c == '/' ? '\\' : c;
  EXPECT_EQ(dir, want);
  // Drive D is not the current one: its directory changes without moving the host's.
  ASSERT_EQ(dos::ChangeDirectory("D:\\ART"), 0);
  EXPECT_EQ(fs::current_path(), oldCwd_);
  // Drive numbers count from 1 for A, so 4 is D, while 0 means the current drive. The answer is
  // "art" although "ART" was typed: the host's spelling is reported.
  ASSERT_EQ(dos::GetCurrentDirectory(4, dir), 0);
  EXPECT_EQ(dir, "art");
  std::string host;
  // Without a backslash after the colon the name is resolved from D's current directory, here art,
  // and matched without regard to case.
  ASSERT_TRUE(dos::MapDosPath("D:LOGO.ANS", host));
  EXPECT_EQ(host, root_ + "/art/Logo.ans");
  EXPECT_EQ(dos::ChangeDirectory("D:SUB"), 0);
  ASSERT_EQ(dos::GetCurrentDirectory(4, dir), 0);
  EXPECT_EQ(dir, "art\\sub");
  EXPECT_EQ(dos::ChangeDirectory("D:..\\.."), 0);
  ASSERT_EQ(dos::GetCurrentDirectory(4, dir), 0);
  EXPECT_EQ(dir, "");
  EXPECT_EQ(dos::ChangeDirectory("D:\\ART\\LOGO.ANS"), dos::kPathNotFound);
  EXPECT_EQ(dos::ChangeDirectory("D:\\NOWHERE"), dos::kPathNotFound);
  // The current drive's directory is the host working directory.
  fs::current_path(root_);
  // With the host standing in the tree, a name without a drive letter resolves there, and drive 0
  // now answers relative to the mapped root instead of giving the full host path.
  ASSERT_EQ(dos::ChangeDirectory("ART"), 0);
  EXPECT_EQ(fs::current_path(), fs::path(root_ + "/art"));
  ASSERT_EQ(dos::GetCurrentDirectory(0, dir), 0);
  EXPECT_EQ(dir, "art");
  EXPECT_EQ(dos::GetCurrentDirectory(17, dir), dos::kInvalidDrive);  // Q: not mapped
}

TEST_F(DosDirectoriesTest, SearchSeesAnEightThreeViewWithHostProgramsAsExe) {
  // "tool" is listed as tool.exe because it is executable and has no extension; README has no
  // extension either but is not executable. The folder sub is left out until the directory
  // attribute is asked for.
  EXPECT_EQ(FindAll("D:\\ART\\*.*", 0), (std::set<std::string>{"Logo.ans", "README", "tool.exe"}));
  EXPECT_EQ(FindAll("D:\\ART\\*.*", dos::kAttrDirectory),
            (std::set<std::string>{".", "..", "Logo.ans", "README", "sub", "tool.exe"}));
  EXPECT_EQ(FindAll("D:\\ART\\L?GO.*", 0), (std::set<std::string>{"Logo.ans"}));
  EXPECT_EQ(FindAll("D:\\ART\\TOOL.EXE", 0), (std::set<std::string>{"tool.exe"}));
  EXPECT_EQ(FindAll("D:\\ART\\LONGFILENAME.TEXT", 0), (std::set<std::string>{}));  // LONGFILE.TEX
  ASSERT_EQ(dos::FindFirst("D:\\ART\\LOGO.ANS", 0), 0);
  EXPECT_EQ(DtaAttr(), dos::kAttrArchive);
  EXPECT_EQ(platform::realMemory().Dword(platform::Linear(0x5000, dos::DtaField::Size)), 4u);
  EXPECT_EQ(dos::FindNext(), dos::kNoMoreFiles);
  EXPECT_EQ(dos::FindFirst("D:\\ART\\NOTHERE.*", 0), dos::kNoMoreFiles);
  EXPECT_EQ(dos::FindFirst("D:\\NODIR\\*.*", 0), dos::kPathNotFound);

  // Lookups find the host program by its DOS name; a create never takes it over.
  uint8_t attr = 0;
  EXPECT_EQ(dos::GetAttributes("D:\\ART\\TOOL.EXE", attr), 0);
  EXPECT_EQ(attr & dos::kAttrDirectory, 0);
  uint16_t h = 0;
  // The lookup above found "tool" under this name. Had the create used the same match, it would
  // have truncated the script; its 10 bytes and the separate TOOL.EXE show that it did not.
  ASSERT_EQ(dos::Create("D:\\ART\\TOOL.EXE", h), 0);
  dos::Close(h);
  EXPECT_EQ(fs::file_size(root_ + "/art/tool"), 10u);
  EXPECT_TRUE(fs::exists(root_ + "/art/TOOL.EXE"));
}

TEST_F(DosDirectoriesTest, CommandDriveHoldsTheCommandProcessor) {
  ASSERT_EQ(dos::CommandDriveLetter(), 'Z');
  EXPECT_EQ(dos::CommandProcessorPath(), "Z:\\COMMAND.COM");
  EXPECT_TRUE(dos::IsCommandProcessor("z:/command.com"));
  uint8_t attr = 0;
  ASSERT_EQ(dos::GetAttributes("Z:\\COMMAND.COM", attr), 0);
  EXPECT_EQ(attr & dos::kAttrDirectory, 0);
  ASSERT_EQ(dos::GetAttributes("Z:\\", attr), 0);
  EXPECT_EQ(attr, dos::kAttrDirectory);
  EXPECT_EQ(FindAll("Z:\\COMMAND.COM", 0), (std::set<std::string>{"COMMAND.COM"}));
  std::string dir;
  // Drive 26 is Z, which answers like a mapped drive standing in its root.
  EXPECT_EQ(dos::GetCurrentDirectory(26, dir), 0);
  EXPECT_EQ(dir, "");
  EXPECT_EQ(dos::ChangeDirectory("Z:\\"), 0);
  EXPECT_EQ(dos::ChangeDirectory("Z:\\DOS"), dos::kPathNotFound);
  // A sysop who maps Z takes the letter over.
  setenv("ZEPHYR_DRIVES", ("Z=" + root_).c_str(), 1);
  // The letter 0 means there is no command drive. The variable is seen at the next call, without a
  // machine reset.
  EXPECT_EQ(dos::CommandDriveLetter(), 0);
  EXPECT_FALSE(dos::IsCommandProcessor("Z:\\COMMAND.COM"));
}

// The handler is a plain function, so the test steers it and counts its calls through these
// globals.
uint8_t gAnswer = dos::kCriticalFail;
int gCriticalCalls = 0;
// AL carries the drive in and the answer out, so the drive has to be checked before set_al
// overwrites it.
void AnswerCritical(platform::Regs& r) {
  ++gCriticalCalls;
  EXPECT_EQ(r.al(), 0);       // drive A
  EXPECT_EQ(r.di & 0xFF, 2);  // not ready
  r.set_al(gAnswer);
}

TEST_F(DosDirectoriesTest, UnreachableDriveRaisesTheCriticalErrorWithoutAPrompt) {
  std::string dir;
  uint8_t attr = 0;
  // No handler: the platform's own fails the call.
  EXPECT_EQ(dos::GetCurrentDirectory(1, dir), dos::kFailOnCriticalError);
  EXPECT_EQ(dos::FindFirst("A:FOO", 0), dos::kFailOnCriticalError);
  platform::SetIntVec(dos::kCriticalErrorVector, platform::RegisterSoftInt(AnswerCritical));
  gCriticalCalls = 0;
  gAnswer = dos::kCriticalIgnore;
  // Ignore lets each call go on with nothing behind the drive: the directory query succeeds, the
  // attribute query finds no file. Each raises the error once, which makes two calls.
  EXPECT_EQ(dos::GetCurrentDirectory(1, dir), 0);
  EXPECT_EQ(dos::GetAttributes("A:\\FOO", attr), dos::kFileNotFound);
  EXPECT_EQ(gCriticalCalls, 2);
  gAnswer = dos::kCriticalRetry;  // retried a few times, then failed
  gCriticalCalls = 0;
  // The handler keeps answering retry, so only the limit of three calls ends the loop.
  EXPECT_EQ(dos::ChangeDirectory("A:\\"), dos::kFailOnCriticalError);
  EXPECT_EQ(gCriticalCalls, 3);
  // A drive letter that is not mapped at all is an invalid drive, no critical error.
  gCriticalCalls = 0;
  EXPECT_EQ(dos::GetCurrentDirectory(2, dir), dos::kInvalidDrive);
  EXPECT_EQ(gCriticalCalls, 0);
}

TEST_F(DosDirectoriesTest, UniqueFilesAreNewOwnerOnlyAndNeverFollowLinks) {
  uint16_t a = 0, b = 0;
  std::string nameA, nameB;
  ASSERT_EQ(dos::CreateUnique("D:\\ART\\", a, nameA), 0);
  ASSERT_EQ(dos::CreateUnique("D:\\ART", b, nameB), 0);
  EXPECT_NE(nameA, nameB);
  // Both spellings of the folder are accepted. The prefix is 7 characters, so a length of 15
  // leaves 8 for the generated name.
  EXPECT_EQ(nameA.substr(0, 7), "D:\\ART\\");
  EXPECT_EQ(nameA.size(), 15u);
  std::string host;
  ASSERT_TRUE(dos::MapDosPath(nameA, host));
  struct stat st;
  ASSERT_EQ(stat(host.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  dos::Close(a);
  dos::Close(b);
  uint16_t h = 0;
  EXPECT_EQ(dos::CreateNew(nameA, h), dos::kFileExists);
  // The link points to a file that does not exist, so a create that followed it would make
  // "target" appear.
  ASSERT_EQ(symlink((root_ + "/target").c_str(), (root_ + "/link").c_str()), 0);
  EXPECT_NE(dos::CreateNew("D:\\link", h), 0);
  EXPECT_FALSE(fs::exists(root_ + "/target"));
  // Starts as true so that the false below must come from the call.
  bool remote = true;
  ASSERT_EQ(dos::Open(nameA, dos::kAccessRead, h), 0);
  EXPECT_EQ(dos::IoctlIsRemote(h, remote), 0);
  EXPECT_FALSE(remote);
  dos::Close(h);
}

TEST_F(DosDirectoriesTest, StandardHandlesAreRedirectedAndPutBack) {
  EXPECT_EQ(dos::HostDescriptor(1), -1);  // CON
  uint16_t file = 0, kept = 0;
  ASSERT_EQ(dos::Create("D:\\OUT.TXT", file), 0);
  // The console has to be duplicated before handle 1 is redirected, or nothing would be left to
  // restore it from.
  ASSERT_EQ(dos::DupHandle(1, kept), 0);
  ASSERT_EQ(dos::ForceDupHandle(file, 1), 0);
  // Handle 1 is a duplicate of its own, so the file stays open for the write below after its first
  // handle is closed.
  ASSERT_EQ(dos::Close(file), 0);
  uint32_t n = 0;
  ASSERT_EQ(dos::Write(1, "via stdout", 10, n), 0);
  EXPECT_GE(dos::HostDescriptor(1), 0);
  ASSERT_EQ(dos::ForceDupHandle(kept, 1), 0);
  ASSERT_EQ(dos::Close(kept), 0);
  EXPECT_EQ(dos::HostDescriptor(1), -1);
  std::ifstream in(root_ + "/OUT.TXT");
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "via stdout");
  EXPECT_EQ(dos::DupHandle(77, kept), dos::kInvalidHandle);
}

TEST_F(DosDirectoriesTest, WritingPastTheEndAllocatesTheGapSoAFullDiskFailsIt) {
  uint16_t h = 0;
  ASSERT_EQ(dos::Create("D:\\GAP.BIN", h), 0);
  int64_t pos = 0;
  uint32_t n = 0;
  // The file is empty, so one byte at offset 65535 makes it 65536 bytes long. st_blocks counts
  // units of 512 bytes, so a sparse file would show far fewer than the size needs.
  ASSERT_EQ(dos::Seek(h, 65535, 0, pos), 0);
  ASSERT_EQ(dos::Write(h, "x", 1, n), 0);
  EXPECT_EQ(n, 1u);
  struct stat st;
  ASSERT_EQ(stat((root_ + "/GAP.BIN").c_str(), &st), 0);
  EXPECT_GE(st.st_blocks * 512, 65536);  // no hole
  // A file-size limit stands for a full disk: the write after a far seek fails whole.
  {
    // The limit lies above the present 65536 bytes and below the seek target of 1048576, so only
    // the far write hits it. That write returns no error and reports the full disk through a count
    // of 0, which replaces the 1 left in n.
    testsupport::FileSizeLimit full(100000);
    ASSERT_EQ(dos::Seek(h, 1 << 20, 0, pos), 0);
    EXPECT_EQ(dos::Write(h, "y", 1, n), 0);
  }
  EXPECT_EQ(n, 0u);
  dos::Close(h);
}

}  // namespace

// SwapExec: each medium really used, the door's memory back byte for byte at the same
// segments (and really gone while the child ran), the result table, redirections reaching
// the child, and the failures that must leave the door as it was.
#include "kit/shell/swap_exec.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "comm/port.h"
#include "kit/shell/program_search.h"
#include "platform/dos/dos_environment.h"
#include "platform/dos/exec.h"
#include "platform/dos/files.h"
#include "platform/dos/memory.h"
#include "platform/dos/version.h"
#include "platform/host/child_process.h"
#include "platform/machine/machine.h"
#include "platform/memory/ems.h"
#include "platform/memory/real_memory.h"
#include "platform/memory/xms.h"
#include "tests/kit/shell/shell_fixture.h"
#include "tests/support/file_size_limit.h"

namespace {

namespace dos = platform::dos;
namespace fs = std::filesystem;

struct BlockImage {
  uint16_t mcb;
  uint16_t size;
  uint64_t sum;
};

// Every block the door owns, with a checksum of its MCB and data.
std::vector<BlockImage> DoorImage() {
  std::vector<BlockImage> image;
  const uint16_t psp = dos::ProgramPsp();
  const platform::RealMemory& m = platform::realMemory();
  for (const dos::McbInfo& b : dos::MemoryChain()) {
    if (b.owner != psp) continue;
    uint64_t sum = 1469598103934665603ull;
    const uint32_t start = platform::Linear(b.mcb, 0), end = start + (b.size + 1u) * 16;
    for (uint32_t a = start; a < end; ++a) sum = (sum ^ m.Byte(a)) * 1099511628211ull;
    image.push_back({b.mcb, b.size, sum});
  }
  return image;
}

bool operator==(const BlockImage& a, const BlockImage& b) {
  return a.mcb == b.mcb && a.size == b.size && a.sum == b.sum;
}

// The door's image as DoSpawn writes it out and as it has read it back.
std::vector<BlockImage> gOut, gIn;
int gSwaps = 0;
void TakeImage(bool swappedIn) {
  (swappedIn ? gIn : gOut) = DoorImage();
  gSwaps += swappedIn ? 1 : 0;
}

// What a test's child runner saw of the door while it "ran".
bool gDoorGone = false;
int gFakeRuns = 0;
int FakeRunner(const dos::ChildCommand&, uint16_t& result) {
  ++gFakeRuns;
  const uint16_t psp = dos::ProgramPsp();
  bool gone = true;
  for (const dos::McbInfo& b : dos::MemoryChain())
    if (b.owner == psp && b.mcb != psp - 1) gone = false;  // only the resident block is left
  gone = gone && dos::McbSize(static_cast<uint16_t>(psp - 1)) < 0x800;
  // The end of the door's block now holds the child's image.
  gone = gone && platform::realMemory().Byte(platform::Linear(static_cast<uint16_t>(psp + 0x7F0),
                                                              0)) == dos::kChildMemoryFill;
  gDoorGone = gone;
  result = 0x0007;
  return 0;
}

class SwapExecTest : public shelltest::ShellTree {
 protected:
  void SetUp() override {
    platform::ResetMachine();
    ASSERT_EQ(MemBlocksInUse(), 0);
    dos::ResetDosMemory({.heapParagraphs = 0x800});
    platform::InstallEms(1024);
    platform::InstallXms(2048);
    ShellTree::SetUp();
    platform::StartChildProcesses();
    SwapImageHook = TakeImage;
    fs::create_directories(root_ + "/TMP");
    setenv("TMP", "C:\\TMP", 1);
    setenv("COMSPEC", "Z:\\COMMAND.COM", 1);
    EnvSet("TMP=C:\\TMP");  // the kit's copy: the child gets it (and TMP in host form)
    // Door data on the heap, the last of it in an extra DOS block above the door's own.
    for (size_t i = 0; i < 3; ++i) {
      void* p = nullptr;
      ASSERT_TRUE(MemAlloc(p, i == 2 ? 40000 : 9000));
      for (uint32_t k = 0; k < (i == 2 ? 40000u : 9000u); ++k)
        static_cast<uint8_t*>(p)[k] = uint8_t(k * 13 + i);
      blocks_.push_back({p, i == 2 ? 40000u : 9000u});
    }
    blocksBefore_ = MemBlocksInUse();
    Cd("");
  }
  void TearDown() override {
    for (auto& [p, n] : blocks_) MemFree(p, n);
    blocksBefore_ = 0;
    SwapImageHook = nullptr;
    ShellTree::TearDown();
    dos::gChildRunner = nullptr;
    dos::SetDosVersion(5, 0);
    platform::InstallEms(0);
    platform::InstallXms(0);
    dos::ResetDosMemory();
  }
  std::string Read(const std::string& rel) {
    std::ifstream in(root_ + "/" + rel);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool TmpEmpty() { return fs::is_empty(root_ + "/TMP"); }

  std::vector<std::pair<void*, uint32_t>> blocks_;
};

TEST_F(SwapExecTest, EachMediumMovesTheDoorOutAndBackToTheSameSegments) {
  struct Row {
    uint32_t emsKb, xmsKb;
    int method;
  };
  const Row rows[] = {{1024, 2048, 1}, {0, 2048, 2}, {0, 0, 4}};
  for (const Row& r : rows) {
    platform::InstallEms(r.emsKb);
    platform::InstallXms(r.xmsKb);
    gSwaps = 0;
    // The child lists the swap directory and the door's descriptors: the file medium's
    // image is open in the door without a name (a killed door leaves nothing on disk).
    EXPECT_EQ(
        SwapExec("", "/C ls -A $TMP; ls -l /proc/$PPID/fd >C:\\LIST.TXT", 0x207, 0xFFFF, true), 0)
        << r.method;
    EXPECT_EQ(gSwaps, 1);
    EXPECT_EQ(LastSwap.method, r.method);
    ASSERT_GE(gOut.size(), 3u) << "the environment, the door's block and an extra block";
    EXPECT_EQ(LastSwap.extraBlocks, gOut.size() - 1);
    const std::string list = Read("LIST.TXT");
    EXPECT_EQ(list.rfind("total", 0), 0u) << "nothing in TMP by name: " << list;
    EXPECT_EQ(list.find("TMP/") != std::string::npos, r.method == 4) << list;
    EXPECT_EQ(list.find("(deleted)") != std::string::npos, r.method == 4) << list;
    EXPECT_TRUE(TmpEmpty()) << "swap file left behind";
    EXPECT_EQ(gIn, gOut) << "method " << r.method;
    EXPECT_TRUE(platform::ems() == nullptr || platform::ems()->OpenHandles() == 1);
    EXPECT_TRUE(platform::xms() == nullptr || platform::xms()->OpenHandles() == 0);
  }
}

TEST_F(SwapExecTest, TheDoorIsReallyGoneWhileTheChildRuns) {
  dos::gChildRunner = FakeRunner;
  gFakeRuns = 0;
  EXPECT_EQ(SwapExec("", "", 0x207, 0xFFFF, true), 0x0007);
  EXPECT_EQ(gFakeRuns, 1);
  EXPECT_TRUE(gDoorGone);
  EXPECT_EQ(gIn, gOut);
}

TEST_F(SwapExecTest, ResultTable) {
  Touch("NOTEXEC.EXE", "plain data, no program");
  Touch("IN.TXT", "from the input file\n");
  setenv("PATH", "", 1);
  struct Row {
    const char* prog;
    std::string cmd;
    uint16_t result;
  };
  const Row rows[] = {
      {"", "/C exit 3", 0x0003},
      {"NOPROG", "", 0x0200},
      {"E*", "", 0x0203},
      {"Q:\\X.EXE", "", 0x0201},
      {"NOTEXEC.EXE", "", 0x0305},  // DOS refused the exec
      {"", "/C cat <MISSING.TXT", 0x0602},
      {"", "/C cat >", 0x0600},
      {"", "/C kill -INT $$", 0x0100},   // Ctrl-C
      {"", "/C kill -TERM $$", 0x020F},  // another signal
  };
  for (const Row& r : rows) {
    gIn.clear();
    gOut.clear();
    EXPECT_EQ(SwapExec(r.prog, r.cmd, 0x207, 0xFFFF, true), r.result) << r.prog << " " << r.cmd;
    // Written out and read back, or (a failure before the child) never gone.
    if (!gOut.empty()) {
      EXPECT_EQ(gIn.empty() ? DoorImage() : gIn, gOut) << r.prog << " " << r.cmd;
    }
  }
  // No command processor at all.
  EnvSet("COMSPEC=");
  ComspecPath.clear();
  EXPECT_EQ(SwapExec("", "", 0x207, 0xFFFF, true), 0x0207);
}

// A redirection that cannot be opened after one that was: the handle already moved is put
// back (standard input is the console again) before the door goes on.
TEST_F(SwapExecTest, AFailedRedirectionPutsTheEarlierOnesBack) {
  Touch("IN.TXT", "from the input file\n");
  ASSERT_EQ(platform::dos::HostDescriptor(0), -1);
  EXPECT_EQ(SwapExec("", "/C cat <IN.TXT >NODIR\\OUT.TXT", 0x207, 0xFFFF, true), 0x0603);
  EXPECT_EQ(platform::dos::HostDescriptor(0), -1);
  EXPECT_EQ(platform::dos::HostDescriptor(1), -1);
}

TEST_F(SwapExecTest, RedirectionsAndLongTailsReachTheChild) {
  Touch("IN.TXT", "line from IN.TXT\n");
  EXPECT_EQ(SwapExec("", "/C cat <IN.TXT >OUT.TXT", 0x207, 0xFFFF, true), 0);
  EXPECT_EQ(Read("OUT.TXT"), "line from IN.TXT\n");
  EXPECT_EQ(SwapExec("", "/C echo more >>OUT.TXT", 0x207, 0xFFFF, true), 0);
  EXPECT_EQ(Read("OUT.TXT"), "line from IN.TXT\nmore\n");
  EXPECT_EQ(SwapExec("", "/C ls /no/such/dir >&ERR.TXT", 0x207, 0xFFFF, true) & 0xFF00, 0);
  EXPECT_NE(Read("ERR.TXT").find("no/such/dir"), std::string::npos);
  // A tail beyond DOS's 126 characters reaches a host child whole.
  const std::string word(140, 'w');
  EXPECT_EQ(SwapExec("", "/C echo " + word + " >LONG.TXT", 0x207, 0xFFFF, true), 0);
  EXPECT_EQ(Read("LONG.TXT"), word + "\n");
  // A batch file runs through the command processor.
  Touch("RUN.BAT", "echo batch \"$1\" >BAT.TXT\n");
  EXPECT_EQ(SwapExec("RUN.BAT", "arg1", 0x207, 0xFFFF, true), 0);
  EXPECT_EQ(Read("BAT.TXT"), "batch arg1\n");
  // The kit's environment copy reaches the child.
  EnvSet("ZEPHYR_CHILD_SEES=yes");
  EXPECT_EQ(SwapExec("", "/C echo $ZEPHYR_CHILD_SEES >ENV.TXT", 0x207, 0xFFFF, true), 0);
  EXPECT_EQ(Read("ENV.TXT"), "yes\n");
  // The standard handles are the console again afterwards.
  EXPECT_EQ(dos::HostDescriptor(0), -1);
  EXPECT_EQ(dos::HostDescriptor(1), -1);
  EXPECT_EQ(dos::HostDescriptor(2), -1);
}

TEST_F(SwapExecTest, SwapFileIsDeletedWhenTheExecFailsAndNamedTheDos2Way) {
  platform::InstallEms(0);
  platform::InstallXms(0);
  Touch("NOTEXEC.EXE", "data");
  EXPECT_EQ(SwapExec("NOTEXEC.EXE", "", 0x207, 0xFFFF, true), 0x0305);
  EXPECT_EQ(LastSwap.method, 4);
  EXPECT_TRUE(TmpEmpty());
  dos::SetDosVersion(2, 11);
  Touch("TMP/ZEPHYR.SWP", "someone else's");
  EXPECT_EQ(SwapExec("", "/C exit 0", 0x207, 0xFFFF, true), 0);
  EXPECT_EQ(LastSwap.file, "C:\\TMP\\ZEPHYR.SWQ");
  EXPECT_EQ(Read("TMP/ZEPHYR.SWP"), "someone else's");
  EXPECT_FALSE(fs::exists(root_ + "/TMP/ZEPHYR.SWQ"));
}

TEST_F(SwapExecTest, AFullSwapDiskNeverCorruptsTheDoor) {
  platform::InstallEms(0);
  platform::InstallXms(0);
  uint16_t preallocated = 0, midway = 0;
  std::vector<BlockImage> after;
  {
    testsupport::FileSizeLimit full(64 * 1024);  // far less than the door's image
    // Full at the pre-allocation: no medium at all.
    preallocated = SwapExec("", "/C exit 0", 0x207, 0xFFFF, true);
    // Full in the middle of writing the door out: the door as it was when that began.
    gOut.clear();
    gIn.clear();
    midway = SwapExec("", "/C exit 0", 0x107, 0xFFFF, true);
    after = DoorImage();
  }
  EXPECT_EQ(preallocated, 0x0101);
  EXPECT_EQ(midway, 0x0502);
  EXPECT_TRUE(gIn.empty());
  EXPECT_EQ(after, gOut);
  EXPECT_TRUE(TmpEmpty());
  // The door's data is as it was made.
  for (size_t i = 0; i < blocks_.size(); ++i)
    for (uint32_t k = 0; k < blocks_[i].second; ++k)
      ASSERT_EQ(static_cast<uint8_t*>(blocks_[i].first)[k], uint8_t(k * 13 + i)) << i << " " << k;
  EXPECT_EQ(SwapExec("", "/C exit 4", 0x207, 0xFFFF, true), 0x0004);  // and it still works
}

}  // namespace

// A swap folder whose full swap file name would not fit whole where the swap-in reads it:
// the shell is refused before anything is written, and the door goes on as it was.
TEST_F(SwapExecTest, ASwapNameTooLongToKeepIsRefusedBeforeAnythingIsWritten) {
  platform::InstallEms(0);
  platform::InstallXms(0);
  unsetenv("TMP");
  EnvSet("TMP=");
  std::string deep;
  for (int i = 0; i < 9; ++i)
    deep += (deep.empty() ? "" : "/") + std::string("FOLDER0") + char('1' + i);
  fs::create_directories(root_ + "/" + deep);
  Cd(deep);
  for (const auto& [major, minor] : {std::pair{5, 0}, std::pair{2, 11}}) {
    dos::SetDosVersion(static_cast<uint8_t>(major), static_cast<uint8_t>(minor));
    gSwaps = 0;
    EXPECT_EQ(SwapExec("", "/C exit 3", 0x207, 0xFFFF, true), 0x0101) << major;
    EXPECT_EQ(gSwaps, 0);
    EXPECT_TRUE(fs::is_empty(root_ + "/" + deep)) << major;
  }
  dos::SetDosVersion(5, 0);
  Cd("");
  EXPECT_EQ(SwapExec("", "/C exit 3", 0x207, 0xFFFF, true), 0x0003);  // the door goes on
}

// What the child gets: every variable the door did not change whole (a PATH of 1,000
// characters whose last folder holds the program), standard input from "<" it cannot
// write, and exactly the handles 0 to 4.
TEST_F(SwapExecTest, TheChildGetsItsEnvironmentWholeAndOnlyItsOwnHandles) {
  std::string path;
  for (int i = 0; path.size() < 1000; ++i)
    path += root_ + "/no/such/folder" + std::to_string(i) + ":";
  path += root_ + "/lastbin";
  Touch("lastbin/findme", "#!/bin/sh\necho found-$#\n");
  fs::permissions(root_ + "/lastbin/findme", fs::perms::owner_all);
  const std::string longValue(600, 'v');
  setenv("PATH", path.c_str(), 1);
  setenv("LONGVAR", longValue.c_str(), 1);
  dos::MakeDosEnvironment();
  ShellUnitStart();
  EnvSet("TMP=C:\\TMP");  // the kit's copy exists, as after the shell's PROMPT
  EXPECT_LE(EnvGet("PATH").size(), 250u);
  EXPECT_EQ(SwapExec("", "/C findme; echo \"$PATH\"; echo \"$LONGVAR\" >C:\\OUT.TXT", 0x207, 0xFFFF,
                     true),
            0);
  EXPECT_EQ(Read("OUT.TXT"), "found-0\n" + path + "\n" + longValue + "\n");

  Touch("IN.TXT", "original\n");
  Touch("writein",
        "#!/bin/sh\nif echo overwritten >&0 2>/dev/null; then echo wrote; else echo refused; fi\n");
  fs::permissions(root_ + "/writein", fs::perms::owner_all);
  EXPECT_EQ(SwapExec("", "/C ./writein <IN.TXT >OUT.TXT", 0x207, 0xFFFF, true), 0);
  EXPECT_EQ(Read("OUT.TXT"), "refused\n");
  EXPECT_EQ(Read("IN.TXT"), "original\n");

  // The shell lists its own descriptors (": " keeps it from running ls in its place).
  EXPECT_EQ(SwapExec("", "/C /bin/ls /proc/$$/fd; : >OUT.TXT", 0x207, 0xFFFF, true), 0);
  EXPECT_EQ(Read("OUT.TXT"), "0\n1\n2\n3\n4\n");
  dos::ForgetStartEnvironment();
  unsetenv("LONGVAR");
}

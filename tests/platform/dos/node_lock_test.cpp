// One door per node: the node's lock, held by this process or another, and lock files
// that cannot be used.
#include "platform/dos/node_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

namespace fs = std::filesystem;
namespace dos = platform::dos;

namespace {

class NodeLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/node_lock_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    dos::ReleaseNode();
    fs::remove_all(dir_);
  }
  std::string Folder() const { return dir_ + "/"; }
  std::string Content(const std::string& name) const {
    std::ifstream f(dir_ + "/" + name);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  std::string dir_;
};

// HoldNode in a child process (as another door: without the parent's hold, which a fork
// would share): its result and the holder it found.
std::pair<int, int> HoldInChild(const std::string& folder, int node) {
  int out[2];
  if (pipe(out) != 0) return {-1, 0};
  const pid_t child = fork();
  if (child == 0) {
    dos::ReleaseNode();
    const dos::NodeHold hold = dos::HoldNode(folder, node);
    const int seen[2] = {hold.result, hold.holder};
    _exit(write(out[1], seen, sizeof seen) == sizeof seen ? 0 : 1);
  }
  close(out[1]);
  int seen[2] = {-1, 0};
  if (read(out[0], seen, sizeof seen) != sizeof seen) seen[0] = -1;
  close(out[0]);
  waitpid(child, nullptr, 0);
  return {seen[0], seen[1]};
}

TEST_F(NodeLockTest, AHeldNodeIsRefusedToAnotherProcessUntilReleased) {
  const dos::NodeHold first = dos::HoldNode(Folder(), 1);
  ASSERT_EQ(first.result, dos::NodeHold::kHeld) << first.error;
  EXPECT_EQ(first.lockFile, dir_ + "/HRBDOOR.LK1");
  EXPECT_EQ(Content("HRBDOOR.LK1"), std::to_string(getpid()) + "\n");
  EXPECT_EQ(dos::HoldNode(Folder(), 1).result, dos::NodeHold::kHeld);  // ours already

  EXPECT_EQ(HoldInChild(Folder(), 1), std::make_pair(int{dos::NodeHold::kInUse}, int{getpid()}));
  dos::ReleaseNode();
  EXPECT_EQ(HoldInChild(Folder(), 1).first, dos::NodeHold::kHeld);
}

// A door in another process: the refusal names it (also when the file's text does not),
// and the node is free as soon as that process is killed.
TEST_F(NodeLockTest, TheKernelFreesTheNodeOfAKilledHolder) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const char held = dos::HoldNode(Folder(), 4).result == dos::NodeHold::kHeld ? 'y' : 'n';
    if (write(ready[1], &held, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char held = 0;
  ASSERT_EQ(read(ready[0], &held, 1), 1);
  close(ready[0]);
  EXPECT_EQ(held, 'y');
  EXPECT_EQ(Content("HRBDOOR.LK4"), std::to_string(child) + "\n");
  std::ofstream(dir_ + "/HRBDOOR.LK4") << "not a pid\n";

  const dos::NodeHold busy = dos::HoldNode(Folder(), 4);
  EXPECT_EQ(busy.result, dos::NodeHold::kInUse);
  EXPECT_EQ(busy.holder, child);
  EXPECT_EQ(HoldInChild(Folder(), 5).first, dos::NodeHold::kHeld);  // other nodes are free

  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(dos::HoldNode(Folder(), 4).result, dos::NodeHold::kHeld);
}

// What stands at the lock file's name is never followed, waited on or written through.
TEST_F(NodeLockTest, ALockFileThatCannotBeUsedIsReportedNotFollowed) {
  const std::string target = dir_ + "/target";
  const struct {
    const char* what;
    void (*make)(const std::string& path, const std::string& target);
  } cases[] = {
      {"a folder", [](const std::string& p, const std::string&) { fs::create_directory(p); }},
      {"a FIFO", [](const std::string& p, const std::string&) { mkfifo(p.c_str(), 0600); }},
      {"a link", [](const std::string& p, const std::string& t) { fs::create_symlink(t, p); }},
      {"a link to a file",
       [](const std::string& p, const std::string& t) {
         std::ofstream(t) << "keep";
         fs::create_symlink(t, p);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir_ + "/HRBDOOR.LK2";
    fs::remove_all(path);
    fs::remove_all(target);
    c.make(path, target);
    const dos::NodeHold hold = dos::HoldNode(Folder(), 2);
    EXPECT_EQ(hold.result, dos::NodeHold::kNoLockFile);
    EXPECT_FALSE(hold.error.empty());
    EXPECT_TRUE(!fs::exists(target) || Content("target") == "keep");
  }
  const dos::NodeHold missing = dos::HoldNode(dir_ + "/no/such/folder/", 2);
  EXPECT_EQ(missing.result, dos::NodeHold::kNoLockFile);
  EXPECT_EQ(missing.error, "No such file or directory");
}

}  // namespace

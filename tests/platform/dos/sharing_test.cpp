// DOS sharing modes between opens of one file, across processes and within one.
#include "platform/dos/sharing.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dos/files.h"

namespace fs = std::filesystem;
namespace dos = platform::dos;

namespace {

// A child process that opens a file with one mode and holds it until told otherwise.
class Holder {
 public:
  Holder(const std::string& path, uint8_t mode) {
    int up[2], down[2];
    if (pipe(up) != 0 || pipe(down) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(up[0]);
      close(down[1]);
      uint16_t h = 0;
      char r = static_cast<char>(dos::Open(path, mode, h));
      if (write(up[1], &r, 1) != 1) _exit(1);
      char cmd;
      while (read(down[0], &cmd, 1) == 1) {
        if (cmd == 'c') {
          char ok = static_cast<char>(dos::Close(h));
          if (write(up[1], &ok, 1) != 1) _exit(1);
        }
      }
      _exit(0);
    }
    close(up[1]);
    close(down[0]);
    from_ = up[0];
    to_ = down[1];
    char r = -1;
    if (read(from_, &r, 1) == 1) result = r;
  }
  ~Holder() {
    if (to_ >= 0) close(to_);
    if (from_ >= 0) close(from_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  // Makes the child close its handle; returns the child's close result.
  int CloseInChild() {
    char c = 'c', r = -1;
    if (write(to_, &c, 1) != 1 || read(from_, &r, 1) != 1) return -1;
    return r;
  }
  void Kill() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  int result = -1;

 private:
  pid_t pid_ = -1;
  int from_ = -1, to_ = -1;
};

struct Mode {
  const char* name;
  uint8_t byte;
};

// Columns and rows of the matrix: compat, deny all, deny write, deny read, deny none,
// each with read, write and read-write access.
const Mode kModes[] = {
    {"C-R", 0x00},  {"C-W", 0x01},  {"C-RW", 0x02},  {"DA-R", 0x10}, {"DA-W", 0x11},
    {"DA-RW", 0x12}, {"DW-R", 0x20}, {"DW-W", 0x21}, {"DW-RW", 0x22}, {"DR-R", 0x30},
    {"DR-W", 0x31}, {"DR-RW", 0x32}, {"DN-R", 0x40}, {"DN-W", 0x41}, {"DN-RW", 0x42},
};

// Row = the earlier open, column = the later one; Y allowed, N refused with 5.
//                          compat deny-all deny-wr deny-rd deny-none
const char* const kMatrix[] = {
    /* C-R   */ "YYY" "NNN" "NNN" "NNN" "NNN",
    /* C-W   */ "YYY" "NNN" "NNN" "NNN" "NNN",
    /* C-RW  */ "YYY" "NNN" "NNN" "NNN" "NNN",
    /* DA-R  */ "NNN" "NNN" "NNN" "NNN" "NNN",
    /* DA-W  */ "NNN" "NNN" "NNN" "NNN" "NNN",
    /* DA-RW */ "NNN" "NNN" "NNN" "NNN" "NNN",
    /* DW-R  */ "NNN" "NNN" "YNN" "NNN" "YNN",
    /* DW-W  */ "NNN" "NNN" "NNN" "YNN" "YNN",
    /* DW-RW */ "NNN" "NNN" "NNN" "NNN" "YNN",
    /* DR-R  */ "NNN" "NNN" "NYN" "NNN" "NYN",
    /* DR-W  */ "NNN" "NNN" "NNN" "NYN" "NYN",
    /* DR-RW */ "NNN" "NNN" "NNN" "NNN" "NYN",
    /* DN-R  */ "NNN" "NNN" "YYY" "NNN" "YYY",
    /* DN-W  */ "NNN" "NNN" "NNN" "YYY" "YYY",
    /* DN-RW */ "NNN" "NNN" "NNN" "NNN" "YYY",
};

// The read-access modes on a read-only file, where a compat read counts as deny write.
const Mode kReadModes[] = {
    {"C-R", 0x00}, {"DA-R", 0x10}, {"DW-R", 0x20}, {"DR-R", 0x30}, {"DN-R", 0x40}};
const char* const kReadOnlyMatrix[] = {
    /* C-R  */ "YNYNY",
    /* DA-R */ "NNNNN",
    /* DW-R */ "YNYNY",
    /* DR-R */ "NNNNN",
    /* DN-R */ "YNYNY",
};

class SharingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/dosshareXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    file_ = dir_ + "/SHARED.DAT";
    std::ofstream(file_) << "data";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs a matrix with the earlier open in a child process or in this one.
  template <size_t N>
  void RunMatrix(const Mode (&modes)[N], const char* const* matrix, bool otherProcess) {
    for (size_t a = 0; a < N; ++a) {
      for (size_t b = 0; b < N; ++b) {
        bool allowed = matrix[a][b] == 'Y';
        uint16_t first = 0, second = 0;
        int secondResult;
        if (otherProcess) {
          Holder holder(file_, modes[a].byte);
          ASSERT_EQ(holder.result, dos::kOk) << modes[a].name;
          secondResult = dos::Open(file_, modes[b].byte, second);
          if (secondResult == dos::kOk) dos::Close(second);
        } else {
          ASSERT_EQ(dos::Open(file_, modes[a].byte, first), dos::kOk) << modes[a].name;
          secondResult = dos::Open(file_, modes[b].byte, second);
          if (secondResult == dos::kOk) dos::Close(second);
          dos::Close(first);
        }
        EXPECT_EQ(secondResult, allowed ? dos::kOk : dos::kAccessDenied)
            << modes[a].name << " then " << modes[b].name
            << (otherProcess ? " (two processes)" : " (one process)");
      }
    }
  }

  std::string dir_, file_;
};

TEST_F(SharingTest, CompatibilityMatrixAcrossProcesses) {
  RunMatrix(kModes, kMatrix, true);
}

TEST_F(SharingTest, CompatibilityMatrixWithinOneProcess) {
  RunMatrix(kModes, kMatrix, false);
}

TEST_F(SharingTest, CompatReadOfReadOnlyFileActsAsDenyWrite) {
  chmod(file_.c_str(), 0444);
  RunMatrix(kReadModes, kReadOnlyMatrix, true);
  RunMatrix(kReadModes, kReadOnlyMatrix, false);
}

TEST_F(SharingTest, LocksGoWithCloseAndWithTheProcess) {
  uint16_t h = 0;
  {
    Holder holder(file_, dos::kDenyAll | dos::kAccessRead);
    ASSERT_EQ(holder.result, dos::kOk);
    EXPECT_EQ(dos::Open(file_, dos::kDenyNone | dos::kAccessRead, h), dos::kAccessDenied);
    EXPECT_EQ(dos::Delete(file_), dos::kAccessDenied);
    ASSERT_EQ(holder.CloseInChild(), dos::kOk);
    ASSERT_EQ(dos::Open(file_, dos::kDenyNone | dos::kAccessRead, h), dos::kOk);
    dos::Close(h);
  }
  {
    Holder holder(file_, dos::kDenyWrite | dos::kAccessRead);
    ASSERT_EQ(holder.result, dos::kOk);
    EXPECT_EQ(dos::Open(file_, dos::kDenyNone | dos::kAccessReadWrite, h), dos::kAccessDenied);
    holder.Kill();
    ASSERT_EQ(dos::Open(file_, dos::kDenyNone | dos::kAccessReadWrite, h), dos::kOk);
    dos::Close(h);
  }
  // Within one process, and a refused open leaves nothing behind.
  uint16_t first = 0;
  ASSERT_EQ(dos::Open(file_, dos::kDenyAll | dos::kAccessReadWrite, first), dos::kOk);
  EXPECT_EQ(dos::Open(file_, dos::kDenyNone | dos::kAccessRead, h), dos::kAccessDenied);
  ASSERT_EQ(dos::Close(first), dos::kOk);
  ASSERT_EQ(dos::Open(file_, dos::kDenyAll | dos::kAccessRead, h), dos::kOk);
  dos::Close(h);
  EXPECT_EQ(dos::Delete(file_), dos::kOk);
}

TEST_F(SharingTest, CreateRefusedByAHolderLeavesTheFileIntact) {
  Holder holder(file_, dos::kDenyWrite | dos::kAccessRead);
  ASSERT_EQ(holder.result, dos::kOk);
  uint16_t h = 0;
  EXPECT_EQ(dos::Create(file_, h), dos::kAccessDenied);
  EXPECT_EQ(fs::file_size(file_), 4u);
}

}  // namespace

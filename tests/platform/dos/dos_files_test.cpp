// DOS files by handle: open-mode access codes, errors, I/O, attributes, record files.
#include "platform/dos/files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/dos/record_file.h"

namespace fs = std::filesystem;
namespace dos = platform::dos;

namespace {

// Fixture with a fresh host folder per test, holding a subfolder and a ten-byte file. Put and Get
// go through host streams, so what the DOS calls did to a file is checked without relying on them.
// Many tests spell names in another case on purpose, to go through the case-blind lookup.
class DosFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/dosfilesXXXXXX";
    // mkdtemp replaces the X's in the array itself, so the array must be writable and dir_ is
    // taken from it only afterwards.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::create_directories(dir_ + "/Sub");
    Put("FILE.DAT", "0123456789");
  }
  void TearDown() override {
    // FileMode is global and RecordFiles changes it; without this a later test would open record
    // files with the wrong access.
    dos::FileMode = dos::kAccessReadWrite;
    fs::remove_all(dir_);
  }
  std::string P(const std::string& rel) const { return dir_ + "/" + rel; }
  void Put(const std::string& rel, const std::string& bytes) {
    std::ofstream(P(rel), std::ios::binary) << bytes;
  }
  std::string Get(const std::string& rel) {
    std::ifstream in(P(rel), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string dir_;
};

TEST_F(DosFilesTest, OpenModeAccessCodes) {
  struct Row {
    uint8_t mode;
    int open;        // result of the open
    bool canRead, canWrite;
  };
  // The low three bits are the access: 0 read, 1 write, 2 both, so 0x43, 0x44 and 0x07 are
  // refused. Bits 4 to 6 are the sharing mode, where 4 is deny none; 5 and 7, in 0x50 and 0x70,
  // are refused too.
  const Row rows[] = {
      {0x40, dos::kOk, true, false},  {0x41, dos::kOk, false, true},
      {0x42, dos::kOk, true, true},   {0x00, dos::kOk, true, false},
      {0x43, dos::kInvalidAccessCode, false, false},
      {0x44, dos::kInvalidAccessCode, false, false},
      {0x07, dos::kInvalidAccessCode, false, false},
      {0x50, dos::kInvalidAccessCode, false, false},
      {0x70, dos::kInvalidAccessCode, false, false},
  };
  for (const Row& r : rows) {
    uint16_t h = 0;
    ASSERT_EQ(dos::Open(P("file.dat"), r.mode, h), r.open) << int(r.mode);
    if (r.open != dos::kOk) continue;
    // Handles 0 to 4 are the standard ones, so a newly opened file starts at 5 or above.
    EXPECT_GE(h, 5);
    char buf[4];
    uint32_t n = 0;
    EXPECT_EQ(dos::Read(h, buf, 4, n), r.canRead ? dos::kOk : dos::kAccessDenied) << int(r.mode);
    EXPECT_EQ(dos::Write(h, "AB", 2, n), r.canWrite ? dos::kOk : dos::kAccessDenied)
        << int(r.mode);
    EXPECT_EQ(dos::Close(h), dos::kOk);
  }
  // The write-only handle cannot read, stays at offset 0 and turns the file into AB23456789. The
  // read-write handle first reads four bytes, so its AB lands at offset 4.
  EXPECT_EQ(Get("FILE.DAT"), "AB23AB6789");  // the two read-write writes after a read
}

TEST_F(DosFilesTest, RefusedOpensReportDosErrors) {
  mkfifo(P("PIPE").c_str(), 0644);
  Put("RO.DAT", "ro");
  chmod(P("RO.DAT").c_str(), 0444);
  struct Row {
    std::string path;
    uint8_t mode;
    int want;
  };
  // A missing last name is "file not found"; a missing folder, or a file used as a folder, is
  // "path not found".
  const Row rows[] = {
      {P("MISSING.DAT"), 0x40, dos::kFileNotFound},
      {P("NODIR/FILE.DAT"), 0x40, dos::kPathNotFound},
      {P("FILE.DAT/X"), 0x40, dos::kPathNotFound},
      {P("SUB"), 0x40, dos::kAccessDenied},  // a directory, for reading
      {P("SUB"), 0x42, dos::kAccessDenied},
      {P("PIPE"), 0x40, dos::kAccessDenied},  // no hang on a pipe without writer
      {P("RO.DAT"), 0x42, dos::kAccessDenied},
      {P("RO.DAT"), 0x41, dos::kAccessDenied},
      {P("RO.DAT"), 0x40, dos::kOk},
      {"", 0x40, dos::kFileNotFound},
  };
  for (const Row& r : rows) {
    uint16_t h = 0;
    EXPECT_EQ(dos::Open(r.path, r.mode, h), r.want) << r.path << " " << int(r.mode);
    if (r.want == dos::kOk) dos::Close(h);
  }
  uint16_t h = 0;
  EXPECT_EQ(dos::Create(P("SUB"), h), dos::kAccessDenied);
  EXPECT_EQ(dos::Create(P("NODIR/NEW.DAT"), h), dos::kPathNotFound);
  EXPECT_EQ(dos::Create(P("RO.DAT"), h), dos::kAccessDenied);
  // The refused create must not have truncated the file on its way to the error.
  EXPECT_EQ(Get("RO.DAT"), "ro");
  uint32_t n = 0;
  int64_t pos = 0;
  EXPECT_EQ(dos::Close(1234), dos::kInvalidHandle);
  EXPECT_EQ(dos::Close(4), dos::kInvalidHandle);
  EXPECT_EQ(dos::Read(1234, &n, 1, n), dos::kInvalidHandle);
  EXPECT_EQ(dos::Seek(1234, 0, 0, pos), dos::kInvalidHandle);
}

TEST_F(DosFilesTest, TooManyOpenFilesIsError4) {
  // The descriptor limit is lowered in a child, so the test process keeps its own.
  pid_t pid = fork();
  if (pid == 0) {
    struct rlimit rl {16, 16};
    setrlimit(RLIMIT_NOFILE, &rl);
    uint16_t h;
    int err = dos::kOk;
    // The handles are left open on purpose: 32 opens cannot fit under a limit of 16, so the loop
    // ends with an error.
    for (int i = 0; i < 32 && err == dos::kOk; ++i) err = dos::Open(P("FILE.DAT"), 0x40, h);
    // The DOS error travels to the parent as the exit status; _exit skips the test framework's
    // cleanup in the child.
    _exit(err);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), dos::kTooManyOpenFiles);
}

TEST_F(DosFilesTest, CreateWriteSeekRead) {
  uint16_t h = 0;
  ASSERT_EQ(dos::Create(P("file.dat"), h), dos::kOk);  // finds FILE.DAT, truncates it
  EXPECT_EQ(Get("FILE.DAT"), "");
  uint32_t n = 0;
  ASSERT_EQ(dos::Write(h, "hello world", 11, n), dos::kOk);
  EXPECT_EQ(n, 11u);
  EXPECT_EQ(dos::Write(h, "", 0, n), dos::kOk);  // no truncation on a zero count
  int64_t pos = -1;
  struct Step {
    int64_t off;
    int whence;
    int err;
    int64_t at;
  };
  // From 11 after the write: to 6, back 2 to 4, then 5 before the end, 11 - 5 = 6. The unknown
  // origin and the negative target fail and leave the position at 6, which the read of "world"
  // confirms.
  const Step steps[] = {{6, 0, dos::kOk, 6}, {-2, 1, dos::kOk, 4}, {-5, 2, dos::kOk, 6},
                        {0, 3, dos::kInvalidFunction, 6}, {-1, 0, dos::kInvalidFunction, 6}};
  for (const Step& s : steps) {
    EXPECT_EQ(dos::Seek(h, s.off, s.whence, pos), s.err) << s.off << "/" << s.whence;
    if (s.err == dos::kOk) {
      EXPECT_EQ(pos, s.at);
    }
  }
  char buf[16] = {};
  ASSERT_EQ(dos::Read(h, buf, sizeof buf, n), dos::kOk);
  EXPECT_EQ(n, 5u);
  EXPECT_STREQ(buf, "world");
  // Reading at the end is no error; a count of 0 is the only sign of it.
  ASSERT_EQ(dos::Read(h, buf, sizeof buf, n), dos::kOk);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(dos::Close(h), dos::kOk);
  EXPECT_EQ(dos::Close(h), dos::kInvalidHandle);
  EXPECT_EQ(Get("FILE.DAT"), "hello world");
}

TEST_F(DosFilesTest, DeleteRules) {
  Put("RO.DAT", "ro");
  chmod(P("RO.DAT").c_str(), 0444);
  EXPECT_EQ(dos::Delete(P("missing")), dos::kFileNotFound);
  EXPECT_EQ(dos::Delete(P("nodir/x")), dos::kPathNotFound);
  EXPECT_EQ(dos::Delete(P("sub")), dos::kAccessDenied);
  // The host would allow this, since unlinking depends on the folder's permissions and not the
  // file's, so the service has to check the read-only state itself.
  EXPECT_EQ(dos::Delete(P("ro.dat")), dos::kAccessDenied);
  uint16_t h = 0;
  ASSERT_EQ(dos::Open(P("FILE.DAT"), 0x40, h), dos::kOk);
  // A POSIX host also removes files that are open; the refusal comes from the DOS layer knowing
  // its open handles, and ends with the close.
  EXPECT_EQ(dos::Delete(P("file.dat")), dos::kAccessDenied);  // still open
  dos::Close(h);
  EXPECT_EQ(dos::Delete(P("file.dat")), dos::kOk);
  EXPECT_FALSE(fs::exists(P("FILE.DAT")));
}

TEST_F(DosFilesTest, Attributes) {
  Put("RO.DAT", "ro");
  chmod(P("RO.DAT").c_str(), 0444);
  struct Row {
    std::string path;
    int err;
    uint8_t attr;
  };
  // Read-only comes from the missing write permission and is added to the archive bit. A folder
  // has the directory bit alone, with or without a trailing slash.
  const Row rows[] = {
      {P("file.dat"), dos::kOk, dos::kAttrArchive},
      {P("ro.dat"), dos::kOk, dos::kAttrArchive | dos::kAttrReadOnly},
      {P("SUB"), dos::kOk, dos::kAttrDirectory},
      {P("sub/"), dos::kOk, dos::kAttrDirectory},
      {P("MISSING"), dos::kFileNotFound, 0},
      {P("NODIR/FILE"), dos::kPathNotFound, 0},
  };
  for (const Row& r : rows) {
    // No row expects 0xFF, so a call that succeeds without setting the attribute is noticed.
    uint8_t attr = 0xFF;
    EXPECT_EQ(dos::GetAttributes(r.path, attr), r.err) << r.path;
    if (r.err == dos::kOk) {
      EXPECT_EQ(attr, r.attr) << r.path;
    }
  }
}

TEST_F(DosFilesTest, RecordFiles) {
  std::string bytes;
  for (int i = 0; i < 3; ++i) bytes += std::string(4, static_cast<char>('a' + i));
  Put("REC.DAT", bytes + "zz");  // three whole records and a partial one
  EXPECT_EQ(dos::FileMode, dos::kAccessReadWrite);

  dos::RecordFile f;
  ASSERT_EQ(dos::RecordOpen(f, P("rec.dat"), 4), dos::kOk);
  uint32_t count = 0;
  ASSERT_EQ(dos::RecordCount(f, count), dos::kOk);
  // The file has 14 bytes; 14 / 4 gives 3, and the partial record is not counted.
  EXPECT_EQ(count, 3u);
  uint8_t rec[4];
  // Records count from 0, so record 1 starts at byte 4.
  ASSERT_EQ(dos::RecordRead(f, 1, rec), dos::kOk);
  EXPECT_EQ(std::memcmp(rec, "bbbb", 4), 0);
  // The dots show which bytes the next read touches. Record 3 starts at byte 12 with two bytes
  // left: the read fails, yet those two are in the buffer.
  std::memset(rec, '.', 4);
  EXPECT_EQ(dos::RecordRead(f, 3, rec), dos::kDiskReadError);
  EXPECT_EQ(std::memcmp(rec, "zz..", 4), 0);  // what the partial read left
  EXPECT_EQ(dos::RecordRead(f, 9, rec), dos::kDiskReadError);
  ASSERT_EQ(dos::RecordWrite(f, 0, reinterpret_cast<const uint8_t*>("AAAA")), dos::kOk);
  // Record 4 starts at byte 16 while the file ends at 14, so bytes 14 and 15 become zeros and the
  // size becomes 20. The comparison below gives the length because the text holds NULs.
  ASSERT_EQ(dos::RecordWrite(f, 4, reinterpret_cast<const uint8_t*>("EEEE")), dos::kOk);
  EXPECT_EQ(dos::RecordClose(f), dos::kOk);
  EXPECT_EQ(dos::RecordRead(f, 0, rec), dos::kFileNotOpen);
  EXPECT_EQ(Get("REC.DAT"), std::string("AAAAbbbbcccczz\0\0EEEE", 20));

  // The open uses FileMode: read access with deny write refuses writes and other writers.
  dos::FileMode = dos::kDenyWrite | dos::kAccessRead;
  ASSERT_EQ(dos::RecordOpen(f, P("REC.DAT"), 4), dos::kOk);
  EXPECT_EQ(dos::RecordWrite(f, 0, rec), dos::kAccessDenied);
  uint16_t h = 0;
  // f still holds its deny-write open, so a second open that wants to write is refused even within
  // the same process.
  EXPECT_EQ(dos::Open(P("REC.DAT"), dos::kDenyNone | dos::kAccessReadWrite, h),
            dos::kAccessDenied);
  dos::RecordClose(f);

  // Opening never creates or truncates.
  dos::FileMode = dos::kAccessReadWrite;
  EXPECT_EQ(dos::RecordOpen(f, P("NEW.DAT"), 4), dos::kFileNotFound);
  EXPECT_FALSE(fs::exists(P("NEW.DAT")));
  // A record size of 0 is refused at the open, since no record position or count can be worked out
  // from it.
  EXPECT_EQ(dos::RecordOpen(f, P("REC.DAT"), 0), dos::kInvalidFunction);
  EXPECT_EQ(fs::file_size(P("REC.DAT")), 20u);
}

}  // namespace

// A read-only handle read in small pieces is served from larger host reads; whatever
// looks at the file position afterwards sees the program's position, not the host's.
TEST_F(DosFilesTest, SmallReadsKeepTheProgramsPositionForEverythingElse) {
  std::string content;
  // Running numbers make the text differ from place to place, so a read from a wrong offset does
  // not match by chance.
  for (int i = 0; content.size() < 200000; ++i) content += std::to_string(i) + ",";
  Put("BIG.ANS", content);
  auto expectAt = [&](const std::string& got, size_t at) {
    EXPECT_EQ(got, content.substr(at, got.size())) << "at " << at;
  };
  // The result is cut to the bytes really read, so it is empty at the end of the file; the loop
  // over the rest stops on that.
  auto read = [&](uint16_t h, uint32_t count) {
    std::string buf(count, '\0');
    uint32_t n = 0;
    EXPECT_EQ(dos::Read(h, buf.data(), count, n), dos::kOk);
    buf.resize(n);
    return buf;
  };
  uint16_t h = 0;
  ASSERT_EQ(dos::Open(P("BIG.ANS"), 0x40, h), dos::kOk);  // read, deny none
  size_t at = 0;
  for (int i = 0; i < 3; ++i, at += 128) expectAt(read(h, 128), at);
  int64_t pos = -1;
  // A move by 0 from the current position asks where the program is: 3 * 128 = 384, however far
  // the host has read ahead.
  ASSERT_EQ(dos::Seek(h, 0, 1, pos), dos::kOk);
  EXPECT_EQ(pos, static_cast<int64_t>(at));
  expectAt(read(h, 128), at);
  at += 128;
  // A duplicate shares the position: each continues where the other stopped.
  uint16_t d = 0;
  ASSERT_EQ(dos::DupHandle(h, d), dos::kOk);
  expectAt(read(d, 128), at);
  at += 128;
  expectAt(read(h, 128), at);
  at += 128;
  ASSERT_EQ(dos::Close(d), dos::kOk);
  // A child's descriptor reads from the program's position.
  uint16_t h2 = 0;
  ASSERT_EQ(dos::Open(P("BIG.ANS"), 0x40, h2), dos::kOk);
  expectAt(read(h2, 128), 0);
  // Asking for the descriptor has to bring the host's offset back to 128, where the program
  // stands. The raw read then moves it to 256, and the next DOS read must go on from there and not
  // from bytes buffered earlier.
  const int fd = dos::HostDescriptor(h2);
  ASSERT_GE(fd, 0);
  char raw[128];
  ASSERT_EQ(::read(fd, raw, sizeof raw), 128);
  expectAt(std::string(raw, sizeof raw), 128);
  expectAt(read(h2, 128), 256);
  ASSERT_EQ(dos::Close(h2), dos::kOk);
  // Small and large reads to the end give the file whole; what another node appends at
  // the end is read once it is there.
  std::string rest;
  for (std::string piece = read(h, 40000); !piece.empty(); piece = read(h, 128)) rest += piece;
  EXPECT_EQ(rest, content.substr(at));
  std::ofstream(P("BIG.ANS"), std::ios::binary | std::ios::app) << "MORE";
  // The loop above already met the end of the file, so this passes only if that end is not
  // remembered and the host is asked again.
  EXPECT_EQ(read(h, 128), "MORE");
  ASSERT_EQ(dos::Close(h), dos::kOk);
}

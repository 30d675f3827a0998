// Text files: line ends, the 255-character cut, Ctrl-Z, NUL bytes, buffering, errors.
#include "platform/dos/text_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/dos/files.h"

namespace fs = std::filesystem;
namespace dos = platform::dos;

namespace {

// Gives each test its own directory and text file. FileMode is a global that Reset reads, so
// TearDown puts it back, or one test's sharing mode would affect the next.
class TextFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/dostextXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/TEXT.TXT";
  }
  void TearDown() override {
    dos::FileMode = dos::kAccessReadWrite;
    fs::remove_all(dir_);
  }
  // Replaces any earlier content, and the temporary stream is closed at the end of the statement,
  // so the bytes are on file before a test opens it.
  void Put(const std::string& bytes) { std::ofstream(path_, std::ios::binary) << bytes; }
  // Reads the file line by line until the end.
  std::vector<std::string> Lines(const std::string& bytes) {
    Put(bytes);
    dos::TextFile f;
    dos::Assign(f, path_);
    std::vector<std::string> lines;
    // ASSERT macros cannot be used in a function that returns a value, so a failed open is
    // returned as a line that no row expects.
    if (dos::Reset(f) != 0) return {"<open failed>"};
    // The guard turns an Eof that never comes true into a failed comparison instead of an endless
    // loop.
    for (int guard = 0; !dos::Eof(f) && guard < 10000; ++guard) lines.push_back(dos::ReadLine(f));
    EXPECT_EQ(f.lastError, 0);
    EXPECT_EQ(dos::CloseText(f), 0);
    return lines;
  }
  std::string dir_, path_;
};

using LineList = std::vector<std::string>;

TEST_F(TextFileTest, LineEndsCutsAndEndOfFile) {
  const std::string longLine(300, 'a');
  const std::string exact(255, 'e');
  const std::string nearBuffer(127, 'x');  // CR at 127, its LF in the next buffer
  struct Row {
    const char* what;
    std::string bytes;
    LineList want;
  };
  // Only CR directly followed by LF counts as one line end. Characters beyond 255 are dropped up
  // to the line end and do not start a new line: of 600, 345 are lost. The explicit lengths 11 and
  // 9 keep the NUL inside the string, and "\x1A" stands apart from "abc" because those letters
  // would be read as more hex digits.
  const Row rows[] = {
      {"CR LF", "one\r\ntwo\r\n", {"one", "two"}},
      {"CR only", "one\rtwo\r", {"one", "two"}},
      {"LF only", "one\ntwo\n", {"one", "two"}},
      {"mixed", "a\r\nb\rc\nd", {"a", "b", "c", "d"}},
      {"LF CR is two ends", "a\n\rb", {"a", "", "b"}},
      {"CR CR LF", "a\r\r\nb", {"a", "", "b"}},
      {"empty lines", "\r\n\r\n", {"", ""}},
      {"empty file", "", {}},
      {"Ctrl-Z ends the file", "x\x1Ay\r\nmore\r\n", {"x"}},
      {"Ctrl-Z first", "\x1A" "abc", {}},
      {"NUL and junk pass", std::string("a\0b\xff\x1b[0m\x7f\r\n", 11),
       {std::string("a\0b\xff\x1b[0m\x7f", 9)}},
      {"CR LF across buffers", nearBuffer + "\r\ny", {nearBuffer, "y"}},
      {"cut at 255", longLine + "\r\nnext", {std::string(255, 'a'), "next"}},
      {"exactly 255", exact + "\n", {exact}},
      {"long CR-only line", std::string(600, 'q') + "\rz", {std::string(255, 'q'), "z"}},
  };
  for (const Row& r : rows) EXPECT_EQ(Lines(r.bytes), r.want) << r.what;
}

TEST_F(TextFileTest, CharactersStopAtCtrlZ) {
  Put("ab\x1A" "c");
  dos::TextFile f;
  dos::Assign(f, path_);
  ASSERT_EQ(dos::Reset(f), 0);
  uint8_t ch = 0;
  // Peeking does not consume: the ReadChar that follows gets the same 'a'.
  ASSERT_TRUE(dos::PeekChar(f, ch));
  EXPECT_EQ(ch, 'a');
  ASSERT_TRUE(dos::ReadChar(f, ch));
  EXPECT_EQ(ch, 'a');
  ASSERT_TRUE(dos::ReadChar(f, ch));
  EXPECT_EQ(ch, 'b');
  EXPECT_TRUE(dos::Eof(f));
  for (int i = 0; i < 2; ++i) {  // stays at the Ctrl-Z
    // At the end ReadChar returns false but still stores 0x1A in ch, so callers must test the
    // result and not only the character.
    EXPECT_FALSE(dos::ReadChar(f, ch));
    EXPECT_EQ(ch, 0x1A);
  }
  EXPECT_FALSE(dos::PeekChar(f, ch));
  // An empty string at the end looks just like an empty line and sets no error; only Eof tells
  // them apart.
  EXPECT_EQ(dos::ReadLine(f), "");
  EXPECT_EQ(f.lastError, 0);
  EXPECT_EQ(dos::CloseText(f), 0);
  EXPECT_EQ(f.mode, dos::TextMode::Closed);
}

std::vector<int> bufferReads;  // bytes each in-out call delivered
int CountingRead(dos::TextFile& f) {
  int err = dos::TextReadBuffer(f);
  // After the real read, bufEnd holds the number of bytes now in the buffer, with 0 meaning the
  // end of the file.
  bufferReads.push_back(f.bufEnd);
  return err;
}

TEST_F(TextFileTest, ReadsWholeBuffersThroughTheInOutProcedure) {
  Put(std::string(300, 'z'));
  dos::TextFile f;
  dos::Assign(f, path_);
  ASSERT_EQ(dos::Reset(f), 0);
  // Checked before the swap, so that CountingRead passes calls on to the procedure that the file
  // was really using.
  ASSERT_EQ(f.inOutProc, &dos::TextReadBuffer);
  f.inOutProc = CountingRead;
  bufferReads.clear();
  std::string line = dos::ReadLine(f);
  EXPECT_EQ(line.size(), 255u);
  EXPECT_TRUE(dos::Eof(f));
  // One read per 128 characters; at the end each test asks again (the file may grow).
  ASSERT_GE(bufferReads.size(), 4u);
  // 300 = 128 + 128 + 44, and then an empty read. One ReadLine goes through all 300 characters
  // although it returns 255, because it discards the rest of the line.
  EXPECT_EQ(std::vector<int>(bufferReads.begin(), bufferReads.begin() + 4),
            (std::vector<int>{128, 128, 44, 0}));
  dos::CloseText(f);
}

TEST_F(TextFileTest, OpenUsesFileModeSharingWithReadAccess) {
  Put("x\r\n");
  dos::FileMode = dos::kDenyAll | dos::kAccessReadWrite;
  dos::TextFile f;
  dos::Assign(f, path_);
  ASSERT_EQ(dos::Reset(f), 0);
  // Reset keeps the sharing bits of FileMode but replaces the access bits with read access.
  EXPECT_EQ(f.openMode, dos::kDenyAll | dos::kAccessRead);
  uint16_t h = 0;
  EXPECT_EQ(dos::Open(path_, dos::kDenyNone | dos::kAccessRead, h), dos::kAccessDenied);
  dos::CloseText(f);
  // This handle stays open through the two Resets below, and is what the deny-all open collides
  // with.
  EXPECT_EQ(dos::Open(path_, dos::kDenyNone | dos::kAccessRead, h), dos::kOk);
  // Beside a deny-none reader a deny-write text open succeeds, a deny-all one does not.
  dos::FileMode = dos::kDenyWrite | dos::kAccessReadWrite;
  EXPECT_EQ(dos::Reset(f), 0);
  dos::CloseText(f);
  dos::FileMode = dos::kDenyAll | dos::kAccessReadWrite;
  EXPECT_EQ(dos::Reset(f), dos::kAccessDenied);
  EXPECT_EQ(f.lastError, dos::kAccessDenied);
  dos::Close(h);
}

TEST_F(TextFileTest, FailuresGoToLastError) {
  dos::TextFile f;
  dos::Assign(f, dir_ + "/MISSING.TXT");
  EXPECT_EQ(dos::Reset(f), dos::kFileNotFound);
  EXPECT_EQ(f.mode, dos::TextMode::Closed);
  EXPECT_EQ(f.lastError, dos::kFileNotFound);
  // Eof is true on a file that is not open, so a loop that reads until Eof ends at once after a
  // failed Reset.
  EXPECT_TRUE(dos::Eof(f));
  EXPECT_EQ(dos::ReadLine(f), "");

  dos::Assign(f, dir_);  // a directory must fail, not hang or crash
  EXPECT_EQ(dos::Reset(f), dos::kAccessDenied);
  EXPECT_TRUE(dos::Eof(f));
  // The failed Reset left nothing open, so closing reports an error of its own.
  EXPECT_EQ(dos::CloseText(f), dos::kFileNotOpen);

  dos::TextFile never;  // never assigned
  EXPECT_EQ(dos::Reset(never), dos::kFileNotAssigned);
  EXPECT_TRUE(dos::Eof(never));
  EXPECT_EQ(never.lastError, dos::kFileNotAssigned);

  // The name is cut to 79 characters and stays NUL-terminated.
  dos::Assign(f, std::string(100, 'n'));
  EXPECT_EQ(std::string(f.name.data()), std::string(79, 'n'));
  dos::Assign(f, "");
  EXPECT_EQ(f.name[0], '\0');
  // Assign only prepares the record: until a Reset succeeds, the handle holds 0xFFFF and refers to
  // no open file.
  EXPECT_EQ(f.handle, 0xFFFF);
  EXPECT_EQ(f.bufSize, 128);
}

}  // namespace

// The sysop's log: its line format, appending whole lines, nothing without the setting,
// and a log that cannot take a line dropping it instead of holding the door up.
#include "platform/host/log_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "platform/machine/log.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("log-test-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    SetLogNode(-1);
  }
  void TearDown() override {
    StopLog();
    SetLogNode(-1);
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

TEST_F(LogFileTest, LineFormat) {
  // 2024-03-05 10:00:00.042 local time; the time stamp is local, so only its shape is fixed.
  const std::string line = FormatLogLine(1709632800042, 4242, 3, "port: COM1 is open");
  EXPECT_TRUE(
      std::regex_match(line.substr(0, 23), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.042)")))
      << line;
  EXPECT_EQ(line.substr(23), " glyphbox[4242] node 3: port: COM1 is open\n");
  EXPECT_EQ(FormatLogLine(0, 7, -1, "start").substr(23), " glyphbox[7]: start\n")
      << "no node before the switches";
  // Control bytes cannot break the line; a long text is cut.
  EXPECT_EQ(FormatLogLine(0, 7, -1, "a\r\nb\x1b").substr(23), " glyphbox[7]: a??b?\n");
  const std::string longLine = FormatLogLine(0, 7, -1, std::string(5000, 'x'));
  EXPECT_LT(longLine.size(), 1100u);
  EXPECT_EQ(longLine.substr(longLine.size() - 4), "...\n");
}

TEST_F(LogFileTest, AppendsOneWholeLinePerCallAndNothingWithoutTheSetting) {
  const fs::path file = dir_ / "door.log";
  Log("not logged: no log yet");
  EXPECT_FALSE(LogOn());
  EXPECT_FALSE(fs::exists(file));
  std::string error;
  ASSERT_TRUE(StartLog("", error));
  EXPECT_FALSE(LogOn()) << "an empty setting is no log";

  { std::ofstream(file) << "another node's line\n"; }
  ASSERT_TRUE(StartLog(file.string(), error)) << error;
  EXPECT_TRUE(LogOn());
  Log("first");
  SetLogNode(5);
  Log("second");
  StopLog();
  EXPECT_FALSE(LogOn());
  Log("after the end");
  const std::string text = ReadAll(file);
  EXPECT_EQ(text.rfind("another node's line\n", 0), 0u) << "appended, never truncated";
  const size_t first = text.find(": first\n"), second = text.find(" node 5: second\n");
  EXPECT_NE(first, std::string::npos) << text;
  EXPECT_NE(second, std::string::npos) << text;
  EXPECT_EQ(text.find("after the end"), std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);

  EXPECT_FALSE(StartLog(dir_.string(), error));
  EXPECT_NE(error.find("ZEPHYR_LOG=\"" + dir_.string() + "\""), std::string::npos) << error;
  EXPECT_FALSE(LogOn());
}

TEST_F(LogFileTest, AFullLogDropsLinesInsteadOfWaiting) {
  // A pipe nobody reads stands for a stuck log: once it is full, lines are dropped at once.
  const fs::path fifo = dir_ / "log.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  std::string error;
  ASSERT_TRUE(StartLog(fifo.string(), error)) << error;
  const int lines = 3000;  // about 300 KB: several times what a pipe holds
  for (int i = 0; i < lines; ++i) Log("line " + std::to_string(i) + " " + std::string(60, 'x'));
  std::string got;
  char buf[65536];
  for (ssize_t n; (n = read(reader, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  const auto written = std::count(got.begin(), got.end(), '\n');
  EXPECT_GT(written, 0);
  EXPECT_LT(written, lines) << "the pipe cannot have held every line";
  EXPECT_EQ(got.back(), '\n') << "only whole lines";
  // Once the log takes lines again, it says how many it lost.
  Log("after the drain");
  got.clear();
  for (ssize_t n; (n = read(reader, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  EXPECT_NE(
      got.find("log: " + std::to_string(lines - written) + " earlier lines could not be written\n"),
      std::string::npos)
      << got;
  EXPECT_NE(got.find(": after the drain\n"), std::string::npos) << got;
  StopLog();
  close(reader);
}

}  // namespace
}  // namespace platform

// Whole files written by the tool: only regular files are replaced, never the node a
// device, FIFO or link stands for.
#include "tools/drop/whole_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

TEST(WholeFile, ReplacesOnlyRegularFiles) {
  const fs::path dir = fs::temp_directory_path() / ("whole-file-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const uint8_t bytes[] = {1, 2, 3};
  std::string error;

  const std::string fresh = (dir / "NEW.DAT").string();
  ASSERT_TRUE(WriteWholeFile(fresh, bytes, sizeof bytes, error)) << error;
  EXPECT_EQ(fs::file_size(fresh), 3u);
  ASSERT_TRUE(WriteWholeFile(fresh, bytes, 2, error)) << error;
  EXPECT_EQ(fs::file_size(fresh), 2u);

  const std::string fifo = (dir / "FIFO").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string link = (dir / "LINK").string();
  fs::create_symlink(fresh, link);
  for (const std::string& path : {fifo, link, (dir / "SUB").string()}) {
    if (path.ends_with("SUB")) fs::create_directory(path);
    error.clear();
    EXPECT_FALSE(WriteWholeFile(path, bytes, sizeof bytes, error)) << path;
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::file_size(fresh), 2u);

  // Nothing is written when one file of a set cannot be replaced.
  const std::string other = (dir / "OTHER.DAT").string();
  EXPECT_FALSE(WriteWholeFiles({{other, bytes, 3}, {fifo, bytes, 3}}, error));
  EXPECT_FALSE(fs::exists(other));
  // No temporary file was left by any refusal.
  for (const auto& entry : fs::directory_iterator(dir))
    EXPECT_EQ(entry.path().string().find(".zephyr-drop."), std::string::npos) << entry.path();
  fs::remove_all(dir);
}

// Another user's FIFO or link planted where a temporary file could go is never opened or
// followed; a drop file that is a FIFO or a device is refused at once, not waited on.
TEST(WholeFile, PlantedNamesAndFilesThatAreNotFiles) {
  const fs::path dir = fs::temp_directory_path() / ("whole-planted-" + std::to_string(getpid()));
  const fs::path outside =
      fs::temp_directory_path() / ("whole-outside-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string target = (dir / "HRBDOOR.DA3").string();
  ASSERT_EQ(mkfifo((target + ".zephyr-drop.tmp").c_str(), 0600), 0);  // the old fixed name
  fs::create_symlink(outside, target + ".zephyr-drop.0000000000000000");
  const uint8_t bytes[] = {7, 8, 9};
  std::string error;
  ASSERT_TRUE(WriteWholeFile(target, bytes, sizeof bytes, error)) << error;
  EXPECT_EQ(fs::file_size(target), 3u);
  EXPECT_TRUE(fs::is_fifo(target + ".zephyr-drop.tmp"));
  EXPECT_FALSE(fs::exists(outside));
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++entries;
  EXPECT_EQ(entries, 3u);  // the record and the two planted names, nothing else

  std::vector<uint8_t> read;
  for (const char* path : {"/dev/zero", "/dev/null"}) {
    error.clear();
    EXPECT_FALSE(ReadWholeFile(path, 1024, read, error)) << path;
    EXPECT_NE(error.find("it is a device, not a regular file"), std::string::npos) << error;
  }
  EXPECT_FALSE(ReadWholeFile(target + ".zephyr-drop.tmp", 1024, read, error));  // never blocks
  EXPECT_NE(error.find("it is a FIFO, not a regular file"), std::string::npos) << error;
  EXPECT_FALSE(ReadWholeFile(dir.string(), 1024, read, error));
  EXPECT_NE(error.find("it is a folder"), std::string::npos) << error;
  ASSERT_TRUE(ReadWholeFile(target, 1024, read, error)) << error;
  EXPECT_EQ(read, std::vector<uint8_t>(bytes, bytes + 3));
  fs::remove_all(dir);
}

}  // namespace

// Whole files written by the tool: only regular files are replaced, never the node a
// device, FIFO or link stands for.
#include "tools/drop/whole_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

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
    EXPECT_FALSE(fs::exists(path + ".zephyr-drop.tmp")) << path;
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::file_size(fresh), 2u);

  // Nothing is written when one file of a set cannot be replaced.
  const std::string other = (dir / "OTHER.DAT").string();
  EXPECT_FALSE(WriteWholeFiles({{other, bytes, 3}, {fifo, bytes, 3}}, error));
  EXPECT_FALSE(fs::exists(other));
  fs::remove_all(dir);
}

}  // namespace

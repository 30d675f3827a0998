// The local ANSI emulator on real ANSI art, compared cell by cell with libvterm fed the
// same files (normalised where the two terminals' rules knowingly differ).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/tick_timer.h"
#include "kit/console/ansi_emulator.h"
#include "platform/machine/machine.h"
#include "tests/support/vterm_screen.h"

namespace {

namespace fs = std::filesystem;

void NoDelay(uint16_t) {}

struct ArtFile {
  std::string name;
  std::string shown;  // the bytes before the first Ctrl-Z
};

// The art files of one folder (not its subfolders), sorted by name; none when it is absent.
std::vector<ArtFile> LoadArt(const fs::path& dir) {
  std::vector<ArtFile> files;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return files;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    std::string ext = e.path().extension().string();
    for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!e.is_regular_file() || (ext != ".ANS" && ext != ".ASC")) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t eof = bytes.find('\x1a');
    if (eof != std::string::npos) bytes.resize(eof);
    files.push_back({e.path().filename().string(), std::move(bytes)});
  }
  std::sort(files.begin(), files.end(), [](const ArtFile& a, const ArtFile& b) { return a.name < b.name; });
  return files;
}

// The project's own art (the sample folder and its art folder), always there, and the
// shared corpus of real art when it is present beside the clone.
std::vector<ArtFile> LoadCorpus() {
  std::vector<ArtFile> files;
  for (const fs::path& dir : {fs::path(ZEPHYR_SOURCE_DIR) / "share/glyphbox",
                              fs::path(ZEPHYR_SOURCE_DIR) / "share/glyphbox/art"})
    for (ArtFile& f : LoadArt(dir)) files.push_back(std::move(f));
  const std::vector<ArtFile> extra = LoadArt(ZEPHYR_SHARED_ART_DIR);
  if (extra.empty())
    std::printf(
        "NOTE: the extra art corpus at %s is absent: only the project's own %zu art files are "
        "compared\n",
        ZEPHYR_SHARED_ART_DIR, files.size());
  files.insert(files.end(), extra.begin(), extra.end());
  return files;
}

// Shows `bytes` on a fresh 80x25 console the way the screen-file display does: 80-byte writes.
void ShowOnEmulator(const std::string& bytes) {
  platform::ResetMachine();
  AnsiPowerOn();
  for (size_t i = 0; i < bytes.size(); i += 80) {
    AnsiWrite(std::string_view(bytes).substr(i, 80));
    const platform::Console& con = platform::machine().console;
    ASSERT_GE(con.WhereX(), 1);
    ASSERT_LE(con.WhereX(), 80);
    ASSERT_GE(con.WhereY(), 1);
    ASSERT_LE(con.WhereY(), 25);
  }
}

TEST(AnsiArtTest, EveryFileDisplaysAndMatchesLibvterm) {
  const std::vector<ArtFile> corpus = LoadCorpus();
  ASSERT_FALSE(corpus.empty()) << "no art in " << ZEPHYR_SOURCE_DIR << "/share/glyphbox";
  AnsiDelay = NoDelay;
  for (const ArtFile& f : corpus) {
    SCOPED_TRACE(f.name);
    ShowOnEmulator(f.shown);
    if (HasFatalFailure()) break;
#if ZEPHYR_HAVE_VTERM
    testsupport::VtermScreen vt(25, 80);
    testsupport::DosAnsiFeeder feeder(vt);
    feeder.Feed(f.shown);
    const platform::Console& con = platform::machine().console;
    int charDiffs = 0, colourDiffs = 0;
    std::string firstDiff;
    for (int r = 1; r <= 25; ++r) {
      for (int c = 1; c <= 80; ++c) {
        const platform::Cell& mine = con.At(c, r);
        const testsupport::VtermCell ref = vt.At(r - 1, c - 1);
        const uint32_t mineCh = testsupport::Cp437ToUnicode(mine.ch);
        if (mineCh != ref.ch) ++charDiffs;
        if (mine.attr != ref.attr) ++colourDiffs;
        if (firstDiff.empty() && (mineCh != ref.ch || mine.attr != ref.attr)) {
          firstDiff = "row " + std::to_string(r) + " col " + std::to_string(c) + ": mine " + std::to_string(mine.ch) +
                      "/" + std::to_string(mine.attr) + " ref U+" + std::to_string(ref.ch) + "/" +
                      std::to_string(ref.attr);
        }
      }
    }
    EXPECT_EQ(charDiffs, 0) << firstDiff;
    EXPECT_EQ(colourDiffs, 0) << firstDiff;
    EXPECT_EQ(con.WhereX(), vt.CursorCol() + 1);
    EXPECT_EQ(con.WhereY(), vt.CursorRow() + 1);
#endif
  }
  AnsiDelay = DelayMs;
  AnsiPowerOn();
}

}  // namespace

#include "app/viewer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kit/console/ansi_emulator.h"
#include "kit/console/status_bar.h"
#include "kit/core/door_state.h"
#include "kit/core/records.h"
#include "kit/input/key_input.h"
#include "platform/bios/clock.h"
#include "platform/dos/program.h"
#include "platform/machine/machine.h"
#include "tests/support/halt_capture.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWindowTop = 3;  // the status bar holds screen rows 1 and 2
const std::string kPrompt = " Press any key to resume to GlyphBox! ";

// Runs the viewer in a scratch directory with scripted local keys.
class ViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ResetMachine();
    clock_ = new platform::ManualClock(platform::LocalMsFromDate(1996, 3, 5, 21, 30, 0));
    platform::machine().SetClock(std::unique_ptr<platform::ClockSource>(clock_));
    platform::machine().shortWaitHook = [] {};
    platform::machine().idleHook = [this] { Idle(); };
    platform::dos::haltHook = testsupport::ThrowHalt;
    platform::dos::ExitProc = nullptr;
    ResetDoorState();
    DoorInfo.fill(0);
    BbsConfig.fill(0);
    ResetStatusBar();
    AnsiPowerOn();
    savedDelay_ = AnsiDelay;
    AnsiDelay = [](uint16_t) {};
    for (Str255& line : ViewerConfig) line = "stale";
    const char* harbor = std::getenv("HARBOR");
    if (harbor != nullptr) savedHarbor_ = harbor;
    unsetenv("HARBOR");
    oldCwd_ = fs::current_path();
    char tmpl[] = "/tmp/glyphbox-viewer-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(oldCwd_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
    if (!savedHarbor_.empty()) setenv("HARBOR", savedHarbor_.c_str(), 1);
    platform::dos::haltHook = nullptr;
    platform::dos::ExitProc = nullptr;
    AnsiDelay = savedDelay_;
    ResetStatusBar();
    DoorInfo.fill(0);
    ResetDoorState();
    platform::ResetMachine();
  }

  // Each key wait gets the next scripted key, and the screen it waited on is kept.
  // The idle right after a key was taken belongs to the same wait, so it pushes nothing
  // (the kit discards type-ahead when a wait returns).
  void Idle() {
    if (++idles_ > 100000) throw std::runtime_error("viewer never finished");
    if (justPushed_) {
      justPushed_ = false;
      return;
    }
    if (next_ < keys_.size()) {
      screens_.push_back(Screen());
      attrs_.push_back(Attrs());
      platform::machine().keyboard.Push(keys_[next_++]);
      justPushed_ = true;
    } else {
      clock_->AdvanceMs(10000);  // script exhausted: let the inactivity limit end it
    }
  }
  static platform::KeyStroke Key(char c) { return {static_cast<uint8_t>(c), 0, 0}; }
  static platform::KeyStroke Scan(uint8_t scan) { return {0, scan, 0}; }

  std::vector<std::string> Screen() {
    std::vector<std::string> rows;
    for (int r = 1; r <= platform::machine().console.Rows(); ++r)
      rows.push_back(platform::machine().console.RowText(r));
    return rows;
  }
  // Attributes of every cell, indexed [row - 1][column - 1].
  std::vector<std::vector<uint8_t>> Attrs() {
    const platform::Console& con = platform::machine().console;
    std::vector<std::vector<uint8_t>> rows(static_cast<size_t>(con.Rows()));
    for (int r = 1; r <= con.Rows(); ++r)
      for (int c = 1; c <= 80; ++c) rows[static_cast<size_t>(r - 1)].push_back(con.At(c, r).attr);
    return rows;
  }
  void Write(const std::string& name, const std::string& bytes) {
    const fs::path p = dir_ / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  // Runs the whole program; the exit code it ended with.
  int Run(std::vector<platform::KeyStroke> keys, std::vector<std::string> args = {}) {
    keys_ = std::move(keys);
    args.insert(args.begin(), "glyphbox");
    platform::dos::SetCommandLine(args);
    try {
      ViewerMain();
    } catch (const testsupport::Halted& h) {
      return h.code;
    }
    return -1;
  }
  static std::string Cols(const std::vector<std::string>& screen, int row, int from, int to) {
    return screen[static_cast<size_t>(row - 1)].substr(static_cast<size_t>(from - 1),
                                                      static_cast<size_t>(to - from + 1));
  }
  static std::string Blank(size_t n) { return std::string(n, ' '); }
  static std::string Trim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }

  platform::ManualClock* clock_ = nullptr;
  std::vector<platform::KeyStroke> keys_;
  size_t next_ = 0;
  bool justPushed_ = false;
  long idles_ = 0;
  std::vector<std::vector<std::string>> screens_;
  std::vector<std::vector<std::vector<uint8_t>>> attrs_;
  fs::path dir_, oldCwd_;
  std::string savedHarbor_;
  void (*savedDelay_)(uint16_t) = nullptr;
};

TEST_F(ViewerTest, ConfigLinesFillSlotsAndExtraLinesAreIgnored) {
  std::string cfg = "header one\r\nheader two\r\n" + std::string(300, 'F') + "\r\ncap1\r\n";
  for (int n = 5; n <= 20; ++n) cfg += "line" + std::to_string(n) + "\r\n";
  Write("GLYPHBOX.CFG", cfg);
  LoadViewerConfig();
  EXPECT_EQ(ViewerConfig[0], "header one");
  EXPECT_EQ(EntryFile(1), std::string(255, 'F'));  // cut at 255
  EXPECT_EQ(EntryCaption(1), "cap1");
  EXPECT_EQ(EntryFile(2), "line5");
  EXPECT_EQ(EntryCaption(8), "line18");  // lines 19 and 20 have no slot
  EXPECT_EQ(platform::dos::ExitProc, nullptr);

  // Mixed line ends, a short file and a Ctrl-Z: missing lines are empty, not stale.
  Write("GLYPHBOX.CFG", "h1\rh2\nART\\LOGO\r\n@X0Ecap\x1a" "after\r\n");
  LoadViewerConfig();
  EXPECT_EQ(ViewerConfig[1], "h2");
  EXPECT_EQ(EntryFile(1), "ART\\LOGO");
  EXPECT_EQ(EntryCaption(1), "@X0Ecap");
  for (int k = 2; k <= 8; ++k) {
    EXPECT_EQ(EntryFile(k), "") << k;
    EXPECT_EQ(EntryCaption(k), "") << k;
  }
}

TEST_F(ViewerTest, MissingConfigEndsWith104) {
  // Without a terminal bridge the console's standard output is the console model.
  auto* savedWriter = platform::dos::StdoutWriter;
  platform::dos::StdoutWriter = nullptr;
  platform::machine().console.GotoXY(1, 5);
  const int code = Run({});
  platform::dos::StdoutWriter = savedWriter;
  EXPECT_EQ(code, 104);
  const std::string msg = "\\GLYPHBOX.CFG not found";
  EXPECT_EQ(platform::machine().console.RowText(5).substr(0, msg.size() + 1), msg + " ");
  // Headless (no terminal bridge here) the message ends its line; the kit never started.
  EXPECT_EQ(platform::machine().console.CursorScreenY(), 6);
  EXPECT_EQ(platform::machine().console.CursorScreenX(), 1);
  EXPECT_FALSE(BarShown);
}

TEST_F(ViewerTest, TwoLineConfigShowsEmptySlotsAndEmptyEntries) {
  Write("GLYPHBOX.CFG", "only\r\ntwo\r\n");
  Write(".ANS", "an empty slot name must not pick this file\r\n");
  EXPECT_EQ(Run({Key('3'), Key(' '), Key('1'), Key('q'), Key(27)}), 0);
  ASSERT_EQ(screens_.size(), 5u);
  const auto& menu = screens_[0];
  for (int k = 1; k <= 8; ++k) {
    const int row = kWindowTop + 12 + k;
    EXPECT_EQ(Cols(menu, row, 1, 14), "       | [" + std::to_string(k) + "] [") << k;
    EXPECT_EQ(Cols(menu, row, 15, 70), Blank(56)) << k;
    EXPECT_EQ(Trim(Cols(menu, row, 71, 80)), "] |") << k;
  }
  for (int entry : {1, 3}) {
    const auto& shown = screens_[static_cast<size_t>(entry)];
    EXPECT_EQ(shown[kWindowTop - 1], kPrompt + Blank(80 - kPrompt.size())) << entry;
    for (int r = kWindowTop + 1; r <= 25; ++r) EXPECT_EQ(shown[static_cast<size_t>(r - 1)], Blank(80)) << r;
  }
  EXPECT_EQ(screens_[2], menu);  // back to the same menu
  EXPECT_EQ(screens_[4], menu);
}

TEST_F(ViewerTest, MenuIgnoresOtherKeysAndShowsChosenSlot) {
  Write("GLYPHBOX.CFG",
        "h\r\nh\r\nFIRST\r\nplain caption\r\nNONE\r\n@X0Eyellow@X03 text\r\n"
        "x\r\n\r\nx\r\n\r\nx\r\n\r\nx\r\n\r\nART\\LOGO\r\n\r\nEIGHT\r\n" +
            std::string(60, 'L') + "\r\n");
  Write("art/logo.ans", "\x1b[1;33mLOGO-ANS\r\n\x1a");
  Write("eight.asc", "ASC only\r\n");
  Write("first", "exact name\r\n");
  const std::vector<platform::KeyStroke> keys = {
      Key('a'), Key('Z'), Key('0'), Key('9'), Scan(0x48) /* Up */, Scan(0x3B) /* F1 */,
      Key('7'), Key('x'), Key('8'), Key('y'), Key('1'), Key('z'), Key(27)};
  EXPECT_EQ(Run(keys, {"-A"}), 0);  // no ANSI for the caller: the menu turns it on anyway
  ASSERT_EQ(screens_.size(), keys.size());
  const auto& menu = screens_[0];
  // Ignored keys leave the screen exactly as it was (F1 only redraws the bar's page).
  for (size_t i = 1; i <= 6; ++i) {
    for (int r = kWindowTop; r <= 25; ++r)
      EXPECT_EQ(screens_[i][static_cast<size_t>(r - 1)], menu[static_cast<size_t>(r - 1)]) << i << "/" << r;
  }
  // Captions start at column 15 in cyan unless their own codes say otherwise.
  EXPECT_EQ(Cols(menu, kWindowTop + 13, 15, 29), "plain caption  ");
  EXPECT_EQ(Cols(menu, kWindowTop + 14, 15, 26), "yellow text ");
  EXPECT_EQ(Cols(menu, kWindowTop + 20, 15, 80), std::string(60, 'L') + Blank(6));  // over the frame
  // Slot 7: the file sits in a subdirectory whose name differs in case.
  const auto& seven = screens_[7];
  EXPECT_EQ(Trim(seven[kWindowTop - 1]), "LOGO-ANS");
  EXPECT_EQ(Trim(seven[kWindowTop]), Trim(kPrompt));
  // Slot 8: no exact name and no .ANS, so the .ASC.
  EXPECT_EQ(Trim(screens_[9][kWindowTop - 1]), "ASC only");
  // Slot 1: the exact name wins over the extensions.
  EXPECT_EQ(Trim(screens_[11][kWindowTop - 1]), "exact name");
  // Back at the menu, with the bar on the page F1 drew.
  for (int r = kWindowTop; r <= 25; ++r)
    EXPECT_EQ(screens_[12][static_cast<size_t>(r - 1)], menu[static_cast<size_t>(r - 1)]) << r;
  EXPECT_EQ(screens_[12][0].rfind(" User [", 0), 0u);
  // The farewell follows Esc.
  const auto end = Screen();
  bool credit = false;
  for (const std::string& row : end) credit = credit || row.rfind("         GlyphBox v1.o", 0) == 0;
  EXPECT_TRUE(credit);
}

TEST_F(ViewerTest, MenuLayoutAndTitle) {
  Write("GLYPHBOX.CFG", "h\r\nh\r\n");
  EXPECT_EQ(Run({Key(27)}), 0);
  const auto& menu = screens_.at(0);
  // Rows 1..12: the banner, within 71 columns that start between columns 8 and 34.
  for (int r = 1; r <= 12; ++r) {
    const std::string row = Trim(menu[static_cast<size_t>(kWindowTop + r - 2)]);
    const size_t first = row.find_first_not_of(' ');
    ASSERT_NE(first, std::string::npos) << r;
    EXPECT_GE(first + 1, 8u) << r;
    EXPECT_LE(first + 1, 34u) << r;
    EXPECT_LE(row.size() - first, 71u) << r;
    for (char c : row.substr(first))
      EXPECT_TRUE(std::string(" /\\_|:-").find(c) != std::string::npos || r == 5 || r == 10) << r << c;
  }
  const std::string five = Trim(menu[kWindowTop + 3]);
  EXPECT_EQ(five.substr(five.size() - 2), "\xB7\xAC");
  EXPECT_NE(five.find("\xAC\xB7 Esc"), std::string::npos);
  const std::string ten = menu[kWindowTop + 8];
  EXPECT_NE(ten.find("GlyphBox"), std::string::npos);
  EXPECT_NE(ten.find("v1.o"), std::string::npos);
  const std::string thirteen = Trim(menu[kWindowTop + 11]);
  EXPECT_EQ(thirteen.size(), 73u);
  EXPECT_EQ(thirteen.substr(0, 8), "       |");
  EXPECT_NE(thirteen.find("v1.o"), std::string::npos);
  EXPECT_EQ(Trim(menu[kWindowTop + 20]), "       `" + std::string(64, '-') + "'");
  // The about page shows the centred title; its "^" markers are not shown.
  EXPECT_EQ(BarPage, 9);
  const std::string title = " " + CenterText(kTitleText, 84, ' ');
  EXPECT_EQ(DoorState.DoorTitle, title);
  EXPECT_EQ(menu[0].find('^'), std::string::npos);
  EXPECT_NE(menu[0].find("GlyphBox v1.o"), std::string::npos);
  EXPECT_NE(menu[1].find("Using ZEPHYR Version 2.67"), std::string::npos);
}

TEST_F(ViewerTest, MenuColours) {
  Write("GLYPHBOX.CFG", "h\r\nh\r\n\r\ncyan\r\n\r\n@X0Eyellow\r\n");
  EXPECT_EQ(Run({Key(27)}), 0);
  const auto& text = screens_.at(0);
  const auto& attr = attrs_.at(0);
  auto at = [&](int col, int windowRow) {
    return attr[static_cast<size_t>(kWindowTop + windowRow - 2)][static_cast<size_t>(col - 1)];
  };
  EXPECT_EQ(at(15, 14), 0x03);  // a plain caption in cyan
  EXPECT_EQ(at(15, 15), 0x0E);  // a caption's own colour code wins
  EXPECT_EQ(at(8, 14), 0x01);   // the frame in blue
  EXPECT_EQ(at(11, 14), 0x05);  // the slot digit in magenta
  const std::string ten = text[static_cast<size_t>(kWindowTop + 8)];
  EXPECT_EQ(at(static_cast<int>(ten.find("GlyphBox")) + 1, 10), 0x05);
  EXPECT_EQ(at(static_cast<int>(ten.find("v1.o")) + 1, 10), 0x05);
  const std::string thirteen = text[static_cast<size_t>(kWindowTop + 11)];
  EXPECT_EQ(at(8, 13), 0x01);
  EXPECT_EQ(at(static_cast<int>(thirteen.find("v1.o")) + 1, 13), 0x05);
  // The banner uses only colours 1, 3 and 5 on black.
  for (int r = 1; r <= 12; ++r)
    for (int c = 1; c <= 80; ++c) {
      if (text[static_cast<size_t>(kWindowTop + r - 2)][static_cast<size_t>(c - 1)] == ' ') continue;
      const uint8_t a = at(c, r);
      EXPECT_TRUE(a == 0x01 || a == 0x03 || a == 0x05) << r << "," << c << " " << int(a);
    }
}

// The configuration and art shipped with the viewer.
TEST_F(ViewerTest, BundledSamples) {
  const fs::path share = fs::path(ZEPHYR_SOURCE_DIR) / "share" / "glyphbox";
  ASSERT_TRUE(fs::exists(share / "GLYPHBOX.CFG"));
  // The screen files (name.ANS and name.ASC, as the display picks them) each end in one
  // Ctrl-Z; the sample node's host records beside them are binary and not shown.
  bool sawFF = false;
  std::vector<std::string> screenFiles;
  for (const auto& entry : fs::recursive_directory_iterator(share)) {
    if (!entry.is_regular_file()) continue;
    std::string ext = entry.path().extension().string();
    for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (ext != ".ANS" && ext != ".ASC") continue;
    std::string rel = fs::relative(entry.path(), share).generic_string();
    for (char& c : rel) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    screenFiles.push_back(rel);
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty()) << entry.path();
    EXPECT_EQ(bytes.find('\x1a'), bytes.size() - 1) << entry.path() << ": one Ctrl-Z, at the end";
    sawFF = sawFF || bytes.find('\xff') != std::string::npos;
  }
  EXPECT_TRUE(sawFF);
  // The menu art and every slot's file were among the files checked (DOS names: any case).
  auto checked = [&](const std::string& name) {
    for (const std::string& f : screenFiles)
      if (f == name) return true;
    return false;
  };
  EXPECT_TRUE(checked("DEMO.ANS"));

  fs::current_path(share);
  EXPECT_EQ(Run({Key('6'), Key(' '), Key('4'), Key(' '), Key('3'), Key(' '), Key(27)}), 0);
  ASSERT_EQ(screens_.size(), 7u);
  const auto& menu = screens_[0];
  for (int k = 1; k <= 8; ++k) {
    EXPECT_NE(Trim(Cols(menu, kWindowTop + 12 + k, 15, 70)), "") << "slot " << k << " has a caption";
    EXPECT_FALSE(EntryFile(k).empty()) << k;
    std::string name = EntryFile(k);
    for (char& c : name)
      c = c == '\\' ? '/' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(checked(name + ".ANS") || checked(name + ".ASC")) << "slot " << k << ": " << name;
  }
  EXPECT_EQ(Trim(Cols(menu, kWindowTop + 13, 15, 70)), "Harbour at dusk - block art");
  auto contains = [](const std::vector<std::string>& screen, const std::string& text) {
    for (const std::string& row : screen)
      if (row.find(text) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(contains(screens_[1], "this file is ART\\LOGO.ANS"));
  // The long file scrolled: its last lines and the prompt are at the bottom of the window.
  EXPECT_TRUE(contains(screens_[3], "the end"));
  EXPECT_FALSE(contains(screens_[3], "a tall scroll"));
  EXPECT_EQ(Trim(screens_[3][23]), Trim(kPrompt));
  // The code page chart ends its last row with code FF.
  bool lastRow = false;
  for (const std::string& row : screens_[5])
    lastRow = lastRow || row.rfind("  F  \xf0 \xf1 \xf2", 0) == 0;
  EXPECT_TRUE(lastRow);
  EXPECT_TRUE(contains(screens_[5], "\xfe \xff "));
}

}  // namespace

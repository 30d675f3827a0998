#include "kit/output/screen_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "comm/port.h"
#include "kit/console/ansi_emulator.h"
#include "kit/core/door_state.h"
#include "kit/core/records.h"
#include "kit/output/writer.h"
#include "platform/bios/clock.h"
#include "platform/dos/files.h"
#include "platform/machine/machine.h"

namespace {

namespace fs = std::filesystem;

// A line captured through the shared driver table: what the caller would receive.
struct FakeLine {
  std::string sent;
  bool carrier = true;
  size_t dropCarrierAfter = std::string::npos;  // bytes sent before carrier goes
  int inputFlushes = 0, outputFlushes = 0;
  size_t sentAtOutputFlush = 0;  // what had been sent when output was last flushed
};
FakeLine* g_line = nullptr;

void InstallFakeDriver() {
  PortDriver.PortPutChar = [](ComPort*, uint8_t c) {
    g_line->sent.push_back(static_cast<char>(c));
    if (g_line->sent.size() >= g_line->dropCarrierAfter) g_line->carrier = false;
  };
  PortDriver.PortTransmitReady = [](ComPort*) { return true; };
  PortDriver.PortModemStatus = [](ComPort*) -> uint8_t { return g_line->carrier ? 0xB0 : 0x30; };
  PortDriver.PortCharReady = [](ComPort*) { return false; };
  PortDriver.PortFlushBuffers = [](ComPort*, bool in, bool out) {
    g_line->inputFlushes += in;
    g_line->outputFlushes += out;
    if (out) g_line->sentAtOutputFlush = g_line->sent.size();
  };
}

size_t Count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

class ScreenFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ResetMachine();
    platform::machine().SetClock(
        std::make_unique<platform::ManualClock>(platform::LocalMsFromDate(1996, 3, 5, 9, 5, 7)));
    platform::machine().shortWaitHook = [] {};
    // A key wait answers each "More" prompt with the next scripted key.
    platform::machine().idleHook = [this] {
      auto& kb = platform::machine().keyboard;
      const size_t prompts = Count(line_.sent, "More [Y/n] >");
      if (!kb.KeyPressed() && prompts > answered_ && answered_ < answers_.size()) {
        const char k = answers_[answered_++];
        kb.Push({static_cast<uint8_t>(k), 0, 0});
      }
    };
    ResetDoorState();
    DoorInfo.fill(0);
    AnsiPowerOn();
    savedDelay_ = AnsiDelay;
    AnsiDelay = [](uint16_t) {};
    savedDriver_ = PortDriver;
    g_line = &line_;
    InstallFakeDriver();
    char tmpl[] = "/tmp/zephyr-screen-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    PortDriver = savedDriver_;
    g_line = nullptr;
    AnsiDelay = savedDelay_;
    ResetDoorState();
    DoorInfo.fill(0);
    std::error_code ec;
    fs::remove_all(dir_, ec);
    platform::ResetMachine();
  }
  // Remote mode on the fake line, as DoorStart leaves a remote call.
  void Remote() {
    DoorState.LocalMode = false;
    DoorState.CarrierCheck = true;
    DoorState.DoorPort = &port_;
  }
  void Local() {
    DoorState.LocalMode = true;
    DoorState.CarrierCheck = false;
    DoorState.DoorPort = nullptr;
  }
  std::string File(const std::string& name, const std::string& bytes) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::string Shown(const std::string& bytes, bool paging = false) {
    line_.sent.clear();
    ShowTextFile(File("show.txt", bytes), paging);
    return line_.sent;
  }

  FakeLine line_;
  ComPort port_{};
  PortDriverTable savedDriver_{};
  void (*savedDelay_)(uint16_t) = nullptr;
  std::string dir_;
  std::string answers_;
  size_t answered_ = 0;
};

TEST_F(ScreenFileTest, LineEndsAndEndOfFile) {
  Remote();
  const struct {
    std::string file, sent;
  } cases[] = {
      {"AB\r\nCD\r\n", "AB\r\nCD\r\n"},
      {"AB\rCD", "AB\r\nCD\r\n"},           // CR alone ends a line; the end ends the last
      {"AB\nCD", "AB\nCD\r\n"},             // LF-only files pass as they are
      {"A\r\n\r\nB", "A\r\n\r\nB\r\n"},     // an empty line: its CR LF is sent as read
      {"A\r\n\r\n\rB", "A\r\n\r\n\r\nB\r\n"},  // a CR straight after that LF counts again
      {"AB\x1a" "CD\r\n", "AB\r\n"},        // Ctrl-Z ends the file
      {"\x1a" "ABC", ""},
      {"", ""},
      {std::string("A\0B", 3), std::string("A\0B\r\n", 5)},
      {"|07 @USERNAME@ @X1E", "|07 @USERNAME@ @X1E\r\n"},  // codes in files stay literal
  };
  SetDoorInfoString(DoorInfoField::UserName, "Someone");
  DoorState.AnsiOn = true;
  for (const auto& c : cases) EXPECT_EQ(Shown(c.file), c.sent) << c.file;
}

TEST_F(ScreenFileTest, LocalDisplayMatchesTheConsole) {
  Local();
  DoorState.AnsiOn = true;
  ShowTextFile(File("art.ans", "\x1b[1;33;44mHi|07\r\nthere\x1b[0m"), false);
  auto& con = platform::machine().console;
  EXPECT_EQ(con.RowText(1).substr(0, 5), "Hi|07");
  EXPECT_EQ(con.At(1, 1).attr, 0x1E);
  EXPECT_EQ(con.RowText(2).substr(0, 5), "there");
  EXPECT_EQ(con.WhereY(), 3);
  EXPECT_TRUE(line_.sent.empty());  // nothing reaches the port in local mode
}

TEST_F(ScreenFileTest, QuietModeDropsBellsFromFiles) {
  Remote();
  DoorState.QuietMode = true;
  EXPECT_EQ(Shown("a\ab\a\r\n"), "ab\r\n");
  EXPECT_EQ(platform::machine().console.Bells(), 0u);
  DoorState.QuietMode = false;
  EXPECT_EQ(Shown("a\ab"), "a\ab\r\n");
  EXPECT_EQ(platform::machine().console.Bells(), 1u);
}

TEST_F(ScreenFileTest, UnreadableNamesShowNothing) {
  Remote();
  ShowTextFile(dir_, false);  // a directory
  ShowTextFile(dir_ + "/missing", false);
  ShowTextFile("", false);
  DoorDisplayFile(dir_, false);
  DoorDisplayFile("", false);
  EXPECT_EQ(line_.sent, "");
  EXPECT_FALSE(FileExists(dir_));
  EXPECT_FALSE(FileExists(dir_ + "/missing"));
  EXPECT_TRUE(FileExists(File("here", "x")));
}

TEST_F(ScreenFileTest, CarrierLossStopsTheDisplay) {
  Remote();
  line_.dropCarrierAfter = 3;
  EXPECT_EQ(Shown("ABCDEFG"), "ABC");
}

TEST_F(ScreenFileTest, DisplayPicksTheFileForTheTerminal) {
  Remote();
  const std::string base = dir_ + "/MENU";
  File("MENU.ANS", "ans");
  File("MENU.ASC", "asc");
  struct Case {
    bool ansi;
    std::string sent;
  };
  for (const Case& c : {Case{true, "ans\r\n"}, Case{false, "asc\r\n"}}) {
    DoorState.AnsiOn = c.ansi;
    line_.sent.clear();
    DoorDisplayFile(base, false);
    EXPECT_EQ(line_.sent, c.sent) << c.ansi;
  }
  File("MENU", "exact");
  for (bool ansi : {true, false}) {
    DoorState.AnsiOn = ansi;
    line_.sent.clear();
    DoorDisplayFile(base, false);
    EXPECT_EQ(line_.sent, "exact\r\n") << ansi;
  }
  // An .ANS file alone is never shown to a plain caller.
  File("ONLY.ANS", "only");
  DoorState.AnsiOn = false;
  line_.sent.clear();
  DoorDisplayFile(dir_ + "/ONLY", false);
  EXPECT_EQ(line_.sent, "");
  DoorState.AnsiOn = true;
  DoorDisplayFile(dir_ + "/ONLY", false);
  EXPECT_EQ(line_.sent, "only\r\n");

  // A name of 80 or more characters is cut to 79 first: the cut name is the one looked
  // for (an extension after it would be cut off again by the 79-character file name).
  const std::string name79 = dir_ + "/" + std::string(79 - dir_.size() - 1, 'L');
  ASSERT_EQ(name79.size(), 79u);
  File(name79.substr(dir_.size() + 1), "long");
  for (const std::string& given : {name79 + "X", name79 + ".ANS", name79 + std::string(200, 'Q')}) {
    line_.sent.clear();
    DoorDisplayFile(given, false);
    EXPECT_EQ(line_.sent, "long\r\n") << given.size();
  }
}

TEST_F(ScreenFileTest, PagingByScreenLength) {
  Remote();
  std::string lines;
  for (int i = 1; i <= 50; ++i) lines += "L" + std::to_string(i) + "\r\n";
  const std::string prompt = "\x1b[sMore [Y/n] >";
  struct Case {
    int screenLength;
    std::string answers;
    size_t prompts;
    bool complete;
  } cases[] = {
      {25, "YYY", 2, true},   // after lines 24 and 48
      {0, "", 0, true},       // no door-info record: never pages
      {1, std::string(60, ' '), 50, true},  // after every line
      {25, "\rn", 2, false},  // Enter goes on, "n" stops
      {25, "N", 1, false},
      {300, "", 0, true},     // the 8-bit line count never reaches it
  };
  for (const Case& c : cases) {
    SetDoorInfoNumber(DoorInfoField::ScreenLength, c.screenLength);
    answers_ = c.answers;
    answered_ = 0;
    line_.outputFlushes = line_.inputFlushes = 0;
    const std::string sent = Shown(lines, true);
    EXPECT_EQ(Count(sent, prompt), c.prompts) << c.screenLength << " " << c.answers;
    EXPECT_EQ(Count(sent, "\x1b[u"), c.complete ? c.prompts : c.prompts - 1) << c.screenLength;
    EXPECT_EQ(sent.find("L50\r\n") != std::string::npos, c.complete) << c.screenLength;
    if (!c.complete) {
      // "N": unsent output and input are dropped, then a line end after the prompt that
      // no flush can take from the caller (whichever driver holds it).
      EXPECT_EQ(sent.substr(sent.size() - prompt.size() - 2), prompt + "\r\n");
      EXPECT_EQ(sent.substr(line_.sentAtOutputFlush), "\r\n");
      EXPECT_EQ(line_.outputFlushes, 1);
      EXPECT_EQ(line_.inputFlushes, 1);
    }
  }
  // Paging off: no prompt even with a screen length.
  SetDoorInfoNumber(DoorInfoField::ScreenLength, 25);
  EXPECT_EQ(Count(Shown(lines, false), prompt), 0u);
  // The first prompt comes right after the 24th counted line.
  answers_ = "N";
  answered_ = 0;
  const std::string sent = Shown(lines, true);
  EXPECT_EQ(sent.substr(sent.size() - prompt.size() - 2 - 5), "L24\r\n" + prompt + "\r\n");
}

TEST_F(ScreenFileTest, ShareModesAndTheSharedDriver) {
  const struct {
    bool read, write;
    uint8_t mode;
  } modes[] = {{true, true, 0x42}, {true, false, 0x22}, {false, true, 0x32}, {false, false, 0x12}};
  for (const auto& m : modes) {
    SetShareMode(m.read, m.write);
    EXPECT_EQ(platform::dos::FileMode, m.mode);
  }
  platform::dos::TextFile f;
  AssignShared(f, std::string(100, 'n'), true, false);
  EXPECT_EQ(platform::dos::FileMode, 0x22);
  EXPECT_EQ(f.handle, 0xFFFF);
  EXPECT_EQ(f.mode, platform::dos::TextMode::Closed);
  EXPECT_EQ(f.bufSize, 128);
  EXPECT_EQ(std::string(f.name.data()), std::string(79, 'n'));
  AssignShared(f, "", true, true);
  EXPECT_EQ(f.name[0], '\0');

  AssignShared(f, File("t.txt", "xy"), true, true);
  ASSERT_TRUE(ResetWithRetry(f));
  EXPECT_EQ(f.openMode, 0x40);  // read access, deny none
  uint8_t ch = 0;
  ASSERT_TRUE(platform::dos::ReadChar(f, ch));
  EXPECT_EQ(ch, 'x');
  EXPECT_EQ(platform::dos::CloseText(f), 0);
  EXPECT_EQ(f.mode, platform::dos::TextMode::Closed);

  AssignShared(f, dir_ + "/nothing", true, true);
  EXPECT_FALSE(ResetWithRetry(f));
  EXPECT_EQ(f.mode, platform::dos::TextMode::Closed);
  platform::dos::FileMode = 2;
}

}  // namespace

#include "kit/console/hot_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/tick_timer.h"
#include "comm/modem.h"
#include "comm/port.h"
#include "kit/console/ansi_emulator.h"
#include "kit/console/chat.h"
#include "kit/console/screen_lines.h"
#include "kit/console/status_bar.h"
#include "kit/console/type_file_prompt.h"
#include "kit/core/door_state.h"
#include "kit/core/records.h"
#include "kit/input/key_input.h"
#include "kit/output/writer.h"
#include "platform/bios/clock.h"
#include "platform/dos/program.h"
#include "platform/dos/random.h"
#include "platform/host/terminal/key_decoder.h"
#include "platform/machine/machine.h"
#include "tests/support/console_text.h"
#include "tests/support/halt_capture.h"
#include "tests/support/scripted_port.h"

namespace {

namespace F = DoorInfoField;
namespace fs = std::filesystem;
using testsupport::ExitCodeOf;
using testsupport::gLine;
using testsupport::ScriptedPort;
using testsupport::ThrowHalt;

constexpr uint8_t kLabel = 0x70;      // black on light grey
constexpr uint8_t kHighlight = 0x74;  // red on light grey
constexpr uint8_t kVipBox = 0xFA;     // blinking light green on light grey
constexpr uint8_t kKillBox = 0xFC;    // blinking light red on light grey
constexpr uint8_t kShift = platform::kLeftShift;
const std::string kSysopColour = "\x1b[0;1;33m";
const std::string kUserColour = "\x1b[0;1;36m";

// Stands for what ClearScreen sends, in the table of the keys.
constexpr const char* kCleared = "<ClearScreen>";

// Waits that run this many idle points have hung: the test fails instead of blocking.
constexpr int kIdleLimit = 100000;

class HotKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ResetMachine();
    auto clock =
        std::make_unique<platform::ManualClock>(platform::LocalMsFromDate(1996, 3, 5, 9, 5, 7));
    clock_ = clock.get();
    platform::machine().SetClock(std::move(clock));
    platform::machine().shortWaitHook = [this] { clock_->AdvanceMs(1); };
    platform::machine().idleHook = [this] { Idle(); };
    ResetDoorState();
    DoorInfo.fill(0);
    BbsConfig.fill(0);
    ResetStatusBar();
    TallScreen = false;
    AnsiPowerOn();
    savedAnsiDelay_ = AnsiDelay;
    AnsiDelay = [](uint16_t) {};
    savedLoops_ = DelayLoopsPerMs;
    DelayLoopsPerMs = 1;  // pauses and tones take no time here
    platform::dos::ExitProc = nullptr;
    platform::dos::haltHook = ThrowHalt;
    gLine = &line_;
    // 60 minutes granted at 09:00; the clock reads 09:05, so 55 are left.
    DoorState.TimeLimitMinutes = 60;
    DoorState.StartHour = 9;
    SetDoorInfoNumber(F::SecurityLevel, 100);
    SetBbsConfigString(BbsConfigField::ChatSysopColour, kSysopColour);
    SetBbsConfigString(BbsConfigField::ChatUserColour, kUserColour);
    char tmpl[] = "/tmp/zephyr-hotkeys-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    platform::dos::haltHook = nullptr;
    DelayLoopsPerMs = savedLoops_;
    AnsiDelay = savedAnsiDelay_;
    DoorState.DoorPort = nullptr;
    gLine = nullptr;
    PortDriverDefaults();
    ResetStatusBar();
    TallScreen = false;
    ResetDoorState();
    DoorInfo.fill(0);
    BbsConfig.fill(0);
    std::error_code ec;
    fs::remove_all(dir_, ec);
    platform::ResetMachine();
  }

  void GoRemote() { testsupport::GoRemoteOn(port_); }

  // One idle point of a wait: typed keys go on into the keyboard buffer as it has room;
  // once they are all read, the next scripted event. A wait that hangs fails the test.
  void Idle() {
    if (++idles_ > kIdleLimit) throw std::runtime_error("a wait never ended");
    while (!pending_.empty() && Kb().Count() < platform::Keyboard::kSize - 2) {
      Kb().Push(pending_.front());
      pending_.pop_front();
    }
    if (pending_.empty() && !Kb().ReadKeyPending() && onIdle_) onIdle_();
  }

  platform::Console& Con() { return platform::machine().console; }
  platform::Keyboard& Kb() { return platform::machine().keyboard; }

  // Types a key on the local keyboard (an extended key by its code, scan code + 128).
  void Type(uint8_t code, uint8_t shift = 0) {
    if (code >= 0x80)
      ASSERT_TRUE(Kb().Push({0, static_cast<uint8_t>(code - 128), shift}));
    else
      ASSERT_TRUE(Kb().Push({code, 0, shift}));
  }
  // Keys typed faster than the buffer takes them: they reach it at the next idle points.
  void TypeLater(const std::string& text) {
    for (char c : text) pending_.push_back({static_cast<uint8_t>(c), 0, 0});
  }

  // Types the key and hands it to the hot keys as the wait loop does.
  bool Press(uint8_t code, uint8_t shift = 0) {
    Type(code, shift);
    uint8_t key = ReadLocalKey();
    EXPECT_EQ(key, code);
    return SysopHotKey(key);
  }

  std::string File(const std::string& name, const std::string& bytes) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  void UseTextFilesDir() { SetBbsConfigString(BbsConfigField::TextFilesDir, dir_ + "/"); }

  // What ClearScreen sends the caller (Alt-S and Alt-Q send it as it is).
  std::string ClearScreenBytes() {
    const std::string before = line_.tx;
    ClearScreen();
    const std::string clear = line_.tx.substr(before.size());
    line_.tx = before;
    return clear;
  }

  std::string Cols(int row, int from, int to) {
    return Con().RowText(row).substr(static_cast<size_t>(from - 1),
                                     static_cast<size_t>(to - from + 1));
  }

  platform::ManualClock* clock_ = nullptr;
  ScriptedPort line_;
  ComPort port_{};
  int idles_ = 0;
  std::deque<platform::KeyStroke> pending_;
  std::function<void()> onIdle_;
  std::string dir_;
  void (*savedAnsiDelay_)(uint16_t) = nullptr;
  uint32_t savedLoops_ = 0;
};

// Every row of the hot-key table with and without Shift: the result, the records after
// it, one bar cell and what the caller received.
TEST_F(HotKeysTest, KeyTable) {
  struct Case {
    const char* what;
    uint8_t key;
    uint8_t shift;
    uint8_t page;  // bar page shown before the key; 0: no bar
    bool result;
    int level, allowance;
    bool vip, kill;
    int col, row;      // a cell to check afterwards (0: none)
    const char* text;  // its text
    uint8_t attr;      // and attribute (0: not checked)
    const char* sent;  // bytes the caller received
    bool barShown;
  };
  const Case cases[] = {
      {"F2 shows page 2", kKeyF2, 0, 0, true, 100, 60, false, false, 1, 1, " LvL [100]", kLabel, "",
       true},
      {"F1 with Shift is F1", kKeyF1, kShift, 9, true, 100, 60, false, false, 1, 1, " User [",
       kLabel, "", true},
      {"F9 about", kKeyF9, 0, 2, true, 100, 60, false, false, 4, 2, "[ Using ZEPHYR", 0, "", true},
      {"F10 removes the bar", kKeyF10, 0, 2, true, 100, 60, false, false, 1, 1, "    ", 0x07, "",
       false},
      {"F10 on a hidden bar", kKeyF10, 0, 0, true, 100, 60, false, false, 0, 0, "", 0, "", false},
      {"S-Ins on page 1", kKeyIns, kShift, 1, true, 100, 60, true, false, 78, 1, "\x04", kVipBox,
       "", true},
      {"S-Ins on page 3: no redraw", kKeyIns, kShift, 3, true, 100, 60, true, false, 78, 1, "0",
       kHighlight, "", true},
      {"Ins alone", kKeyIns, 0, 1, false, 100, 60, false, false, 78, 1, " ", kLabel, "", true},
      {"S-Del on page 2", kKeyDel, kShift, 2, true, 100, 60, false, true, 62, 2, "\x04", kKillBox,
       "", true},
      {"Del alone", kKeyDel, 0, 2, false, 100, 60, false, false, 62, 2, " ", kLabel, "", true},
      {"S-Home rings the caller", kKeyHome, kShift, 2, true, 100, 60, false, false, 0, 0, "", 0,
       "\a", true},
      {"Home alone", kKeyHome, 0, 2, false, 100, 60, false, false, 0, 0, "", 0, "", true},
      {"End alone", kKeyEnd, 0, 2, false, 100, 60, false, false, 0, 0, "", 0, "", true},
      {"S-PgUp", kKeyPgUp, kShift, 2, true, 105, 60, false, false, 7, 1, "105", kHighlight, "",
       true},
      {"S-PgUp on page 1: no redraw", kKeyPgUp, kShift, 1, true, 105, 60, false, false, 7, 1, "[",
       kLabel, "", true},
      {"right Shift counts too", kKeyPgDn, platform::kRightShift, 2, true, 95, 60, false, false, 7,
       1, " 95", kHighlight, "", true},
      {"PgDn alone", kKeyPgDn, 0, 2, false, 100, 60, false, false, 7, 1, "100", kHighlight, "",
       true},
      {"Ctrl is not Shift", kKeyUp, platform::kCtrl, 2, false, 100, 60, false, false, 7, 2, " 55",
       kHighlight, "", true},
      {"S-Up", kKeyUp, kShift, 2, true, 100, 61, false, false, 7, 2, " 56", kHighlight, "", true},
      {"S-Down", kKeyDown, kShift, 2, true, 100, 59, false, false, 7, 2, " 54", kHighlight, "",
       true},
      {"S-Right", kKeyRight, kShift, 2, true, 100, 65, false, false, 7, 2, " 60", kHighlight, "",
       true},
      {"S-Left", kKeyLeft, kShift, 2, true, 100, 55, false, false, 7, 2, " 50", kHighlight, "",
       true},
      {"S-Left with the bar hidden", kKeyLeft, kShift, 0, true, 100, 55, false, false, 0, 0, "", 0,
       "", false},
      {"Up alone", kKeyUp, 0, 2, false, 100, 60, false, false, 7, 2, " 55", kHighlight, "", true},
      {"Alt-S clears both screens", kKeyAltS, 0, 2, true, 100, 60, false, false, 1, 3, "   ", 0x07,
       kCleared, true},
      {"Alt-Z has no action", kKeyAltZ, 0, 2, false, 100, 60, false, false, 0, 0, "", 0, "", true},
      {"a plain key", 'a', 0, 2, false, 100, 60, false, false, 0, 0, "", 0, "", true},
  };
  GoRemote();
  const std::string clear = ClearScreenBytes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetStatusBar();
    Con().SetWindow(1, 1, 80, 25);
    Con().ClrScr();
    Con().Write("\r\n\r\nBODY");  // something in the window for a clear to remove
    SetDoorInfoNumber(F::SecurityLevel, 100);
    SetDoorInfoNumber(F::VipUser, 0);
    SetDoorInfoNumber(F::KillUser, 0);
    DoorState.TimeLimitMinutes = 60;
    if (c.page != 0) ShowBarPage(c.page);
    line_.tx.clear();
    EXPECT_EQ(Press(c.key, c.shift), c.result);
    EXPECT_EQ(DoorInfoNumber(F::SecurityLevel), c.level);
    EXPECT_EQ(DoorState.TimeLimitMinutes, c.allowance);
    EXPECT_EQ(DoorInfoNumber(F::VipUser) != 0, c.vip);
    EXPECT_EQ(DoorInfoNumber(F::KillUser) != 0, c.kill);
    EXPECT_EQ(BarShown, c.barShown);
    EXPECT_EQ(Con().WindowTop(), c.barShown ? 3 : 1);
    if (c.col != 0) {
      const std::string text = c.text;
      EXPECT_EQ(Cols(c.row, c.col, c.col + static_cast<int>(text.size()) - 1), text);
      if (c.attr != 0) {
        EXPECT_EQ(Con().At(c.col, c.row).attr, c.attr);
      }
    }
    EXPECT_EQ(line_.tx, c.sent == std::string(kCleared) ? clear : c.sent);
  }
}

// Every hot key as tmux, xterm-style terminals and rxvt send it reaches the hot keys
// with its code and, for the cursor block, with Shift held.
TEST_F(HotKeysTest, TerminalSequencesArriveAsTheTableKeys) {
  struct Case {
    const char* bytes;
    uint8_t code;
    bool shift;
  };
  const Case cases[] = {
      // tmux (send-keys S-Up ...) and xterm, gnome-terminal, konsole: CSI 1;2 X and CSI n;2 ~
      {"\x1b[1;2A", kKeyUp, true},
      {"\x1b[1;2B", kKeyDown, true},
      {"\x1b[1;2C", kKeyRight, true},
      {"\x1b[1;2D", kKeyLeft, true},
      {"\x1b[5;2~", kKeyPgUp, true},
      {"\x1b[6;2~", kKeyPgDn, true},
      {"\x1b[2;2~", kKeyIns, true},
      {"\x1b[3;2~", kKeyDel, true},
      {"\x1b[1;2H", kKeyHome, true},
      {"\x1b[1;2F", kKeyEnd, true},
      // rxvt
      {"\x1b[a", kKeyUp, true},
      {"\x1b[b", kKeyDown, true},
      {"\x1b[c", kKeyRight, true},
      {"\x1b[d", kKeyLeft, true},
      {"\x1b[5$", kKeyPgUp, true},
      {"\x1b[6$", kKeyPgDn, true},
      {"\x1b[2$", kKeyIns, true},
      {"\x1b[3$", kKeyDel, true},
      {"\x1b[7$", kKeyHome, true},
      {"\x1b[8$", kKeyEnd, true},
      // without Shift: the application's keys
      {"\x1b[A", kKeyUp, false},
      {"\x1bOA", kKeyUp, false},
      {"\x1b[5~", kKeyPgUp, false},
      {"\x1b[2~", kKeyIns, false},
      {"\x1b[H", kKeyHome, false},
      {"\x1b[4~", kKeyEnd, false},
      // function keys: xterm and tmux, VT220 and rxvt, the linux console
      {"\x1bOP", kKeyF1, false},
      {"\x1bOQ", kKeyF2, false},
      {"\x1bOR", kKeyF3, false},
      {"\x1bOS", kKeyF4, false},
      {"\x1b[15~", kKeyF5, false},
      {"\x1b[17~", kKeyF6, false},
      {"\x1b[18~", kKeyF7, false},
      {"\x1b[19~", kKeyF8, false},
      {"\x1b[20~", kKeyF9, false},
      {"\x1b[21~", kKeyF10, false},
      {"\x1b[11~", kKeyF1, false},
      {"\x1b[[A", kKeyF1, false},
      // Alt+letter as ESC and the letter (tmux M-c, xterm with metaSendsEscape)
      {"\x1b"
       "c",
       kKeyAltC, false},
      {"\x1bq", kKeyAltQ, false},
      {"\x1bh", kKeyAltH, false},
      {"\x1bg", kKeyAltG, false},
      {"\x1bt", kKeyAltT, false},
      {"\x1bs", kKeyAltS, false},
      {"\x1bj", kKeyAltJ, false},
      {"\x1bl", kKeyAltL, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)));
    platform::KeyDecoder decoder;
    std::vector<platform::KeyStroke> keys;
    decoder.Feed(c.bytes, keys);
    ASSERT_EQ(keys.size(), 1u);
    ASSERT_TRUE(Kb().Push(keys[0]));
    EXPECT_EQ(ReadLocalKey(), c.code);
    EXPECT_EQ(ShiftHeld(), c.shift);
  }
}

TEST_F(HotKeysTest, LevelAndTimeClamps) {
  struct Case {
    const char* what;
    int start;
    uint8_t key;
    int after;
  };
  const Case levels[] = {
      {"3 - 5", 3, kKeyPgDn, 0},       {"7 - 5", 7, kKeyPgDn, 2},
      {"253 + 5", 253, kKeyPgUp, 255}, {"300 + 5", 300, kKeyPgUp, 255},
      {"300 - 5", 300, kKeyPgDn, 0},   {"0 + 5", 0, kKeyPgUp, 5},
  };
  for (const Case& c : levels) {
    SCOPED_TRACE(c.what);
    // Every other byte of the record stays as it was read.
    for (size_t i = 0; i < DoorInfo.size(); ++i) DoorInfo[i] = static_cast<uint8_t>(i * 7 + 1);
    SetDoorInfoNumber(F::SecurityLevel, c.start);
    const auto before = DoorInfo;
    EXPECT_TRUE(Press(c.key, kShift));
    EXPECT_EQ(DoorInfoNumber(F::SecurityLevel), c.after);
    for (size_t i = 0; i < DoorInfo.size(); ++i)
      if (i != F::SecurityLevel.offset && i != F::SecurityLevel.offset + 1u) {
        ASSERT_EQ(DoorInfo[i], before[i]) << "byte " << i;
      }
  }
  const Case minutes[] = {
      {"998 + 5", 998, kKeyRight, 999},   {"3 - 5", 3, kKeyLeft, 0},
      {"0 - 1", 0, kKeyDown, 0},          {"1500 + 1", 1500, kKeyUp, 999},
      {"1500 - 1", 1500, kKeyDown, 1499}, {"999 + 1", 999, kKeyUp, 999},
  };
  for (const Case& c : minutes) {
    SCOPED_TRACE(c.what);
    DoorState.TimeLimitMinutes = static_cast<int16_t>(c.start);
    EXPECT_TRUE(Press(c.key, kShift));
    EXPECT_EQ(DoorState.TimeLimitMinutes, c.after);
  }
}

// The time keys change the allowance the wait loop checks on its next pass.
TEST_F(HotKeysTest, TheWaitLoopUsesTheNewAllowance) {
  DoorState.DoorInfoLoaded = true;
  DoorState.TwoMinuteWarned = true;
  DoorState.TimeLimitMinutes = 7;  // 2 minutes left at 09:05
  Type(kKeyLeft, kShift);          // 5 minutes less: none left
  EXPECT_EQ(ExitCodeOf([] { WaitKey(); }), 0);
  EXPECT_EQ(DoorState.TimeLimitMinutes, 2);
  EXPECT_NE(testsupport::ScreenText().find("Your time limit has expired"), std::string::npos);
}

TEST_F(HotKeysTest, TonesOfTheMarksAndOneBellEach) {
  platform::Console& con = Con();
  // Vip: the hot-key beep, one tone of 200 Hz.
  unsigned tones = con.ToneStarts();
  EXPECT_TRUE(Press(kKeyIns, kShift));
  EXPECT_EQ(con.ToneLog(), (std::vector<int>{200, 0}));
  EXPECT_EQ(con.ToneStarts(), tones + 1);
  // Kill on: 2001 pitches falling from 4000 to 2000 Hz, then silence, and no beep after.
  con.ClearToneLog();
  tones = con.ToneStarts();
  EXPECT_TRUE(Press(kKeyDel, kShift));
  std::vector<int> log = con.ToneLog();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log.back(), 0);
  EXPECT_EQ(log[log.size() - 2], 2000);
  for (size_t i = 1; i + 1 < log.size(); ++i) ASSERT_EQ(log[i], log[i - 1] - 1) << i;
  EXPECT_EQ(con.ToneStarts(), tones + 1) << "the whole sweep is one tone: one bell for the sysop";
  EXPECT_EQ(con.Tone(), 0);
  // Kill off: rising from 2000 to 4000 Hz.
  con.ClearToneLog();
  EXPECT_TRUE(Press(kKeyDel, kShift));
  log = con.ToneLog();
  EXPECT_EQ(log[log.size() - 2], 4000);
  EXPECT_EQ(DoorInfoNumber(F::KillUser), 0);
}

TEST_F(HotKeysTest, CallerBellAndQuietMode) {
  GoRemote();
  const unsigned bells = Con().Bells();
  EXPECT_TRUE(Press(kKeyHome, kShift));
  EXPECT_EQ(line_.tx, "\a");
  EXPECT_EQ(Con().Bells(), bells + 1);
  line_.tx.clear();
  DoorState.QuietMode = true;
  EXPECT_TRUE(Press(kKeyHome, kShift));
  EXPECT_EQ(line_.tx, "");
  EXPECT_EQ(Con().Bells(), bells + 1);
}

TEST_F(HotKeysTest, GarbageIsEightToTwentyTwoCharactersFrom33To254) {
  GoRemote();
  platform::dos::RandSeed(12345);
  size_t shortest = 99, longest = 0;
  bool low = false, high = false;
  for (int run = 0; run < 400; ++run) {
    line_.tx.clear();
    EXPECT_TRUE(Press(kKeyAltG));
    shortest = std::min(shortest, line_.tx.size());
    longest = std::max(longest, line_.tx.size());
    for (char ch : line_.tx) {
      const uint8_t b = static_cast<uint8_t>(ch);
      ASSERT_GE(b, 33);
      ASSERT_LE(b, 254);
      low = low || b == 33;
      high = high || b == 254;
    }
  }
  EXPECT_EQ(shortest, 8u);
  EXPECT_EQ(longest, 22u);
  EXPECT_TRUE(low && high) << "both ends of the character range come up";
}

TEST_F(HotKeysTest, ChatEchoesBothSidesInTheirColours) {
  GoRemote();
  UseTextFilesDir();
  DoorState.AnsiOn = true;
  File("CHATSTART.ANS", "CHAT ON\r\n");
  File("chatend.asc", "CHAT OFF\r\n");
  ShowBarPage(2);
  // One event per idle point of a wait that found nothing, so that each key arrives alone.
  struct Event {
    bool local;
    std::string bytes;
    uint8_t shift = 0;
  };
  std::deque<Event> events = {
      {false, "\b"},  // a BS as the caller's first key
      {false, "hi"},
      {false, "x"},
      {false, "\x7f"},  // the caller's DEL (a telnet client's Backspace) rubs out the "x"
      {false, "\r"},
      {true, "y"},
      {true, "o"},
      {true, "\b"},                                               // the sysop rubs out the "o"
      {true, std::string(1, static_cast<char>(kKeyUp)), kShift},  // a hot key inside the chat
      {true, "u"},
      {false, "\x1b"},  // the caller's Esc ends the chat
  };
  int quiet = 0;
  onIdle_ = [&] {
    if (events.empty() || Kb().ReadKeyPending() || !line_.rx.empty() || ++quiet < 2) return;
    quiet = 0;
    Event e = events.front();
    events.pop_front();
    if (!e.local) {
      line_.rx.insert(line_.rx.end(), e.bytes.begin(), e.bytes.end());
    } else {
      Type(static_cast<uint8_t>(e.bytes[0]), e.shift);
    }
  };
  uint8_t key = kKeyAltC;
  EXPECT_TRUE(SysopHotKey(key));
  EXPECT_EQ(key, kKeyEsc) << "the key is the chat's last";
  EXPECT_TRUE(events.empty());
  const std::string U = kUserColour, S = kSysopColour;
  EXPECT_EQ(line_.tx, "CHAT ON\r\n" + ("\x1b[1D " + U + "\b") + U + "h" + U + "i" + U + "x" +
                          ("\x1b[1D " + U + "\b") + ("\r\n" + U + "\r") + S + "y" + S + "o" +
                          ("\x1b[1D " + S + "\b") + S + "u" + U + "\x1b" + "CHAT OFF\r\n");
  EXPECT_EQ(DoorState.TimeLimitMinutes, 61) << "Shift-Up acted inside the chat";
  EXPECT_EQ(Cols(2, 7, 9), " 56");
  // The local screen shows the same, in the same colours: light cyan for the caller,
  // yellow for the sysop; the rubbed-out "x" and "o" are gone.
  int hiRow = 0;
  for (int r = 3; r <= 25 && hiRow == 0; ++r)
    if (Con().RowText(r).rfind("hi", 0) == 0) hiRow = r;
  ASSERT_NE(hiRow, 0);
  EXPECT_EQ(Con().At(1, hiRow).attr, 0x0B);
  // CHATEND follows on the same line; the emulator drops the echoed Esc before its "C".
  EXPECT_EQ(Cols(hiRow + 1, 1, 10), "yuCHAT OFF");
  EXPECT_EQ(Con().At(1, hiRow + 1).attr, 0x0E);
}

// The chat's key waits still watch the call: carrier loss, inactivity and the time limit.
TEST_F(HotKeysTest, TheCallEndsFromInsideAChat) {
  struct Case {
    const char* what;
    int64_t msPerIdle;  // the clock moves on by this much at each idle point
    bool dropCarrier;
    int code;
    const char* message;
  };
  const Case cases[] = {
      {"carrier lost", 0, true, 99, "No carrier..., Exiting with error level 99."},
      {"inactivity", 1000, false, 0, "ZEPHYR: Inactivity occured at"},
      {"time limit", 1000, false, 0, "Your time limit has expired"},
  };
  const auto savedWriter = platform::dos::StdoutWriter;
  platform::dos::StdoutWriter = testsupport::CaptureStdout;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::gStdout.clear();
    platform::ResetMachine();
    auto clock =
        std::make_unique<platform::ManualClock>(platform::LocalMsFromDate(1996, 3, 5, 9, 5, 7));
    clock_ = clock.get();
    platform::machine().SetClock(std::move(clock));
    platform::machine().idleHook = [this] { Idle(); };
    platform::machine().shortWaitHook = [this] { clock_->AdvanceMs(1); };
    line_ = ScriptedPort{};
    GoRemote();
    const bool limit = std::string(c.what) == "time limit";
    DoorState.DoorInfoLoaded = limit;
    DoorState.TwoMinuteWarned = true;
    DoorState.TimeLimitMinutes = limit ? 7 : 60;  // 2 minutes left, or plenty
    onIdle_ = [&] {
      // The caller types one key; after its echo the call goes on idle.
      if (line_.tx.find('a') == std::string::npos) {
        if (line_.rx.empty()) line_.rx.push_back('a');
        return;
      }
      if (c.dropCarrier) line_.carrier = false;
      clock_->AdvanceMs(c.msPerIdle);
    };
    EXPECT_EQ(ExitCodeOf([&] { Press(kKeyAltC); }), c.code);
    EXPECT_NE((testsupport::gStdout + line_.tx).find(c.message), std::string::npos);
  }
  platform::dos::StdoutWriter = savedWriter;
}

TEST_F(HotKeysTest, TypeFilePromptEditing) {
  GoRemote();
  SetDoorInfoNumber(F::ScreenLength, 3);  // a "More" prompt after every two lines
  const std::string path = File("SHOWN.TXT", "one\r\ntwo\r\nthree\r\n");
  ShowBarPage(2);
  const std::string dots(76, '\xFA');
  std::deque<std::function<void()>> steps = {
      [&] { TypeLater(path.substr(0, path.size() - 3) + "Tq\b"); },
      [&] {
        // The prompt on both rows, the name typed so far in the highlight colour; the BS
        // brought the dot back.
        EXPECT_EQ(Con().RowText(1).substr(0, 14),
                  " \xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4");
        EXPECT_NE(Con().RowText(1).find("[ Enter path + filename to display or Esc to quit ]"),
                  std::string::npos);
        const std::string typed = path.substr(0, path.size() - 2);
        EXPECT_EQ(Con().RowText(2), " [" + typed + dots.substr(typed.size()) + "] ");
        EXPECT_EQ(Con().At(3, 2).attr, kHighlight);
        EXPECT_EQ(Con().CursorScreenX(), 3 + static_cast<int>(typed.size()));
        EXPECT_EQ(Con().CursorScreenY(), 2);
        // Extended keys, a character above 154 and control characters are ignored.
        Type(kKeyUp);
        Type(kKeyAltQ);
        Type(200);
        Type(7);
        TypeLater("XT\r");
      },
      [&] { Type(' '); },  // answers the "More" prompt
  };
  onIdle_ = [&] {
    if (steps.empty()) return;
    auto step = steps.front();
    steps.pop_front();
    step();
  };
  EXPECT_TRUE(Press(kKeyAltT));
  EXPECT_TRUE(steps.empty());
  EXPECT_EQ(Cols(1, 1, 10), " LvL [100]") << "the previous page is back";
  EXPECT_EQ(line_.tx, "\r\none\r\ntwo\r\n\x1b[sMore [Y/n] >\x1b[uthree\r\n");
}

TEST_F(HotKeysTest, TypeFilePromptEndsAndLimits) {
  GoRemote();
  File("X", "never shown\r\n");
  struct Case {
    const char* what;
    std::string keys;
    bool removeBarFirst;
  };
  const Case cases[] = {
      {"Esc at once", "\x1b", false},
      {"Enter at once", "\r", false},
      {"Esc after a name cancels it", dir_ + "/X\x1b", false},
      {"a name that is no file", dir_ + "/nothing-here\r", false},
      {"after F10 the bar comes back", "\x1b", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ShowBarPage(4);
    if (c.removeBarFirst) ShowBarPage(10);
    line_.tx.clear();
    TypeLater(c.keys);
    EXPECT_TRUE(Press(kKeyAltT));
    EXPECT_EQ(line_.tx, "");
    EXPECT_TRUE(BarShown);
    EXPECT_EQ(BarPage, 4);
    EXPECT_EQ(Cols(1, 1, 11), " Baud rate ");
  }
  // The name holds at most 76 characters: the rest are not drawn over the bracket.
  TypeLater(std::string(80, 'a'));
  int checked = 0;
  onIdle_ = [&] {
    if (checked++ != 0) return;
    EXPECT_EQ(Con().RowText(2), " [" + std::string(76, 'a') + "] ");
    Type(kKeyEsc);
  };
  EXPECT_TRUE(Press(kKeyAltT));
  EXPECT_EQ(checked, 1);
}

TEST_F(HotKeysTest, ScreenLinesFollowTheAdapter) {
  struct Case {
    platform::VideoAdapter adapter;
    bool bar;
    int rowsFirst, rowsSecond;
    uint8_t modeFirst;
  };
  const Case cases[] = {
      {platform::VideoAdapter::Vga, true, 50, 25, 3},
      {platform::VideoAdapter::Ega, true, 43, 25, 3},
      {platform::VideoAdapter::Vga, false, 50, 25, 3},
      {platform::VideoAdapter::Cga, true, 25, 25, 3},
      {platform::VideoAdapter::Mono, true, 25, 25, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.adapter) * 10 + c.bar);
    ResetStatusBar();
    TallScreen = false;
    Con().SetAdapter(c.adapter);
    DoorState.Monochrome = c.adapter == platform::VideoAdapter::Mono;
    if (c.bar) ShowBarPage(2);
    Con().GotoXY(1, 5);
    Con().Write("OLD TEXT");
    Con().textAttr = 0x1E;
    EXPECT_TRUE(Press(kKeyEnd, kShift));
    EXPECT_EQ(Con().Rows(), c.rowsFirst);
    EXPECT_EQ(Con().VideoMode(), c.modeFirst);
    EXPECT_EQ(TallScreen, c.rowsFirst > 25);
    EXPECT_EQ(Con().textAttr, 0x1E) << "the attribute survives the mode change";
    EXPECT_EQ(Con().WindowTop(), c.bar ? 3 : 1);
    EXPECT_EQ(Con().WindowBottom(), c.rowsFirst);
    EXPECT_EQ(Con().RowText(c.bar ? 7 : 5).substr(0, 8), "        ")
        << "the mode set cleared the screen";
    EXPECT_EQ(Cols(1, 1, 5), c.bar ? " LvL " : "     ");
    EXPECT_TRUE(Press(kKeyEnd, kShift));
    EXPECT_EQ(Con().Rows(), c.rowsSecond);
    EXPECT_FALSE(TallScreen);
    EXPECT_EQ(Con().WindowBottom(), 25);
    EXPECT_EQ(Cols(1, 1, 5), c.bar ? " LvL " : "     ");
  }
}

TEST_F(HotKeysTest, ThrowOutLockOutAndHangUp) {
  GoRemote();
  UseTextFilesDir();
  DoorState.AnsiOn = true;
  File("LOCKOUT", "LOCKED OUT\r\n");
  SetBbsConfigString(BbsConfigField::BoardName, "Harbour Lights");
  struct Dtr {
    std::vector<bool> changes;
  } dtr;
  static Dtr* gDtr = nullptr;
  gDtr = &dtr;
  PortDriver.PortSetModem = [](ComPort* p, bool on, bool rts) {
    gDtr->changes.push_back(on);
    p->ModemControl = static_cast<uint8_t>((on ? 1 : 0) | (rts ? 2 : 0));
    PortResult = 0;
  };
  ModemObject modem;
  modem.ModemPort = &port_;
  DoorState.DoorModem = &modem;

  // Alt-Q: white on black, the clear, the messages and the countdown, exit 1, the line
  // left up.
  const std::string clear = ClearScreenBytes();
  EXPECT_EQ(ExitCodeOf([&] { Press(kKeyAltQ); }), 1);
  EXPECT_EQ(line_.tx, "\x1b[0;1;37m\x1b[40m" + clear +
                          "\a\r\nThe Sysop is throwing you out of the door!\r\n"
                          "Standby as control returns to Harbour Lights\r\n5 4 3 2 1 Poff!");
  EXPECT_TRUE(dtr.changes.empty()) << "the caller goes back to the BBS: DTR stays up";

  // Alt-L: level 0, the LOCKOUT screen, hang-up, exit 0.
  line_.tx.clear();
  SetDoorInfoNumber(F::SecurityLevel, 120);
  EXPECT_EQ(ExitCodeOf([&] { Press(kKeyAltL); }), 0);
  EXPECT_EQ(DoorInfoNumber(F::SecurityLevel), 0);
  EXPECT_EQ(line_.tx, "LOCKED OUT\r\n");
  EXPECT_EQ(dtr.changes, (std::vector<bool>{false, true}));

  // Alt-H: hang-up, exit 0; in local mode no port or modem is touched.
  dtr.changes.clear();
  EXPECT_EQ(ExitCodeOf([&] { Press(kKeyAltH); }), 0);
  EXPECT_EQ(dtr.changes, (std::vector<bool>{false, true}));
  dtr.changes.clear();
  DoorState.LocalMode = true;
  EXPECT_EQ(ExitCodeOf([&] { Press(kKeyAltH); }), 0);
  EXPECT_EQ(ExitCodeOf([&] { Press(kKeyAltL); }), 0);
  EXPECT_TRUE(dtr.changes.empty());
  DoorState.DoorModem = nullptr;
  gDtr = nullptr;
}

// A level or allowance wider than its 3-column slot (a record's 65535, 1500 minutes): after
// Shift-PgDn or Shift-Up the slot shows exactly the new value, the row as a fresh draw has it.
TEST_F(HotKeysTest, WideSlotValuesAreReplacedWhole) {
  struct Case {
    const char* what;
    uint8_t key;
    int level, minutes;
    int row;
    const char* shows;
  } cases[] = {
      {"level 65535, S-PgDn", kKeyPgDn, 65535, 60, 1, " LvL [  0]"},
      {"level 1000, S-PgUp", kKeyPgUp, 1000, 60, 1, " LvL [255]"},
      // The fixture's caller has been on for 5 minutes: minutes left = allowance - 5.
      {"1500 minutes, S-Up", kKeyUp, 100, 1500, 2, " Min [994]"},
      {"1005 minutes, S-Left", kKeyLeft, 100, 1005, 2, " Min [995]"},
  };
  GoRemote();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetStatusBar();
    Con().SetWindow(1, 1, 80, 25);
    Con().ClrScr();
    SetDoorInfoNumber(F::SecurityLevel, c.level);
    SetDoorInfoNumber(F::KillUser, 0);
    DoorState.TimeLimitMinutes = static_cast<int16_t>(c.minutes);
    ShowBarPage(2);
    EXPECT_TRUE(Press(c.key, kShift));
    EXPECT_EQ(Cols(c.row, 1, 10), c.shows);
    const std::string shown = Con().RowText(c.row);
    ShowBarPage(2);
    EXPECT_EQ(shown, Con().RowText(c.row));
  }
}

}  // namespace

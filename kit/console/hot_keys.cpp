// The sysop's hot keys: one table of key codes, searched in order, and the actions on
// the caller's records, the status bar and the call that the keys run.
#include "kit/console/hot_keys.h"

#include <algorithm>

#include "base/tick_timer.h"
#include "kit/console/chat.h"
#include "kit/console/door_shell.h"
#include "kit/console/screen_lines.h"
#include "kit/console/status_bar.h"
#include "kit/console/type_file_prompt.h"
#include "kit/core/door_state.h"
#include "kit/core/host_records.h"
#include "kit/core/records.h"
#include "kit/core/termination.h"
#include "kit/input/key_input.h"
#include "kit/output/screen_file.h"
#include "kit/output/writer.h"
#include "platform/dos/program.h"
#include "platform/dos/random.h"
#include "platform/machine/machine.h"

namespace {

namespace F = DoorInfoField;

constexpr uint16_t kBiosShiftFlags = 0x17;
constexpr uint8_t kShiftBits = 0x03;  // right and left Shift
constexpr char kDiamond = '\x04';
constexpr uint8_t kVipBoxColour = 138;   // blinking light green
constexpr uint8_t kKillBoxColour = 140;  // blinking light red
constexpr int kMaxLevel = 255;
constexpr int kLevelStep = 5;
constexpr int kMaxAllowance = 999;
constexpr int kSweepLowHz = 2000, kSweepHighHz = 4000;
constexpr int kThrowOutCount = 5;
constexpr uint16_t kThrowOutPauseMs = 200;

// One row of the table: the key codes it serves, whether Shift must be held, the action.
// An action may replace the key (the chat leaves its last key there).
struct HotKeyRow {
  uint8_t first, last;
  bool needsShift;
  void (*action)(uint8_t& key);
};

platform::Console& Con() {
  return platform::machine().console;
}

bool Flag(const rec::Field& f) {
  return DoorInfoNumber(f) != 0;
}

// Redraws one slot of the bar in place, only while the bar is shown with that page.
void RedrawSlot(uint8_t page, uint8_t column, uint8_t row, uint8_t colour, const Str255& text) {
  if (BarShown && BarPage == page) WriteBarAt(colour, DoorState.BarBackColour, column, row, text);
}

// A box of page 1 or 2: the diamond in its colour when the mark is set, else a blank.
void RedrawBox(uint8_t page, uint8_t column, uint8_t row, bool set, uint8_t colour) {
  RedrawSlot(page, column, row, set ? colour : DoorState.BarTextColour,
             Str255(1, set ? kDiamond : ' '));
}

void ToggleVip(uint8_t&) {
  SetDoorInfoNumber(F::VipUser, Flag(F::VipUser) ? 0 : 1);
  RedrawBox(1, 78, 1, Flag(F::VipUser), kVipBoxColour);
  HotKeyBeep();
}

// The tone rises over 2001 pitches when the mark goes off and falls when it goes on.
void ToggleKill(uint8_t&) {
  const bool was = Flag(F::KillUser);
  SetDoorInfoNumber(F::KillUser, was ? 0 : 1);
  platform::Console& con = Con();
  for (int step = 0; step <= kSweepHighHz - kSweepLowHz; ++step) {
    con.Sound(was ? kSweepLowHz + step : kSweepHighHz - step);
    DelayMs(1);
  }
  con.NoSound();
  RedrawBox(2, 62, 2, !was, kKillBoxColour);
}

void RingCallerBell(uint8_t&) {
  DoorWrite("\a");
}

void ScreenLinesKey(uint8_t&) {
  ToggleScreenLines();
}

// LvL or Min on page 2: in place while the old and the new value both fill the slot's 3
// columns; a wider one (a record's level 65535, 1500 minutes) moved the row, so the page
// is drawn again and shows exactly the new value.
void RedrawNumberSlot(uint8_t row, int before, int after) {
  const Str255 text = IntStr(after, 3);
  if (text.size() == 3 && IntStr(before, 3).size() == 3)
    RedrawSlot(2, 7, row, DoorState.BarHighlightColour, text);
  else if (BarShown && BarPage == 2)
    ShowBarPage(2);
}

void SetLevel(int level) {
  const int before = DoorInfoNumber(F::SecurityLevel);
  SetDoorInfoNumber(F::SecurityLevel, level);
  RedrawNumberSlot(1, before, level);
  HotKeyBeep();
}

void LevelUp(uint8_t&) {
  SetLevel(std::min(DoorInfoNumber(F::SecurityLevel) + kLevelStep, kMaxLevel));
}

// A level above 255, read from the record or left by going below 0, becomes 0.
void LevelDown(uint8_t&) {
  const int level = DoorInfoNumber(F::SecurityLevel) - kLevelStep;
  SetLevel(level < 0 || level > kMaxLevel ? 0 : level);
}

// The caller's allowance moves within 0..999; the minutes left move with it.
void ChangeAllowance(int delta) {
  const int before = MinutesRemaining();
  int minutes = DoorState.TimeLimitMinutes + delta;
  minutes = delta > 0 ? std::min(minutes, kMaxAllowance) : std::max(minutes, 0);
  DoorState.TimeLimitMinutes = static_cast<int16_t>(minutes);
  RedrawNumberSlot(2, before, MinutesRemaining());
  HotKeyBeep();
}

void ChatKey(uint8_t& key) {
  SysopChat(key);
}
void ThrowOutKey(uint8_t&) {
  ThrowCallerOut();
}
void HangUpKey(uint8_t&) {
  HangUpExit();
}
void GarbageKey(uint8_t&) {
  SendGarbage();
}
void TypeFileKey(uint8_t&) {
  TypeFilePrompt();
}
void ClearScreenKey(uint8_t&) {
  ClearScreen();
}
void LockOutKey(uint8_t&) {
  LockCallerOut();
}

constexpr HotKeyRow kHotKeys[] = {
    {kKeyF1, kKeyF10, false,
     [](uint8_t& key) { ShowBarPage(static_cast<uint8_t>(key - kKeyF1 + 1)); }},
    {kKeyIns, kKeyIns, true, ToggleVip},
    {kKeyDel, kKeyDel, true, ToggleKill},
    {kKeyHome, kKeyHome, true, RingCallerBell},
    {kKeyEnd, kKeyEnd, true, ScreenLinesKey},
    {kKeyPgUp, kKeyPgUp, true, LevelUp},
    {kKeyPgDn, kKeyPgDn, true, LevelDown},
    {kKeyUp, kKeyUp, true, [](uint8_t&) { ChangeAllowance(1); }},
    {kKeyDown, kKeyDown, true, [](uint8_t&) { ChangeAllowance(-1); }},
    {kKeyRight, kKeyRight, true, [](uint8_t&) { ChangeAllowance(5); }},
    {kKeyLeft, kKeyLeft, true, [](uint8_t&) { ChangeAllowance(-5); }},
    {kKeyAltC, kKeyAltC, false, ChatKey},
    {kKeyAltQ, kKeyAltQ, false, ThrowOutKey},
    {kKeyAltH, kKeyAltH, false, HangUpKey},
    {kKeyAltG, kKeyAltG, false, GarbageKey},
    {kKeyAltT, kKeyAltT, false, TypeFileKey},
    {kKeyAltS, kKeyAltS, false, ClearScreenKey},
    {kKeyAltJ, kKeyAltJ, false, [](uint8_t&) { DosShellHotKey(); }},
    {kKeyAltL, kKeyAltL, false, LockOutKey},
};

}  // namespace

bool SysopHotKey(uint8_t& key) {
  for (const HotKeyRow& row : kHotKeys) {
    if (key < row.first || key > row.last || (row.needsShift && !ShiftHeld())) continue;
    row.action(key);
    return true;
  }
  return false;
}

void HotKeyBeep() {
  platform::Console& con = Con();
  con.Sound(200);
  DelayMs(5);
  con.NoSound();
}

bool ShiftHeld() {
  return (platform::machine().ReadBiosByte(kBiosShiftFlags) & kShiftBits) != 0;
}

void SendGarbage() {
  const uint32_t count = platform::dos::Random(15) + 8;
  for (uint32_t i = 0; i < count; ++i)
    DoorWrite(Str255(1, static_cast<char>(platform::dos::Random(222) + 33)));
}

void ThrowCallerOut() {
  SetPipeColour(15, 0);
  ClearScreen();
  DoorWriteLn("\a");
  DoorWriteLn("The Sysop is throwing you out of the door!");
  DoorWriteLn("Standby as control returns to " + BbsConfigString(BbsConfigField::BoardName));
  for (int n = kThrowOutCount; n >= 1; --n) {
    DoorWrite(IntStr(n, 1) + " ");
    DelayMs(kThrowOutPauseMs);
  }
  DoorWrite("Poff!");
  platform::dos::Halt(1);
}

void LockCallerOut() {
  SetDoorInfoNumber(F::SecurityLevel, 0);
  DoorDisplayFile(TextFilesFolder() + "LOCKOUT", false);
  HangUpExit();
}

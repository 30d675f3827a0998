#include "oneliners.h"

#include <zephyr/kit/door_kit.h>

#include <string>
#include <vector>

#include "wall.h"

namespace {

// The wall's file, in the door's folder (the current directory, as for GlyphBox).
const char* const kWallFile = ".\\ONELINER.DAT";
constexpr size_t kShown = 10;  // lines a caller reads
// How long a caller waits while other nodes have the wall: far beyond the milliseconds a
// node keeps it, so only a node that hangs (or a sysop's editor) makes the call give up.
constexpr int32_t kBusySeconds = 10;

// Runs `attempt` until the wall is not busy or kBusySeconds have passed, giving up time
// slices between attempts; the caller is told once that the door waits.
template <typename Attempt>
WallResult WhileBusy(const char* what, Attempt attempt) {
  WallResult rc = attempt();
  if (rc != WallResult::Busy) return rc;
  platform::Log(std::string("wall: ") + what + ": another node has " + kWallFile + ", waiting");
  DoorWriteLn("|08 (another node is at the wall; waiting)|07");
  TickTimer limit;
  NewTimerSecs(limit, kBusySeconds);
  while (rc == WallResult::Busy && !TimerExpired(limit)) {
    GiveTimeSlice();
    rc = attempt();
  }
  if (rc == WallResult::Busy)
    platform::Log(std::string("wall: ") + what + ": still busy, given up");
  return rc;
}

// Writes `text` with the kit's codes switched as given, then puts them back.
void WriteCoded(const Str255& text, bool colours, bool macros) {
  const bool pipe = DoorState.PipeCodes, colour = DoorState.ColourCodes,
             macro = DoorState.MacroCodes;
  DoorState.PipeCodes = colours;
  DoorState.ColourCodes = colours;
  DoorState.MacroCodes = macros;
  DoorWrite(text);
  DoorState.PipeCodes = pipe;
  DoorState.ColourCodes = colour;
  DoorState.MacroCodes = macro;
}

void ShowWall() {
  std::vector<WallLine> lines;
  const WallResult rc = WhileBusy("read", [&lines] { return ReadWall(kWallFile, kShown, lines); });
  DoorWriteLn("|15 The wall|08 - the last lines callers left|07");
  DoorNewLine();
  if (rc != WallResult::Ok) {
    DoorWriteLn("|12 The wall cannot be read just now.|07");
  } else if (lines.empty()) {
    DoorWriteLn("|08 Nobody has written on the wall yet.|07");
  }
  for (const WallLine& line : lines) {
    // Another caller's name is shown as it is; their text keeps its colour codes, but
    // macros stay unexpanded (they would show this caller's own data).
    WriteCoded(" " + line.name, false, false);
    DoorWrite("|08: |07");
    WriteCoded(line.text, true, false);
    DoorWriteLn("|07");
  }
  DoorNewLine();
}

// A line typed by the caller (or the sysop): printable bytes up to `room`, Backspace
// takes one back, Enter ends, Esc gives up (empty).
std::string ReadLineOf(size_t room) {
  std::string text;
  for (;;) {
    const uint8_t key = DoorGetKey();
    if (key == kKeyCr) return text;
    if (key == kKeyEsc) return {};
    if (key == kKeyBs || key == 127) {
      if (!text.empty()) {
        text.pop_back();
        WriteCoded("\b \b", false, false);
      }
      continue;
    }
    if (key < 32 || key >= 128 || text.size() >= room) continue;
    text += static_cast<char>(key);
    WriteCoded(std::string(1, static_cast<char>(key)), false, false);
  }
}

}  // namespace

void OneLinersMain() {
  DoorStart();
  // The status bar's about page (F9) shows the door's title.
  DoorState.DoorTitle = " " + CenterText("^One-liner wall^ - a door on the ZEPHYR kit", 84, ' ');
  ShowBarPage(9);
  ClearScreen();
  DoorWriteLn("|11 Welcome to the wall, @USERNAME@!|07");
  DoorNewLine();
  ShowWall();
  DoorWrite("|14 Your line|07 (Enter alone leaves without one):");
  DoorNewLine();
  DoorWrite(" > ");
  const std::string text = WallClean(ReadLineOf(kWallTextRoom), kWallTextRoom);
  DoorNewLine();
  if (!text.empty()) {
    std::string name = WallClean(DoorInfoString(DoorInfoField::UserName), kWallNameRoom);
    if (name.empty()) name = "Sysop";
    const WallLine line{name, text};
    switch (WhileBusy("write", [&line] { return AppendWall(kWallFile, line); })) {
      case WallResult::Ok:
        DoorWriteLn("|10 Your line is on the wall.|07");
        break;
      case WallResult::Busy:
        DoorWriteLn("|12 The wall is busy; your line was not saved.|07");
        break;
      case WallResult::Failed:
        DoorWriteLn("|12 The wall cannot be written; your line was not saved.|07");
        break;
    }
  }
  DoorWriteLn("|08 Back to @BOARDNAME@ at @TIME@.|07");
  platform::dos::Halt(0);
}

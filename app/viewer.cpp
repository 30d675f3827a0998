// GlyphBox: reads its eight slots from GLYPHBOX.CFG, shows the block-art menu and the
// slot the caller picks, and leaves with Esc.
#include "app/viewer.h"

#include <string>

#include "kit/console/status_bar.h"
#include "kit/core/door_start.h"
#include "kit/core/door_state.h"
#include "kit/core/termination.h"
#include "kit/input/key_input.h"
#include "kit/output/screen_file.h"
#include "kit/output/writer.h"
#include "platform/dos/files.h"
#include "platform/dos/program.h"
#include "platform/dos/text_file.h"
#include "platform/host/terminal/terminal_bridge.h"
#include "platform/machine/door_call.h"
#include "platform/machine/exit_notes.h"
#include "platform/machine/log.h"

// Slots use indexes 2 to 17: slot 1 has 2 and 3, slot 8 has 16 and 17. The first two lines of the
// file are stored but belong to no slot.
std::array<Str255, kViewerConfigLines> ViewerConfig;
bool QuitRequested = false;

const char* const kTitleText = " ^GlyphBox^ v1.o  art viewer door for HARBOR, by Tamsin Vale    ";
const char* const kFarewellCredit = " - art viewer for HARBOR, by Tamsin Vale";

namespace {

constexpr int kExitConfigMissing = 104;
constexpr uint8_t kEsc = 27;
// In a slot row the bracket before the caption is column 14 once the colour codes, which take no
// columns, are left out. The caption field starts right after it.
constexpr uint8_t kCaptionColumn = 15;
constexpr uint8_t kCaptionColour = 3;

// The menu art: colour 1 outlines, colour 3 texture, colour 5 name and version.
std::array<Str255, 22> BuildMenuRows() {
  const std::string blue = "@X01", cyan = "@X03", magenta = "@X05";
  const std::string sp7(7, ' ');
  const std::string hintGlyphs = "\xAC\xB7", hintGlyphsBack = "\xB7\xAC";
  const std::string rightFace = cyan + " : " + blue + "|";
  std::string dots;
  // 22 pairs make 44 columns, the inner width that every row of the box's face must keep.
  for (int i = 0; i < 22; ++i) dots += ": ";
  std::string peaks = "  ", zigzag = "  ", dashes = "  ";
  for (int i = 0; i < 10; ++i) {
    peaks += " /\\ ";
    zigzag += "/  \\";
  }
  for (int i = 0; i < 20; ++i) dashes += "- ";
  // Two blanks on each side bring 10 x 4 and 20 x 2 columns up to the same 44.
  peaks += "  ";
  zigzag += "  ";
  dashes += "  ";
  const std::string face = sp7 + blue + "|";
  const std::string empty44(44, ' ');

  std::array<Str255, 22> r;
  // The left edge moves one column left per row, from 11 in r[1] to 8 in r[4], while the far right
  // edge stays at column 57. Changing one row's padding breaks the slant.
  r[0] = blue + std::string(11, ' ') + std::string(45, '_');
  r[1] = blue + std::string(10, ' ') + "/" + cyan + dots + blue + "/|";
  r[2] = blue + std::string(9, ' ') + "/" + cyan + dots + blue + "/ |";
  r[3] = blue + std::string(8, ' ') + "/" + std::string(44, '_') + "/  |";
  r[4] = face + empty44 + "|" + rightFace + magenta + "  " + hintGlyphs + cyan + " Esc quits " +
         magenta + hintGlyphsBack;
  r[5] = face + cyan + peaks + blue + "|" + rightFace;
  r[6] = face + cyan + zigzag + blue + "|" + rightFace;
  r[7] = face + cyan + dashes + blue + "|" + rightFace;
  r[8] = face + empty44 + "|" + rightFace;
  r[9] = face + cyan + "   : : :   " + magenta + "GlyphBox" + cyan + "   : : :   " + magenta + "v1.o" +
         cyan + "   : : :  " + blue + "|" + rightFace;
  r[10] = face + cyan + dashes + blue + "|" + cyan + " :" + blue + "/";
  r[11] = face + empty44 + "|" + cyan + " " + blue + "/";
  r[12] = face + std::string(44, '_') + "|/--[ " + magenta + "v1.o" + blue + " ]" +
          std::string(8, '-') + ".";
  // Fills r[13] to r[20]. The 56 blanks are the caption field, columns 15 to 70, which DrawMenu
  // writes over later.
  for (int k = 1; k <= 8; ++k)
    r[12 + k] = "@X01       | [@X05" + std::to_string(k) + "@X01] [" + std::string(56, ' ') + "] |";
  r[21] = blue + sp7 + "`" + std::string(64, '-') + "'";
  return r;
}

// Changes only a to z, so Esc and the digits reach the test in WaitMenuKey as they came.
uint8_t UpCase(uint8_t key) { return key >= 'a' && key <= 'z' ? static_cast<uint8_t>(key - 32) : key; }

// Waits until the caller presses Esc or a slot digit; everything else is ignored.
uint8_t WaitMenuKey() {
  for (;;) {
    const uint8_t key = UpCase(DoorGetKey());
    if (key == kEsc || (key >= '1' && key <= '8')) return key;
  }
}

void DrawMenu() {
  ClearScreen();
  // The rows must go out before the captions, since their blank fields would otherwise wipe the
  // captions.
  for (const Str255& row : MenuRows()) DoorWriteLn(row);
  for (int k = 1; k <= 8; ++k) {
    // Screen rows count from 1 and the array from 0, so slot 1, held in r[13], is on screen row
    // 14.
    DoorGotoXY(kCaptionColumn, static_cast<uint8_t>(13 + k));
    // Set again for each slot, so that a colour code inside one caption does not carry over to the
    // next.
    SetForeground(kCaptionColour);
    DoorWrite(EntryCaption(k));
  }
}

// Sets no cursor position of its own, so the text goes on from where the menu left the cursor.
[[noreturn]] void Farewell() {
  DoorWriteLn(std::string(26, ' '));
  SetForeground(3);
  DoorNewLine();
  DoorNewLine();
  DoorWriteLn(std::string("         GlyphBox @X05v1.o@X03") + kFarewellCredit);
  DoorWriteLn("");
  SetForeground(3);
  platform::dos::Halt(0);
}

}  // namespace

// The rows are built on the first call and kept for the life of the program, so the reference
// stays valid.
const std::array<Str255, 22>& MenuRows() {
  static const std::array<Str255, 22> rows = BuildMenuRows();
  return rows;
}

// The slot must be 1 to 8, as the index is not checked: slot 9 would give 18, one past the end.
const Str255& EntryFile(int slot) { return ViewerConfig[static_cast<size_t>(2 * slot)]; }

const Str255& EntryCaption(int slot) { return ViewerConfig[static_cast<size_t>(2 * slot + 1)]; }

void LoadViewerConfig() {
  platform::dos::TextFile f;
  AssignShared(f, ".\\GLYPHBOX.CFG", true, false);
  if (!ResetWithRetry(f)) {
    const std::string path = platform::dos::MapPath(".\\GLYPHBOX.CFG");
    platform::Log("configuration: \\GLYPHBOX.CFG not found (" + path + ")");
    // Headless the text goes to standard error: there it ends its line.
    ConsoleWrite(platform::ConsoleHeadless() ? "\\GLYPHBOX.CFG not found\r\n"
                                             : "\\GLYPHBOX.CFG not found");
    platform::AddExitNote("glyphbox: " + path +
                          " not found: start the door in the folder that holds its GLYPHBOX.CFG "
                          "(glyphbox --check there shows what the door reads)");
    platform::dos::Halt(kExitConfigMissing);
  }
  // A short file leaves the rest empty: with five lines, slot 1 is complete, slot 2 has a file but
  // no caption, and slots 3 to 8 have neither.
  for (Str255& line : ViewerConfig) line.clear();
  // The slot table has room for 18 lines; anything after them is not read.
  for (int n = 0; n < kViewerConfigLines && !platform::dos::Eof(f); ++n) {
    Str255 line = platform::dos::ReadLine(f);
    // Str255 is a plain std::string, so the 255 limit holds only where the code cuts.
    Cut255(line);
    ViewerConfig[static_cast<size_t>(n)] = line;
  }
  platform::dos::CloseText(f);
}

void ShowEntry(int slot) {
  if (slot == 1) {
    SetBackground(8);
    SetForeground(3);
  }
  // ViewerMain sets the activity back to Menu at the top of its next pass.
  platform::SetDoorActivity(platform::DoorActivity::Slot, slot);
  ClearScreen();
  // A slot without a file name shows nothing (not a file named ".ANS" or ".ASC").
  if (!EntryFile(slot).empty()) DoorDisplayFile(EntryFile(slot), false);
  DoorWriteLn("@X03 Press any key to resume to @X05GlyphBox@X03! ");
  // The key is dropped, so Esc here returns to the menu and does not quit.
  DoorGetKey();
}

void ViewerMain() {
  // Loaded before DoorStart, so a missing configuration ends the program before the door itself is
  // started.
  LoadViewerConfig();
  DoorStart();
  DoorState.DoorTitle = " " + CenterText(kTitleText, 84, ' ');
  ShowBarPage(9);
  ClearScreen();
  DoorNewLine();
  DoorDisplayFile("DEMO", false);
  DoorNewLine();
  QuitRequested = false;
  while (!QuitRequested) {
    // Set on every pass, so a change made while a slot was shown does not last into the next menu.
    DoorState.AnsiOn = true;
    platform::SetDoorActivity(platform::DoorActivity::Menu);
    DrawMenu();
    const uint8_t key = WaitMenuKey();
    // WaitMenuKey returns only Esc or '1' to '8', so subtracting '0' always gives a valid slot:
    // '3' is 51 - 48 = 3.
    if (key == kEsc)
      QuitRequested = true;
    else
      ShowEntry(key - '0');
  }
  Farewell();
}

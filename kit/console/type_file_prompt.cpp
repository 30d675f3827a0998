// Alt-T: the name is read from the local keyboard alone on the bar's second row; the
// wait loop does not run meanwhile.
#include "kit/console/type_file_prompt.h"

#include "kit/console/status_bar.h"
#include "kit/core/door_state.h"
#include "kit/input/key_input.h"
#include "kit/output/screen_file.h"
#include "kit/output/writer.h"
#include "platform/machine/door_call.h"
#include "platform/machine/machine.h"

namespace {

constexpr char kRule = '\xC4';
constexpr char kDot = '\xFA';
constexpr size_t kNameMax = 76;
constexpr uint8_t kFirstNameChar = 32, kLastNameChar = 154;

// The next key of the local keyboard, waiting at idle points: its character, or 0 for an
// extended key, whose scan code is read with it so that it is ignored whole.
uint8_t ReadPromptKey() {
  while (!LocalKeyWaiting()) GiveTimeSlice();
  platform::Machine& m = platform::machine();
  m.NoteProgress();
  const uint8_t ch = m.keyboard.ReadKey();
  if (ch == 0) m.keyboard.ReadKey();
  return ch;
}

}  // namespace

void TypeFilePrompt() {
  const platform::DoorActivityScope activity(platform::DoorActivity::TypeFile);
  DrawBar(" " + CenterText("[ ^Enter path + filename to display or Esc to quit^ ]", 80, kRule),
          " [^" + PadRight(Str255(1, kDot), kNameMax, kDot) + "^]");
  platform::Console& con = platform::machine().console;
  SaveCursor();
  con.TextColor(DoorState.BarHighlightColour);
  con.TextBackground(DoorState.BarBackColour);
  SetScreenCursor(3, 2);
  Str255 name;
  for (;;) {
    const uint8_t ch = ReadPromptKey();
    if (ch >= kFirstNameChar && ch <= kLastNameChar) {
      if (name.size() < kNameMax) {
        name += static_cast<char>(ch);
        con.WriteChar(ch);
      }
    } else if (ch == kKeyBs && !name.empty()) {
      name.pop_back();
      con.WriteChar('\b');
      con.WriteChar(static_cast<uint8_t>(kDot));
      con.WriteChar('\b');
    } else if (ch == kKeyEsc) {
      name.clear();
      break;
    } else if (ch == kKeyCr) {
      break;
    }
  }
  RestoreCursor();
  ShowBarPage(BarPage);
  if (!name.empty() && FileExists(name)) {
    DoorNewLine();
    DoorDisplayFile(name, true);
  }
}

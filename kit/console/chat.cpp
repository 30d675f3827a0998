// Chat: both sides type to each other, each key echoed to both screens.
#include "kit/console/chat.h"

#include "kit/core/door_state.h"
#include "kit/core/host_records.h"
#include "kit/core/records.h"
#include "kit/input/key_input.h"
#include "kit/output/screen_file.h"
#include "kit/output/writer.h"
#include "platform/machine/door_call.h"

namespace {
constexpr uint8_t kAsciiDel = 0x7F;
}  // namespace

void SysopChat(uint8_t& key) {
  const platform::DoorActivityScope activity(platform::DoorActivity::Chat);
  const Str255 dir = TextFilesFolder();
  DoorDisplayFile(dir + "CHATSTART", false);
  do {
    key = DoorGetKey();
    // DEL is what most telnet clients send for Backspace: it rubs out as BS does.
    if (key == kAsciiDel) key = kKeyBs;
    if (key == kKeyBs)
      DoorWrite("\x1b[1D ");
    else if (key == kKeyCr)
      DoorNewLine();
    const Str255 colour = BbsConfigString(
        DoorState.LastKeyRemote ? BbsConfigField::ChatUserColour : BbsConfigField::ChatSysopColour);
    DoorWrite(colour + static_cast<char>(key));
  } while (key != kKeyEsc);
  DoorDisplayFile(dir + "CHATEND", false);
}

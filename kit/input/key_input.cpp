// Keys from the local keyboard and the caller, and the wait loop that watches carrier,
// the caller's time limit and inactivity.
#include "kit/input/key_input.h"

#include <algorithm>
#include <string>

#include "base/tick_timer.h"
#include "comm/port.h"
#include "kit/core/door_state.h"
#include "kit/core/host_records.h"
#include "kit/core/records.h"
#include "kit/core/termination.h"
#include "kit/output/macros.h"
#include "kit/output/screen_file.h"
#include "kit/output/writer.h"
#include "platform/machine/door_call.h"
#include "platform/machine/log.h"
#include "platform/machine/machine.h"

namespace {

// Polls of KeyWaiting that give the rest of a caller's ESC sequence time to arrive.
constexpr int kEscapeWaitPolls = 2000;

// Writes a warning on the line above the cursor and puts the cursor back below it.
void ShowWarning(const Str255& message) {
  DoorWrite("\x1b[1A");
  DoorWrite("\a\a");
  DoorWrite(message + "\x1b[1B\x1b[" + std::to_string(message.size()) + "D");
}

[[noreturn]] void TimeExpired() {
  platform::Log("time limit expired");
  SetPipeColour(7, 0);
  DoorNewLine();
  DoorWrite("Your time limit has expired, please call back tomorrow.");
  HangUpExit();
}

[[noreturn]] void InactivityEnd() {
  platform::Log("inactivity: no key for " + std::to_string(DoorState.InactivitySeconds) +
                " seconds");
  DoorDisplayFile(TextFilesFolder() + "TIMEOUT", false);
  DoorNewLine();
  DoorState.PipeCodes = true;
  DoorWrite("|07ZEPHYR: Inactivity occured at " + TimeString());
  DoorWrite(" on " + DateString('L') + ".");
  HangUpExit();
}

// The time-limit checks of one pass of the wait.
//
// A run without a door-info record is not ended by a time limit it never had: its limit
// counts 0 minutes from 00:00, so the checks are skipped there. With the record loaded,
// the call ends at 0 minutes or less, so a value that passed 0 while no key wait ran (a
// long display) still ends it; the two-minute warning comes once, at 2 or 1 minutes left.
void CheckTimeLimit() {
  if (!DoorState.TimeLimitOn || !DoorState.DoorInfoLoaded) return;
  const int16_t left = MinutesRemaining();
  // The sysop's consoles show it; counted only when the minute changes.
  platform::SetDoorMinutesLeft(left > 0 ? left : 0);
  if (left > 0 && left <= 2 && !DoorState.TwoMinuteWarned) {
    DoorState.TwoMinuteWarned = true;
    ShowWarning("Warning: Less then 2 minutes remaining for this call.");
  } else if (left <= 0) {
    TimeExpired();
  }
}

char UpperAscii(uint8_t c) {
  return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
}

}  // namespace

bool LocalKeyWaiting() {
  platform::Machine& m = platform::machine();
  m.ServicePoint();
  return m.keyboard.ReadKeyPending();
}

uint8_t WaitKey() {
  for (;;) {
    uint8_t key = 0;
    DoorState.LastKeyRemote = true;
    NewTimerSecs(DoorState.InactivityTimer, DoorState.InactivitySeconds);
    DoorState.InactivityWarned = false;
    bool restart = false;
    while (!restart) {
      if (DoorState.CarrierCheck && DoorState.DoorPort != nullptr &&
          !PortCarrier(DoorState.DoorPort)) {
        CarrierLostExit();
      } else if (LocalKeyWaiting()) {
        key = ReadLocalKey();
        DoorState.LastKeyRemote = false;
        if (SysopHotKey(key)) {
          restart = true;  // the key is dropped; timer and warning start again
          continue;
        }
      } else if (!DoorState.LocalMode && PortCharReady(DoorState.DoorPort)) {
        ReadRemoteKey(key);
      }
      GiveTimeSlice();
      if (ElapsedSeconds(DoorState.InactivityTimer) >= DoorState.InactivityWarnSeconds &&
          !DoorState.InactivityWarned) {
        DoorState.InactivityWarned = true;
        ShowWarning("Warning: Inactivity timeout in " +
                    std::to_string(DoorState.InactivitySeconds - DoorState.InactivityWarnSeconds) +
                    " sec.");
      }
      CheckTimeLimit();
      if (ElapsedSeconds(DoorState.InactivityTimer) >= DoorState.InactivitySeconds)
        InactivityEnd();
      if (key != 0) return key;
    }
  }
}

uint8_t DoorGetKey() {
  uint8_t key = WaitKey();
  if (!DoorState.LastKeyRemote) {
    FlushLocalTypeAhead();
    return key;
  }
  if (key == kKeyEsc) {
    platform::Machine& m = platform::machine();
    bool waiting = false;
    for (int count = kEscapeWaitPolls - 1; count > 0 && !waiting; --count) {
      m.ShortWait();
      waiting = KeyWaiting();
    }
    if (waiting) {
      const uint8_t key2 = WaitKey();
      if (key2 != '[') {
        key = key2;
      } else {
        const uint8_t key3 = static_cast<uint8_t>(UpperAscii(WaitKey()));
        switch (key3) {
          case 'A': return kKeyUp;
          case 'B': return kKeyDown;
          case 'C': return kKeyRight;
          case 'D': return kKeyLeft;
          case 'H': return kKeyHome;
          case 'K': return kKeyEnd;
          default: key = key3; break;
        }
      }
    }
  }
  FlushLocalTypeAhead();
  return key;
}

uint8_t ReadLocalKey() {
  platform::Keyboard& kb = platform::machine().keyboard;
  platform::machine().NoteProgress();  // more type-ahead may wait: no sleep at the next idle
  const uint8_t ch = kb.ReadKey();
  if (ch != 0) return ch;
  return MapScanCode(kb.ReadKey());
}

uint8_t MapScanCode(uint8_t s) {
  const bool plus128 = s == 0x0F || (s >= 0x10 && s <= 0x19) || (s >= 0x1E && s <= 0x26) ||
                       (s >= 0x2C && s <= 0x32) || (s >= 0x3B && s <= 0x44) ||
                       (s >= 0x47 && s <= 0x49) || s == 0x4B || s == 0x4D ||
                       (s >= 0x4F && s <= 0x7F);
  if (plus128) return static_cast<uint8_t>(s + 128);
  if (s >= 0x80 && s <= 0x8C) return static_cast<uint8_t>(s + 6);
  return s;
}

bool KeyWaiting() {
  if (LocalKeyWaiting()) return true;
  return !DoorState.LocalMode && PortCharReady(DoorState.DoorPort);
}

void ReadRemoteKey(uint8_t& key) {
  PortGetChar(DoorState.DoorPort, key);
  if (PortResult != 0) PortFlushInput(DoorState.DoorPort);
}

// Minutes left: the limit less the minutes since the start (seconds are not counted).
// A clock hour below the start hour means the call has run past midnight, so the hour
// counts from 24 on; this also covers calls that started before 23:00.
void TellMinutesLeft() {
  if (!DoorState.TimeLimitOn || !DoorState.DoorInfoLoaded) return;
  platform::SetDoorMinutesLeft(std::max<int>(MinutesRemaining(), 0));
}

int16_t MinutesRemaining() {
  const platform::DosDateTime now = platform::machine().Now();
  int hour = now.hour;
  if (hour < DoorState.StartHour) hour += 24;
  return static_cast<int16_t>(DoorState.TimeLimitMinutes + DoorState.StartMinute - now.minute -
                              (hour - DoorState.StartHour) * 60);
}

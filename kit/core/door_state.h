// The kit's one global record for the call: switches, modes, the BBS directory,
// the time limit and the open port.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "base/str255.h"
#include "base/tick_timer.h"

struct ComPort;
struct ModemObject;

struct DoorStateRec {
  // Settings
  uint8_t NodeNumber = 0;
  uint8_t FirstSwitchParam = 1;
  bool MacroCodes = true;
  bool PipeCodes = true;
  bool ColourCodes = true;
  std::string BbsDir;  // at most 79 characters, ends in "\" unless empty
  Str255 DoorTitle;
  bool DoorInfoLoaded = false;
  bool BbsConfigLoaded = false;
  bool TimeLimitOn = true;
  bool Monochrome = false;
  bool AnsiOn = false;
  bool LocalMode = true;
  bool CarrierCheck = true;
  bool QuietMode = false;
  bool DirectVideo = true;  // -D clears it
  uint16_t InactivitySeconds = 180;
  uint16_t InactivityWarnSeconds = 120;
  uint16_t ReceiveBufferSize = 5000;
  uint16_t TransmitBufferSize = 5000;
  uint8_t BarTextColour = 0;
  uint8_t BarHighlightColour = 4;
  uint8_t BarBackColour = 15;

  // State of the call
  int16_t TimeLimitMinutes = 0;
  uint16_t StartHour = 0, StartMinute = 0;
  ComPort* DoorPort = nullptr;
  ModemObject* DoorModem = nullptr;
  uint8_t SavedTextAttr = 0x07;
  uint8_t SavedVideoMode = 3;
  void (*SavedExitHandler)() = nullptr;
  bool LastKeyRemote = false;
  bool TwoMinuteWarned = false;
  bool InactivityWarned = false;
  TickTimer InactivityTimer{};
};

extern DoorStateRec DoorState;

// IRQ line to interrupt vector on a PC/AT (IRQ 2..15; 0 for IRQ 0 and 1).
constexpr uint8_t IrqVectors(uint8_t irq) {
  return irq >= 2 && irq <= 7 ? static_cast<uint8_t>(8 + irq)
         : irq >= 8 && irq <= 15 ? static_cast<uint8_t>(0x68 + irq)
                                 : 0;
}

// Resets DoorState to its program-start values (unit tests; the kit core's start).
void ResetDoorState();
// The caller's time starts now (StartHour and StartMinute from the machine's clock).
void MarkCallStart();

// Start-up: the kit's unit start order, DoorStart with the two switch passes, the
// local/remote decision and the port opener.
#pragma once
#include <cstdint>

#include "kit/core/host_records.h"

// Runs the units' start-up in the kit's fixed order (console, port driver table,
// FOSSIL and UART binding, delay calibration, shell, ANSI emulator, core).
void KitUnitsStart();
void DoorStart();
void ReadCommandLine();
[[noreturn]] void ShowSwitchHelp();
[[noreturn]] void SwitchError(uint8_t code);
void OpenDoorPort();
// The four colour strings and the two chat colours a configuration record gets when none
// was read, written into the record image `bbsConfig`.
void DefaultColourStrings(uint8_t* bbsConfig);

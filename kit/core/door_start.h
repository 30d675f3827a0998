// Start-up: the kit's unit start order, DoorStart with the two switch passes, the
// local/remote decision and the port opener.
#pragma once
#include <cstdint>

// Runs the units' start-up in the kit's fixed order (console, port driver table,
// FOSSIL and UART binding, delay calibration, shell, ANSI emulator, core).
void KitUnitsStart();
void DoorStart();
void ReadCommandLine();
[[noreturn]] void ShowSwitchHelp();
[[noreturn]] void SwitchError(uint8_t code);
void OpenDoorPort();
// Loads the door-info and BBS configuration records (between the switch passes).
// The records loader fills these in; until then they leave the flags false.
void LoadDoorInfo();
void LoadBbsConfig();

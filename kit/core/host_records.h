// The host BBS's door-info and configuration records: loading at start-up (between the
// two switch passes) and writing them back at exit.
#pragma once

// Each sets its DoorState loaded flag when its record was read; a missing or unreadable
// file leaves the flag false without a message.
void LoadDoorInfo();
void LoadBbsConfig();
// Writes back every record that was loaded; nothing when none was.
void SaveHostRecords();

// The host BBS's records: the node's door-info and configuration records, loaded at
// start-up (between the two switch passes) and written back at exit, the conference
// list, and the retrying shared open that every one of them uses.
#pragma once
#include <cstdint>
#include <string>

#include "base/str255.h"
#include "platform/dos/record_file.h"

// Attempts OpenRecordFile makes before it gives up on a locked file.
inline constexpr int kRecordOpenAttempts = 21;

// Opens Name as a file of recordSize-byte records, without truncating it, in the
// process-wide open mode (SetShareMode); tries up to 21 times in a row, no pause between.
// Returns the DOS result of the last attempt (0 = open).
int OpenRecordFile(platform::dos::RecordFile& f, const std::string& name, uint32_t recordSize);
// Attempts made by the last OpenRecordFile (1..21).
extern int LastRecordOpenAttempts;

// <BbsDir>HRBDOOR.DA<node> and <BbsDir>HARBOR.CF<node>.
std::string DoorInfoFileName();
std::string BbsConfigFileName();

// Exit code of a door whose node another door holds.
inline constexpr uint8_t kExitNodeInUse = 252;
// Takes the node for the whole run, before its records are read, when the BBS folder
// holds any record of it. A node another door holds ends the program here (exit 252) with
// "node N is in use by another door, pid P" on the local screen, in the log and on
// standard error, before any record is read or written. A lock file that cannot be made
// (a read-only BBS folder) is logged and the door goes on without holding the node.
void HoldNodeRecords();

// Each sets its DoorState loaded flag when its whole record was read; a missing, locked
// or short file leaves the flag false and the record zero, without a message (the log,
// when there is one, says which it was and where it looked).
void LoadDoorInfo();
void LoadBbsConfig();
// Reads conference Number's record of CONFER.CFG into ConferenceRecord (0 and 1 are both
// record 0). Above 200, a file that cannot be opened, or a record the file does not hold
// completely: ConferenceRecord keeps what it held.
void LoadConference(uint8_t number);
// Writes back every record that was loaded, door-info first with MinutesLeft brought up
// to date when the time limit is on; a file that stays locked is not written.
void SaveHostRecords();
// The configuration record's TextFilesDir as the kit uses it for its own screen files
// (TIMEOUT, CHATSTART, CHATEND, LOCKOUT): the record's text, or, when a screen file's
// name behind it would not fit the 79 characters a display keeps, a drive letter the
// platform gives that folder. The record itself is never changed.
Str255 TextFilesFolder();

// Loading and writing back the host BBS records, and the conference list.
//
// Every record is read into a scratch buffer first and taken only when the file held it
// completely, so a short file leaves its record zero and counts as not loaded: the door
// then runs local and never writes that file. A longer file gives its first record, and
// the write-back touches only that record's bytes.
#include "kit/core/host_records.h"

#include <sys/stat.h>

#include <array>
#include <vector>

#include "kit/core/door_state.h"
#include "kit/core/records.h"
#include "kit/core/termination.h"
#include "kit/input/key_input.h"
#include "kit/output/screen_file.h"
#include "platform/dos/files.h"
#include "platform/dos/folder_alias.h"
#include "platform/dos/node_lock.h"
#include "platform/dos/paths.h"
#include "platform/dos/program.h"
#include "platform/machine/exit_notes.h"
#include "platform/machine/log.h"
#include "platform/machine/machine.h"

namespace {

namespace dos = platform::dos;

// Reads record `index` of an open file into a scratch buffer; true when it was whole.
bool ReadWholeRecord(dos::RecordFile& f, uint32_t index, uint8_t* target, size_t size) {
  std::vector<uint8_t> scratch(size);
  if (dos::RecordRead(f, index, scratch.data()) != dos::kOk) return false;
  std::copy(scratch.begin(), scratch.end(), target);
  return true;
}

// "door-info record HRBDOOR.DA1 (/srv/bbs/HRBDOOR.DA1)", for the log.
std::string RecordLogName(const char* what, const std::string& name) {
  const size_t cut = name.find_last_of("\\/:");
  const std::string base = cut == std::string::npos ? name : name.substr(cut + 1);
  return std::string(what) + " record " + base + " (" + dos::MapPath(name) + ")";
}

// Why an open of a record file that exists failed, for the log.
std::string OpenFailure(const std::string& name, int result) {
  uint8_t attr = 0;
  if (dos::GetAttributes(name, attr) == dos::kOk && (attr & dos::kAttrReadOnly) != 0)
    return "read-only: the door opens it for reading and writing";
  if (result == dos::kAccessDenied)
    return "locked by another program through all " + std::to_string(kRecordOpenAttempts) +
           " attempts";
  return "cannot be opened (DOS error " + std::to_string(result) + ")";
}

// One node record at start-up: others may read it while we do (deny write). `what`
// names the record in the log.
bool LoadNodeRecord(const char* what, const std::string& name, uint8_t* target, size_t size) {
  if (!FileExists(name)) {
    if (platform::LogOn()) platform::Log(RecordLogName(what, name) + ": not found");
    return false;
  }
  SetShareMode(true, false);
  dos::RecordFile f;
  const int opened = OpenRecordFile(f, name, static_cast<uint32_t>(size));
  if (opened != dos::kOk) {
    if (platform::LogOn())
      platform::Log(RecordLogName(what, name) + ": " + OpenFailure(name, opened));
    return false;
  }
  const bool whole = ReadWholeRecord(f, 0, target, size);
  if (!whole && platform::LogOn()) {
    int64_t bytes = 0;
    dos::Seek(f.handle, 0, 2, bytes);
    platform::Log(RecordLogName(what, name) + ": too short: " + std::to_string(bytes) +
                  " bytes, the record is " + std::to_string(size));
  }
  dos::RecordClose(f);
  return whole;
}

// One node record at exit: everybody else is shut out for the moment of the write
// (deny all). A file that stays locked is skipped; a failing write or close ends the
// exit handler here as a run-time error with that number.
// With updateMinutes the door-info record's MinutesLeft is set from the minutes left
// first, whether or not the open succeeds.
void SaveNodeRecord(const char* what, const std::string& name, const uint8_t* source, size_t size,
                    bool updateMinutes) {
  SetShareMode(false, false);
  dos::RecordFile f;
  const int opened = OpenRecordFile(f, name, static_cast<uint32_t>(size));
  if (updateMinutes) SetDoorInfoNumber(DoorInfoField::MinutesLeft, MinutesRemaining());
  if (platform::LogOn()) {
    const std::string minutes =
        updateMinutes
            ? " (MinutesLeft " + std::to_string(DoorInfoNumber(DoorInfoField::MinutesLeft)) + ")"
            : "";
    platform::Log(RecordLogName(what, name) +
                  (opened == dos::kOk ? ": written back" + minutes
                                      : ": not written back: " + OpenFailure(name, opened)));
  }
  if (opened != dos::kOk) return;
  const int written = dos::RecordWrite(f, 0, source);
  const int closed = dos::RecordClose(f);
  if (written != dos::kOk) dos::RunError(written);
  if (closed != dos::kOk) dos::RunError(closed);
}

}  // namespace

int LastRecordOpenAttempts = 0;

int OpenRecordFile(dos::RecordFile& f, const std::string& name, uint32_t recordSize) {
  int result = dos::kOk;
  LastRecordOpenAttempts = 0;
  do {
    ++LastRecordOpenAttempts;
    result = dos::RecordOpen(f, name, recordSize);
  } while (result != dos::kOk && LastRecordOpenAttempts < kRecordOpenAttempts);
  return result;
}

std::string DoorInfoFileName() {
  return DoorState.BbsDir + "HRBDOOR.DA" + std::to_string(DoorState.NodeNumber);
}

std::string BbsConfigFileName() {
  return DoorState.BbsDir + "HARBOR.CF" + std::to_string(DoorState.NodeNumber);
}

void HoldNodeRecords() {
  const std::string node = std::to_string(DoorState.NodeNumber);
  if (!FileExists(DoorInfoFileName()) && !FileExists(BbsConfigFileName())) return;
  const dos::NodeHold hold = dos::HoldNode(DoorState.BbsDir, DoorState.NodeNumber);
  switch (hold.result) {
    case dos::NodeHold::kHeld:
      if (platform::LogOn()) platform::Log("node " + node + ": held (" + hold.lockFile + ")");
      return;
    case dos::NodeHold::kNoLockFile:
      if (platform::LogOn())
        platform::Log("node " + node + ": not held: the lock file " + hold.lockFile +
                      " cannot be used (" + hold.error + "); the door goes on");
      return;
    case dos::NodeHold::kInUse: break;
  }
  const std::string message =
      "node " + node + " is in use by another door, pid " +
      (hold.holder > 0 ? std::to_string(hold.holder) : std::string("unknown"));
  platform::Log(message + " (" + hold.lockFile + ")");
  platform::AddExitNote("glyphbox: " + message);
  ConsoleWriteLn(message);
  dos::Halt(kExitNodeInUse);
}

void LoadDoorInfo() {
  if (!LoadNodeRecord("door-info", DoorInfoFileName(), DoorInfo.data(), DoorInfo.size())) return;
  DoorState.AnsiOn = DoorInfoNumber(DoorInfoField::AnsiGraphics) != 0;
  DoorState.LocalMode = DoorInfoNumber(DoorInfoField::LocalLogon) != 0;
  DoorState.TimeLimitMinutes = static_cast<int16_t>(DoorInfoNumber(DoorInfoField::MinutesLeft));
  DoorState.TimeLimitOn = true;
  MarkCallStart();
  DoorState.DoorInfoLoaded = true;
  if (platform::LogOn())
    platform::Log(RecordLogName("door-info", DoorInfoFileName()) + ": loaded (LocalLogon " +
                  std::to_string(DoorInfoNumber(DoorInfoField::LocalLogon)) + ", ComPortNumber " +
                  std::to_string(DoorInfoNumber(DoorInfoField::ComPortNumber)) + ", CommDriver " +
                  std::to_string(DoorInfoNumber(DoorInfoField::CommDriver)) + ", MinutesLeft " +
                  std::to_string(DoorState.TimeLimitMinutes) + ")");
}

void LoadBbsConfig() {
  if (!LoadNodeRecord("configuration", BbsConfigFileName(), BbsConfig.data(), BbsConfig.size()))
    return;
  DoorState.BbsConfigLoaded = true;
  if (platform::LogOn())
    platform::Log(RecordLogName("configuration", BbsConfigFileName()) + ": loaded");
}

void LoadConference(uint8_t number) {
  if (number > 200) return;
  SetShareMode(true, false);
  dos::RecordFile f;
  if (OpenRecordFile(f, DoorState.BbsDir + "CONFER.CFG", kConferenceSize) != dos::kOk) return;
  const uint32_t index = number > 1 ? number - 1u : 0u;
  ReadWholeRecord(f, index, ConferenceRecord.data(), ConferenceRecord.size());
  dos::RecordClose(f);
}

void SaveHostRecords() {
  if (DoorState.DoorInfoLoaded)
    SaveNodeRecord("door-info", DoorInfoFileName(), DoorInfo.data(), DoorInfo.size(),
                   DoorState.TimeLimitOn);
  if (DoorState.BbsConfigLoaded)
    SaveNodeRecord("configuration", BbsConfigFileName(), BbsConfig.data(), BbsConfig.size(), false);
}

Str255 TextFilesFolder() {
  // The longest name the kit puts behind it ("CHATSTART") and what a display keeps.
  constexpr size_t kLongestScreenFile = 9;
  constexpr size_t kDisplayNameMax = 79;
  const Str255 dir = BbsConfigString(BbsConfigField::TextFilesDir);
  if (dir.size() + kLongestScreenFile <= kDisplayNameMax) return dir;
  std::string host;
  struct stat st;
  if (!dos::MapDosPath(dir, host) || stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return dir;
  const std::string shortName = dos::ShortDosFolder(host, "TextFilesDir");
  return shortName.empty() ? dir : Str255(shortName);
}

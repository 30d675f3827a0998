// The drop-file formats by name, and the reading common to all of them.
#include "tools/drop/drop_file.h"

#include <algorithm>

#include "platform/machine/ascii.h"
#include "tools/drop/drop_reader.h"

// Case is folded once here, so "DOOR32" and "Door32" both match, and the names below must stay
// lower case.
std::optional<DropFormat> DropFormatByName(std::string_view name) {
  const std::string lower = platform::AsciiLowerString(name);
  if (lower == "door32") return DropFormat::Door32;
  if (lower == "doorsys") return DropFormat::DoorSys;
  if (lower == "dorinfo") return DropFormat::DorInfo;
  return std::nullopt;
}

const char* DropFormatName(DropFormat format) {
  switch (format) {
    case DropFormat::Door32:
      return "door32";
    case DropFormat::DoorSys:
      return "doorsys";
    case DropFormat::DorInfo:
      return "dorinfo";
  }
  // Reached only when the value is none of the enumerators.
  return "door32";
}

bool ParseDropFile(DropFormat format, std::string_view text, const DropOptions& options,
                   DropCall& call, std::string& error) {
  DropReader reader(text, options.fileName);
  // Clears what an earlier use left in the call, then puts in the new caller's values before the
  // parser runs. An empty line can then keep its field: with no minutes given, MinutesLeft stays
  // at 60.
  call = DropCall{};
  NewCallerRecords(call, options.now);
  bool ok = false;
  switch (format) {
    case DropFormat::Door32:
      ok = ParseDoor32(reader, options, call);
      break;
    case DropFormat::DoorSys:
      ok = ParseDoorSys(reader, options, call);
      break;
    case DropFormat::DorInfo:
      ok = ParseDorInfo(reader, options, call);
      break;
  }
  if (!ok) {
    error = reader.Error();
    return false;
  }
  uint8_t* di = call.doorInfo.data();
  // No format gives minutes per day: a new caller's day is this call.
  const int32_t minutes = rec::GetSigned(di, DoorInfoField::MinutesLeft);
  // This reads back what the parser stored, so it must come after the switch. A negative count
  // gives a day of 0 minutes, and 45 minutes left gives a day of 45.
  rec::SetNumber(di, DoorInfoField::TimePerDay, std::clamp<int32_t>(minutes, 0, 65535));
  rec::SetNumber(di, DoorInfoField::NodeNumber, call.bbsNode);
  // Replaces the 1 set by NewCallerRecords as soon as the call has a line.
  rec::SetNumber(di, DoorInfoField::LocalLogon, call.line == DropLine::Local ? 1 : 0);
  if (call.line == DropLine::Com) rec::SetNumber(di, DoorInfoField::ComPortNumber, call.comPort);
  return true;
}

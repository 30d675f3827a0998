// DOOR.SYS: 52 lines (the first 31 in older files). The lines read here:
//    1 COM port ("COM0:" local)        19 minutes left              35 sysop's name
//    2 the caller's baud rate          20 graphics (GR, NG, 7E)     36 alias
//    4 node number                     21 screen length             45 time of the last call
//    5 DTE (locked) rate               24 conference                48 K bytes uploaded
//   10 the caller's name               28 uploads                   49 K bytes downloaded
//   11 location                        29 downloads                 50 comment
//   12 home phone                      31 daily download limit, K   52 messages left
//   15 security level                  32 birth date
//   16 number of calls                 34 the BBS's text-file folder
//   17 date of the last call
// Line 14 holds the caller's password: it is never read.
#include <limits>

#include "platform/dos/paths.h"
#include "platform/machine/ascii.h"
#include "tools/drop/com_port.h"
#include "tools/drop/drop_reader.h"

namespace {

// Y or N, any case (a few BBSes write these in place of the DTE rate).
bool IsYesNo(std::string_view s) {
  return s.size() == 1 && (s[0] == 'Y' || s[0] == 'y' || s[0] == 'N' || s[0] == 'n');
}

// A path that names a DOS drive ("X:...") names one this host maps; any other path does.
bool DriveMapped(const std::string& path, const DropOptions& options) {
  const char letter = platform::AsciiUpper(path.empty() ? '\0' : path[0]);
  if (path.size() < 2 || path[1] != ':' || letter < 'A' || letter > 'Z') return true;
  return options.driveMapped ? options.driveMapped(letter)
                             : !platform::dos::DriveRoot(letter).empty();
}

}  // namespace

bool ParseDoorSys(DropReader& r, const DropOptions& options, DropCall& call) {
  namespace f = DoorInfoField;
  namespace b = BbsConfigField;
  uint8_t* di = call.doorInfo.data();
  uint8_t* bc = call.bbsConfig.data();
  if (!r.Require(31, "a DOOR.SYS")) return false;
  if (!ReadComPort(r, 1, call)) return false;
  int64_t baud = 0, node = 0, locked = 0;
  if (!r.Number(2, "the baud rate", 0, std::numeric_limits<int32_t>::max(), baud)) return false;
  if (!r.Number(4, "the node number", 0, 255, node)) return false;
  call.bbsNode = static_cast<int>(node);
  rec::SetNumber(di, f::BaudRate, baud);
  if (IsYesNo(r.Line(5))) {
    locked = baud;
  } else if (!r.Number(5, "the DTE rate", 0, std::numeric_limits<int32_t>::max(), locked)) {
    return false;
  }
  rec::SetNumber(di, f::LockedRate, locked);
  if (!r.Name(10, 36, options.alias, di, f::UserName)) return false;
  if (!r.Text(11, "the location", di, f::UserLocation)) return false;
  if (!r.Text(12, "the phone number", di, f::PhoneNumber)) return false;
  if (!r.Count(15, "the security level", di, f::SecurityLevel)) return false;
  if (!r.Count(16, "the number of calls", di, f::TotalCalls)) return false;
  if (!r.Date(17, "the date of the last call", di, f::LastCallDate)) return false;
  if (!r.Count(19, "the minutes left", di, f::MinutesLeft)) return false;
  const std::string_view graphics = r.Line(20);
  if (platform::SameIgnoringCase(graphics, "GR") || platform::SameIgnoringCase(graphics, "RIP")) {
    rec::SetNumber(di, f::AnsiGraphics, 1);
  } else if (!platform::SameIgnoringCase(graphics, "NG") &&
             !platform::SameIgnoringCase(graphics, "7E")) {
    return r.Fail(20, "the graphics mode must be GR, NG or 7E, not " + QuoteForMessage(graphics));
  }
  if (!r.Count(21, "the screen length", di, f::ScreenLength)) return false;
  if (!r.Count(24, "the conference", di, f::Conference)) return false;
  if (!r.Count(24, "the conference", di, f::LastConference)) return false;
  if (!r.Count(28, "the number of uploads", di, f::UploadCount)) return false;
  if (!r.Count(29, "the number of downloads", di, f::DownloadCount)) return false;
  if (!r.Count(31, "the daily download limit", di, f::DailyDownloadBytes, 1024)) return false;
  // The rest came with later versions of the format; an older file ends before them.
  if (!r.Date(32, "the birth date", di, f::BirthDate)) return false;
  if (!r.Line(34).empty()) {
    std::string dir(r.Line(34));
    if (dir.back() != '\\' && dir.back() != '/') dir += '\\';
    if (!r.TextValue(34, "the text-file folder", dir, bc, b::TextFilesDir)) return false;
    if (!DriveMapped(dir, options)) {
      rec::SetString(bc, b::TextFilesDir, "");
      call.notes.push_back(r.FileName() + " line 34: the text-file folder " + QuoteForMessage(dir) +
                           " is on drive " + dir.substr(0, 2) +
                           ", which this host does not map (ZEPHYR_DRIVES); TextFilesDir left "
                           "empty, so the door looks for its screen files in its own folder");
    }
  }
  if (!r.Text(35, "the sysop's name", bc, b::SysopName)) return false;
  if (!r.Line(45).empty() && !r.Text(45, "the time of the last call", di, f::LastCallTime))
    return false;
  if (!r.Count(48, "the K bytes uploaded", di, f::UploadBytes, 1024)) return false;
  if (!r.Count(49, "the K bytes downloaded", di, f::DownloadBytes, 1024)) return false;
  if (!r.Text(50, "the comment", di, f::Comment)) return false;
  if (!r.Count(52, "the number of messages left", di, f::MsgsPosted)) return false;
  return true;
}

// DOOR32.SYS: eleven lines, the caller's line as an open handle.
//    1 comm type (0 local, 1 serial, 2 telnet)    7 alias
//    2 comm or socket handle (-1: none)           8 security level
//    3 baud rate                                  9 minutes left
//    4 BBS software and version                  10 emulation (0 ASCII, 1 ANSI, 2 Avatar,
//    5 the caller's user record                     3 RIP, 4 Max Graphics)
//    6 the caller's real name                    11 node number
#include <limits>

#include "tools/drop/drop_reader.h"

namespace {

// Line 2: a descriptor number, or -1 (any negative) when the BBS shares no handle; 0 with
// comm type 2 says the same (a BBS that cannot share sockets writes 0 or -1). Not a number
// is refused; the handle is checked only where the door's line uses it.
bool ReadHandle(DropReader& r, int64_t type, int& handle) {
  std::string_view s = r.Line(2);
  const std::string_view digits = !s.empty() && (s[0] == '-' || s[0] == '+') ? s.substr(1) : s;
  if (!s.empty() && (digits.empty() || digits.find_first_not_of("0123456789") != digits.npos))
    return r.Fail(2, "the comm handle " + QuoteForMessage(s) + " is not a number");
  int64_t v = 0;
  if (!r.Number(2, "the comm handle", std::numeric_limits<int>::min(),
                std::numeric_limits<int>::max(), v))
    return false;
  handle = v < 0 || (v == 0 && type == 2) ? -1 : static_cast<int>(v);
  return true;
}

}  // namespace

bool ParseDoor32(DropReader& r, const DropOptions& options, DropCall& call) {
  namespace f = DoorInfoField;
  uint8_t* di = call.doorInfo.data();
  if (!r.Require(11, "a DOOR32.SYS")) return false;
  int64_t type = 0, baud = 0, emulation = 0, node = 0;
  int handle = -1;
  if (!r.Number(1, "the comm type", 0, 2, type)) return false;
  if (!ReadHandle(r, type, handle)) return false;
  if (!r.Number(3, "the baud rate", 0, std::numeric_limits<int32_t>::max(), baud)) return false;
  if (!r.Name(6, 7, options.alias, di, f::UserName)) return false;
  if (!r.Count(8, "the security level", di, f::SecurityLevel)) return false;
  if (!r.Count(9, "the minutes left", di, f::MinutesLeft)) return false;
  if (!r.Number(10, "the emulation", 0, 4, emulation)) return false;
  if (!r.Number(11, "the node number", 0, 255, node)) return false;
  call.line = type == 0 ? DropLine::Local : type == 1 ? DropLine::Serial : DropLine::Telnet;
  call.handle = type == 0 ? -1 : handle;
  call.bbsNode = static_cast<int>(node);
  rec::SetNumber(di, f::BaudRate, baud);
  rec::SetNumber(di, f::LockedRate, baud);
  rec::SetNumber(di, f::AnsiGraphics, emulation != 0 ? 1 : 0);
  return true;
}

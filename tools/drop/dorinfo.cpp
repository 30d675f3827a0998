// DORINFOn.DEF: 13 lines (the last one missing in some files); n in the name is the node.
//    1 the BBS's name                 8 the caller's last name
//    2 the sysop's first name         9 location
//    3 the sysop's last name         10 graphics (0 ASCII, 1 ANSI, 2 Avatar, 3 RIP)
//    4 COM port (COM0 local)         11 security level
//    5 "2400 BAUD,N,8,1"             12 minutes left
//    6 network type                  13 FOSSIL (-1 in use, 0 not)
//    7 the caller's first name
#include <cctype>
#include <limits>

#include "platform/machine/ascii.h"
#include "tools/drop/com_port.h"
#include "tools/drop/drop_reader.h"

namespace {

// "First Last", or the first name alone when there is no last one.
std::string FullName(std::string_view first, std::string_view last) {
  std::string s(first);
  if (!last.empty()) s += (s.empty() ? "" : " ") + std::string(last);
  return s;
}

// The node digit of DORINFOn.DEF (any case, any folder); -1 when the name has none.
int NodeFromName(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.size() != 12) return -1;
  const std::string upper = platform::AsciiUpperString(base);
  if (upper.compare(0, 7, "DORINFO") != 0 || upper.compare(8, 4, ".DEF") != 0) return -1;
  return upper[7] >= '0' && upper[7] <= '9' ? upper[7] - '0' : -1;
}

}  // namespace

bool ParseDorInfo(DropReader& r, const DropOptions& options, DropCall& call) {
  namespace f = DoorInfoField;
  namespace b = BbsConfigField;
  uint8_t* di = call.doorInfo.data();
  uint8_t* bc = call.bbsConfig.data();
  if (!r.Require(12, "a DORINFO file")) return false;
  if (!r.Text(1, "the BBS's name", bc, b::BoardName)) return false;
  if (!r.TextValue(2, "the sysop's name", FullName(r.Line(2), r.Line(3)), bc, b::SysopName))
    return false;
  if (!ReadComPort(r, 4, call)) return false;
  // "2400 BAUD,N,8,1": the rate is the number it starts with.
  const std::string_view speed = r.Line(5);
  size_t digits = 0;
  while (digits < speed.size() && digits < 10 &&
         std::isdigit(static_cast<unsigned char>(speed[digits])))
    ++digits;
  const int64_t baud = digits == 0 ? -1 : std::stoll(std::string(speed.substr(0, digits)));
  if (baud < 0 || baud > std::numeric_limits<int32_t>::max())
    return r.Fail(5, "the line speed must start with the baud rate (\"2400 BAUD,N,8,1\"), not " +
                         QuoteForMessage(speed));
  rec::SetNumber(di, f::BaudRate, baud);
  rec::SetNumber(di, f::LockedRate, baud);
  if (!r.TextValue(7, "the caller's name", FullName(r.Line(7), r.Line(8)), di, f::UserName))
    return false;
  if (!r.Text(9, "the location", di, f::UserLocation)) return false;
  int64_t graphics = 0;
  if (!r.Number(10, "the graphics mode", 0, 3, graphics)) return false;
  rec::SetNumber(di, f::AnsiGraphics, graphics != 0 ? 1 : 0);
  if (!r.Count(11, "the security level", di, f::SecurityLevel)) return false;
  if (!r.Count(12, "the minutes left", di, f::MinutesLeft)) return false;
  if (r.Has(13) && !r.Line(13).empty()) {
    int64_t fossil = 0;
    if (!r.Number(13, "the FOSSIL flag", -1, 255, fossil)) return false;
    rec::SetNumber(di, f::CommDriver, fossil == -1 ? 3 : 0);
  }
  const int named = NodeFromName(r.FileName());
  call.bbsNode = named >= 0 ? named : options.doorNode >= 0 ? options.doorNode : 1;
  return true;
}

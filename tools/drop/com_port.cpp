// COMn on a DOOR.SYS or DORINFO line.
#include "tools/drop/com_port.h"

#include "platform/machine/ascii.h"

// "com3:" loses its colon, matches COM in any case and gives comPort 3 with DropLine::Com; "COM0"
// gives Local. The length test comes first, so s[3] is never read on a shorter line.
bool ReadComPort(DropReader& r, size_t n, DropCall& call) {
  std::string_view s = r.Line(n);
  if (!s.empty() && s.back() == ':') s.remove_suffix(1);
  const bool shape = s.size() == 4 && platform::SameIgnoringCase(s.substr(0, 3), "COM") &&
                     s[3] >= '0' && s[3] <= '9';
  if (!shape || s[3] == '9')
    return r.Fail(n, "the port must be COM0: (a local logon) or COM1: to COM8:, not " +
                         QuoteForMessage(r.Line(n)));
  call.comPort = s[3] - '0';
  call.line = call.comPort == 0 ? DropLine::Local : DropLine::Com;
  return true;
}

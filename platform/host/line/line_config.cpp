// Parser and formatter of the ZEPHYR_COMn line settings.
#include "platform/host/line/line_config.h"

#include <cstdlib>
#include <vector>

#include "platform/machine/ascii.h"
#include "platform/machine/log.h"

namespace platform {

namespace {

// Unsigned number in `base` (10 or 16) no larger than `max`; digits only, no sign.
bool ParseUnsigned(std::string_view s, int base, uint32_t max, uint32_t& out) {
  // Refusing more than ten characters also refuses longer zero-padded numbers, whatever their
  // value. An empty string fails here, so "pace=" or "fd:" cannot pass as 0.
  if (s.empty() || s.size() > 10) return false;
  uint64_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    // Checked after each digit, so v never grows far past max and the 64-bit product cannot
    // overflow. With max 65535, "65536" goes 6, 65, 655, 6553, 65536 and fails on the last digit.
    if (v > max) return false;
  }
  // Written only on success; a caller's default survives a failed parse.
  out = static_cast<uint32_t>(v);
  return true;
}

// Host names and addresses: letters, digits, '.', '-', '_'; in brackets also ':' and '%'.
bool ValidHost(std::string_view host, bool bracketed) {
  // An empty host passes, since the loop has nothing to reject. SplitHostPort decides by itself
  // where a host may be missing.
  for (char ch : host) {
    const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                    ch == '.' || ch == '-' || ch == '_' || (bracketed && (ch == ':' || ch == '%'));
    if (!ok) return false;
  }
  return true;
}

// Splits "HOST:PORT" (HOST may be "[v6]"); `hostRequired` for connect.
bool SplitHostPort(std::string_view arg, bool hostRequired, uint32_t minPort, std::string& host,
                   uint16_t& port, std::string& error) {
  // Without a colon or bracket the whole argument is the port, so "listen:2323" leaves host empty.
  std::string_view portText = arg;
  host.clear();
  const bool bracketed = !arg.empty() && arg.front() == '[';
  if (bracketed) {
    const size_t close = arg.find(']');
    // The size test comes before arg[close + 1] is read, so "[::1]" with nothing after the bracket
    // is an error and not a read past the end.
    if (close == std::string_view::npos || close + 1 >= arg.size() || arg[close + 1] != ':') {
      error = "bad address " + LogQuote(arg) + " (expected [IPV6]:PORT)";
      return false;
    }
    // For "[::1]:2323" close is 4, so the host is the 3 characters from index 1, "::1", and the
    // port text starts at index 6.
    host = std::string(arg.substr(1, close - 1));
    portText = arg.substr(close + 2);
    if (host.empty()) {
      error = "empty host in " + LogQuote(arg);
      return false;
    }
  } else {
    // The last colon splits off the port. An unbracketed "::1:2323" therefore gives host "::1",
    // and the colon still in it is what the IPv6 check below catches.
    const size_t colon = arg.rfind(':');
    if (colon != std::string_view::npos) {
      host = std::string(arg.substr(0, colon));
      portText = arg.substr(colon + 1);
      if (host.empty()) {
        error = "empty host in " + LogQuote(arg);
        return false;
      }
      if (host.find(':') != std::string::npos) {
        error = "an IPv6 host must be in brackets: " + LogQuote(arg);
        return false;
      }
    }
  }
  if (!ValidHost(host, bracketed)) {
    error = "bad host " + LogQuote(host) + " in " + LogQuote(arg);
    return false;
  }
  // Reached with an empty host only when the argument had no colon, as in "connect:23"; ":23" has
  // already failed as an empty host.
  if (hostRequired && host.empty()) {
    error = "missing host in " + LogQuote(arg) + " (expected HOST:PORT)";
    return false;
  }
  uint32_t p = 0;
  // ParseUnsigned enforces the upper limit, minPort the lower one: 1 for connect, 0 for listen.
  if (!ParseUnsigned(portText, 10, 65535, p) || p < minPort) {
    error = "bad port " + LogQuote(portText) + " (expected " + std::to_string(minPort) + "..65535)";
    return false;
  }
  port = static_cast<uint16_t>(p);
  return true;
}

// Compares in lower case, so "16550A" and "16550a" both match. An unknown name leaves `out` as it
// was.
bool ParseUart(std::string_view v, LineUartType& out) {
  const std::string s = AsciiLowerString(v);
  if (s == "8250") out = LineUartType::Uart8250;
  else if (s == "16450") out = LineUartType::Uart16450;
  else if (s == "16550") out = LineUartType::Uart16550;
  else if (s == "16550a") out = LineUartType::Uart16550A;
  else return false;
  return true;
}

// Keeps empty pieces: "stdio,,telnet" gives three parts, the middle one empty, which
// ParseLineConfig reports. Even an empty string gives one part, so parts[0] always exists. The
// parts are views into `s` and must not outlive its text.
std::vector<std::string_view> SplitCommas(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t comma = s.find(',', start);
    if (comma == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, comma - start));
    start = comma + 1;
  }
}

// Parses the part before the first comma.
bool ParseKind(std::string_view spec, LineConfig& c, std::string& error) {
  // Only the first colon separates kind from argument, so the colons in "listen:[::1]:2323" or in
  // a tty path stay in the argument. With no colon, npos makes substr take the whole text as the
  // kind.
  const size_t colon = spec.find(':');
  const std::string kind = AsciiLowerString(spec.substr(0, colon));
  // Kept apart from the argument's text so that "pty:" is refused although its argument is empty.
  const bool hasArg = colon != std::string_view::npos;
  const std::string_view arg = hasArg ? spec.substr(colon + 1) : std::string_view{};
  auto noArg = [&](LineKind k) {
    if (hasArg) {
      error = LogQuote(kind) + " takes no argument, got " + LogQuote(spec);
      return false;
    }
    c.kind = k;
    return true;
  };
  if (kind == "none") return noArg(LineKind::None);
  if (kind == "stdio") return noArg(LineKind::Stdio);
  if (kind == "pty") return noArg(LineKind::Pty);
  if (kind == "listen" || kind == "connect") {
    const bool isConnect = kind == "connect";
    if (!hasArg || arg.empty()) {
      error = isConnect ? "connect needs HOST:PORT" : "listen needs [HOST:]PORT";
      return false;
    }
    // `c` may be left half filled when the split fails; ParseLineConfig passes a scratch copy and
    // drops it on failure.
    c.kind = isConnect ? LineKind::Connect : LineKind::Listen;
    return SplitHostPort(arg, isConnect, isConnect ? 1 : 0, c.host, c.port, error);
  }
  if (kind == "fd") {
    uint32_t n = 0;
    // The limit is the largest 32-bit signed value, so the cast to int below cannot turn negative.
    if (!hasArg || !ParseUnsigned(arg, 10, 0x7FFFFFFF, n)) {
      error = "bad descriptor " + LogQuote(arg) + " (expected fd:N with N 0 or more)";
      return false;
    }
    c.kind = LineKind::Fd;
    c.fd = static_cast<int>(n);
    return true;
  }
  if (kind == "tty") {
    if (!hasArg || arg.empty()) {
      error = "tty needs a device path (tty:PATH)";
      return false;
    }
    c.kind = LineKind::Tty;
    // The text was split at commas before this point, so a path cannot contain one.
    c.path = std::string(arg);
    return true;
  }
  error = "unknown line kind " + LogQuote(kind) +
          " (expected none, listen, connect, fd, stdio, pty or tty)";
  return false;
}

// Handles one option after the kind. Each name maps to its own bit, which serves both to spot
// repeats in `seen` and to choose the branch below. `seen` must start at 0 and be passed on from
// one option to the next.
bool ParseOption(std::string_view opt, LineConfig& c, unsigned& seen, std::string& error) {
  const size_t eq = opt.find('=');
  const std::string name = AsciiLowerString(opt.substr(0, eq));
  const std::string_view value = eq == std::string_view::npos ? std::string_view{} : opt.substr(eq + 1);
  const bool hasValue = eq != std::string_view::npos;
  unsigned bit;
  if (name == "telnet") bit = 1;
  else if (name == "uart") bit = 2;
  else if (name == "base") bit = 4;
  else if (name == "irq") bit = 8;
  else if (name == "passive") bit = 16;
  else if (name == "pace") bit = 32;
  else {
    error = "unknown option " + LogQuote(opt) +
            " (expected telnet, passive, pace, uart=, base= or irq=)";
    return false;
  }
  // telnet and passive have separate bits, so giving both is accepted, in either order, and means
  // the same as passive alone.
  if (seen & bit) {
    error = "option " + LogQuote(name) + " given twice";
    return false;
  }
  seen |= bit;
  if (bit == 1 || bit == 16) {
    if (hasValue) {
      error = "option " + LogQuote(name) + " takes no value";
      return false;
    }
    // Both options turn telnet on; passive never stands without it, which code testing only
    // c.telnet relies on.
    c.telnet = true;
    if (bit == 16) c.passive = true;
    return true;
  }
  if (bit == 32) {
    uint32_t baud = 0;
    // A bare "pace" skips the check and leaves baud 0, the mark for the UART's programmed speed.
    // "pace=0" is refused, so that mark cannot be written as a number.
    if (hasValue && (!ParseUnsigned(value, 10, 115200, baud) || baud < 10)) {
      error = "bad pace " + LogQuote(value) + " (expected pace or pace=BAUD with BAUD 10..115200)";
      return false;
    }
    c.pace = true;
    c.paceBaud = baud;
    return true;
  }
  if (!hasValue) {
    error = "option " + LogQuote(name) + " needs a value";
    return false;
  }
  if (bit == 2) {
    if (!ParseUart(value, c.uart)) {
      error = "bad uart " + LogQuote(value) + " (expected 8250, 16450, 16550 or 16550A)";
      return false;
    }
    return true;
  }
  if (bit == 4) {
    std::string_view digits = value;
    // The prefix goes only if something follows it; a lone "0x" stays whole and then fails on the
    // 'x'.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits.remove_prefix(2);
    uint32_t b = 0;
    // "0x3F8" becomes 1016, which is 127 * 8 and passes; "3F9" leaves remainder 1 and fails. Zero
    // is refused because base 0 in the config means the standard address.
    if (!ParseUnsigned(digits, 16, 0xFFFF, b) || b < 8 || b > 0xFFF8 || b % 8 != 0) {
      error = "bad base " + LogQuote(value) + " (expected a hex address 0x008..0xFFF8, a multiple of 8)";
      return false;
    }
    c.base = static_cast<uint16_t>(b);
    return true;
  }
  // Only irq is left here, the other bits having returned above. Values below 2 are refused, which
  // also keeps 0 free to mean the standard IRQ.
  uint32_t irq = 0;
  if (!ParseUnsigned(value, 10, 15, irq) || irq < 2) {
    error = "bad irq " + LogQuote(value) + " (expected 2..15)";
    return false;
  }
  c.irq = static_cast<uint8_t>(irq);
  return true;
}

}  // namespace

const char* LineUartName(LineUartType type) {
  switch (type) {
    case LineUartType::Uart8250: return "8250";
    case LineUartType::Uart16450: return "16450";
    case LineUartType::Uart16550: return "16550";
    case LineUartType::Uart16550A: return "16550A";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "16550A";
}

bool ParseLineConfig(std::string_view text, LineConfig& config, std::string& error) {
  // Everything is parsed into this copy and assigned to `config` only at the end, so a fault in a
  // late option cannot leave a half-changed config behind.
  LineConfig c;
  if (text.empty()) {
    config = c;
    return true;
  }
  const std::vector<std::string_view> parts = SplitCommas(text);
  if (!ParseKind(parts[0], c, error)) return false;
  // Counts parts, not their content, so "none," with a trailing comma is an error too.
  if (c.kind == LineKind::None && parts.size() > 1) {
    error = "\"none\" takes no options";
    return false;
  }
  unsigned seen = 0;
  for (size_t i = 1; i < parts.size(); ++i) {
    if (parts[i].empty()) {
      error = "empty option in " + LogQuote(text);
      return false;
    }
    if (!ParseOption(parts[i], c, seen, error)) return false;
  }
  config = c;
  return true;
}

// Writes the kind with its argument, then only the options that differ from their defaults, in a
// fixed order. Two spellings of one setting, such as "stdio,irq=05" and "STDIO,irq=5", thus come
// out the same.
std::string FormatLineConfig(const LineConfig& c) {
  std::string s;
  auto hostPort = [&](const std::string& host) {
    // A host with ':' or '%' needs its brackets back, since ValidHost accepts those characters
    // only inside them.
    if (host.find_first_of(":%") != std::string::npos) s += "[" + host + "]:";
    else if (!host.empty()) s += host + ":";
    s += std::to_string(c.port);
  };
  switch (c.kind) {
    // Returns at once because the parser refuses any option after "none".
    case LineKind::None: return "none";
    case LineKind::Listen: s = "listen:"; hostPort(c.host); break;
    case LineKind::Connect: s = "connect:"; hostPort(c.host); break;
    case LineKind::Fd: s = "fd:" + std::to_string(c.fd); break;
    case LineKind::Stdio: s = "stdio"; break;
    case LineKind::Pty: s = "pty"; break;
    case LineKind::Tty: s = "tty:" + c.path; break;
  }
  if (c.telnet) s += ",telnet";
  if (c.passive) s += ",passive";
  if (c.pace) s += ",pace";
  if (c.pace && c.paceBaud != 0) s += "=" + std::to_string(c.paceBaud);
  if (c.uart != LineUartType::Uart16550A) s += std::string(",uart=") + LineUartName(c.uart);
  if (c.base != 0) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string hex;
    // Takes the lowest hex digit first and puts each new one in front: 0x3F8 gives "8", "F8",
    // "3F8". Base 0 never gets here, so the text is not empty.
    for (uint16_t v = c.base; v != 0; v = static_cast<uint16_t>(v >> 4)) hex.insert(hex.begin(), kHex[v & 15]);
    s += ",base=0x" + hex;
  }
  if (c.irq != 0) s += ",irq=" + std::to_string(c.irq);
  return s;
}

bool ReadLineConfig(int n, LineConfig& config, std::string& error) {
  if (n < 1 || n > 8) {
    error = "ZEPHYR_COM" + std::to_string(n) + ": no such port (1..8)";
    return false;
  }
  const char* value = std::getenv(("ZEPHYR_COM" + std::to_string(n)).c_str());
  // A string_view must not be built from a null pointer, so an unset variable becomes an empty
  // value, which parses as "none".
  return ReadLineConfig(n, value == nullptr ? std::string_view{} : std::string_view(value), config,
                        error);
}

bool ReadLineConfig(int n, std::string_view value, LineConfig& config, std::string& error) {
  const std::string name = "ZEPHYR_COM" + std::to_string(n);
  // The parser's message goes to a local first, so that `error` changes only on failure and then
  // carries the variable's name and value in front.
  std::string why;
  if (ParseLineConfig(value, config, why)) return true;
  error = name + "=" + LogQuote(value) + ": " + why;
  return false;
}

}  // namespace platform

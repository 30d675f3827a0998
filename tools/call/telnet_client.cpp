// Telnet receive state machine and option answers of the caller's side.
#include "tools/call/telnet_client.h"

namespace zephyr_call {

namespace {

// Separates telnet commands from data one byte at a time and answers option requests. The parser
// state and pending verb live in the object, so a command split between two reads is still
// understood: IAC DO at the end of one and the option at the start of the next. Offer and
// Negotiate share the option tables, which decide whether a reply is due.
constexpr uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250,
                  kSe = 240;
constexpr uint8_t kBinary = 0, kEcho = 1, kSga = 3;

bool Accepted(uint8_t opt) {
  return opt == kBinary || opt == kEcho || opt == kSga;
}

void Command(std::string& out, uint8_t verb, uint8_t opt) {
  out += static_cast<char>(kIac);
  out += static_cast<char>(verb);
  out += static_cast<char>(opt);
}

}  // namespace

void TelnetClient::Receive(const uint8_t* bytes, size_t count, std::string& data,
                           std::string& answers) {
  for (size_t i = 0; i < count; ++i) {
    const uint8_t b = bytes[i];
    if (!on_) {
      data += static_cast<char>(b);
      continue;
    }
    switch (state_) {
      case 0:
        if (b == kIac)
          state_ = 1;
        else
          data += static_cast<char>(b);
        break;
      case 1:  // after IAC
        if (b == kIac) {
          data += static_cast<char>(b);
          state_ = 0;
        } else if (b >= kWill && b <= kDont) {
          verb_ = b;
          state_ = 2;
        } else {
          // SB starts a subnegotiation, whose content is skipped; other commands end here.
          state_ = b == kSb ? 3 : 0;  // NOP, GA and the other one-byte commands
        }
        break;
      case 2:  // the option of WILL/WONT/DO/DONT
        Negotiate(verb_, b, answers);
        state_ = 0;
        break;
      case 3:  // inside a subnegotiation
        if (b == kIac) state_ = 4;
        break;
      default:
        // Only IAC SE ends the subnegotiation. A doubled IAC returns to skipping, so 255 255 240
        // inside it does not end it.
        state_ = b == kSe ? 0 : 3;
        break;
    }
  }
}

void TelnetClient::Negotiate(uint8_t verb, uint8_t opt, std::string& answers) {
  if (verb == kDo || verb == kDont) {
    const bool want = verb == kDo && Accepted(opt);
    // The first request for an option is answered even if nothing changes: a first DO for a
    // refused option gets WONT, a repeat gets silence.
    if (want != us_[opt] || !usAnswered_[opt]) {
      us_[opt] = want;
      usAnswered_[opt] = true;
      Command(answers, want ? kWill : kWont, opt);
    }
  } else {
    const bool want = verb == kWill && Accepted(opt);
    if (want != him_[opt] || !himAnswered_[opt]) {
      him_[opt] = want;
      himAnswered_[opt] = true;
      Command(answers, want ? kDo : kDont, opt);
    }
  }
}

std::string TelnetClient::Escape(std::string_view data) const {
  std::string out;
  out.reserve(data.size());
  for (const char c : data) {
    out += c;
    if (on_ && static_cast<uint8_t>(c) == kIac) out += c;
  }
  return out;
}

std::string TelnetClient::Offer() {
  std::string out;
  if (!on_) return out;
  for (const uint8_t opt : {kBinary, kSga, kEcho}) {
    Command(out, kDo, opt);
    // Recorded as already answered, so the door's WILL counts as the reply and gets none back. A
    // WONT changes the state and gets one DONT.
    him_[opt] = true;
    himAnswered_[opt] = true;
  }
  for (const uint8_t opt : {kBinary, kSga}) {
    Command(out, kWill, opt);
    us_[opt] = true;
    usAnswered_[opt] = true;
  }
  return out;
}

}  // namespace zephyr_call

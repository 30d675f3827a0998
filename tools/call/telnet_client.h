// The caller's side of the telnet protocol, shared by zephyr-call and the tests' scripted
// caller: BINARY, ECHO and SGA are accepted, everything else refused, and a request for
// the state an option is already in gets no answer (no negotiation loops).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zephyr_call {

class TelnetClient {
 public:
  explicit TelnetClient(bool on) : on_(on) {}
  bool On() const { return on_; }
  // Splits received bytes into data (IAC IAC as one 0xFF) and the answers to send back.
  void Receive(const uint8_t* bytes, size_t count, std::string& data, std::string& answers);
  // Data for the line: 0xFF doubled on a telnet line.
  std::string Escape(std::string_view data) const;
  // What a client asks for at once: the door to echo and to suppress go-ahead, and binary
  // both ways, so every key goes as it is typed.
  std::string Offer();

 private:
  void Negotiate(uint8_t verb, uint8_t opt, std::string& answers);
  bool on_;
  int state_ = 0;
  uint8_t verb_ = 0;
  bool us_[256] = {}, him_[256] = {}, usAnswered_[256] = {}, himAnswered_[256] = {};
};

}  // namespace zephyr_call

// The telnet protocol between a host line and its peer, on libtelnet: data bytes out
// with IAC doubled, data bytes in with commands, negotiations and subnegotiations taken
// out, and CR NUL / CR LF from the peer delivered as CR.
//
// Options: BINARY and SGA both ways, ECHO by us only; the peer may offer NAWS and TTYPE
// (accepted so their subnegotiations arrive and are dropped). Everything else is
// refused as the protocol asks: DONT to a WILL, WONT to a DO. Every telnet line offers
// WILL BINARY, WILL SGA and WILL ECHO at the start (unless it is passive), so a caller
// handed over by a BBS that did not negotiate is in character mode at once; a peer that
// has agreed already answers nothing (the library's Q method keeps the states).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/host/line/line_config.h"

namespace platform {

class TelnetFilter {
 public:
  // `offer`: send the server's offers now (into the peer output, see TakeToPeer).
  explicit TelnetFilter(bool offer);
  ~TelnetFilter();
  TelnetFilter(const TelnetFilter&) = delete;
  TelnetFilter& operator=(const TelnetFilter&) = delete;

  // Parses bytes from the peer. Data bytes are appended to `data`; protocol answers
  // are appended to `toPeer`. Never produces more data bytes than it was given.
  void FromPeer(const uint8_t* bytes, size_t count, std::vector<uint8_t>& data,
                std::vector<uint8_t>& toPeer);
  // Encodes data bytes for the peer (0xFF sent as FF FF), appended to `toPeer`.
  void ToPeer(const uint8_t* bytes, size_t count, std::vector<uint8_t>& toPeer);

  // Bytes the filter produced outside those calls (the offers made at construction).
  void TakePending(std::vector<uint8_t>& toPeer);

  // Whether the peer agreed that we send binary data (answered DO BINARY).
  bool BinaryOut() const { return binaryOut_; }
  // Last window size the peer reported through NAWS (0 before any).
  uint16_t PeerColumns() const { return cols_; }
  uint16_t PeerRows() const { return rows_; }

  // False when the program was built without libtelnet (the option is refused).
  static bool Available();

  // Worst-case bytes on the wire for `count` data bytes.
  static constexpr size_t EncodedMax(size_t count) { return 2 * count; }

 private:
  struct Impl;
  // Closes a subnegotiation that an IAC command interrupts (IAC SE inserted), so the
  // parser never meets that malformed form; appends the result to `out`.
  void Normalize(const uint8_t* bytes, size_t count, std::vector<uint8_t>& out);
  enum class Wire : uint8_t { Data, Iac, Option, SbOption, SbData, SbIac };
  std::unique_ptr<Impl> impl_;
  Wire wire_ = Wire::Data;
  std::vector<uint8_t> normalized_;
  std::vector<uint8_t>* data_ = nullptr;
  std::vector<uint8_t>* toPeer_ = nullptr;
  std::vector<uint8_t> pending_;
  bool crSeen_ = false;  // last data byte from the peer was CR
  bool binaryOut_ = false;
  uint16_t cols_ = 0, rows_ = 0;
};

// The filter a line's setting asks for: none without `telnet`; with it, one that offers
// BINARY, SGA and ECHO at once unless the setting is `passive`.
std::unique_ptr<TelnetFilter> MakeTelnetFilter(const LineConfig& config);

}  // namespace platform

// Paces a host line's output as a modem line would: every character takes its time on the
// wire (start bit, data bits, parity, stop bits at the line's speed), and the line takes
// more only once the wire is free again. Pure: the caller passes the time in.
#pragma once
#include <cstddef>
#include <cstdint>

namespace platform {

// Wire time handed over in one batch: paced bytes leave in bursts of one screen frame (60
// a second), so a paced door wakes no more often than a screen changes, not per character.
constexpr int64_t kPaceBatchNs = 16'000'000;

class LinePacer {
 public:
  // Starts pacing at `baud` bits per second, or at the divisor latch's speed when 0.
  void Start(uint32_t baud);
  bool On() const { return on_; }
  // The line's divisor latch (115200 / speed) and LCR (word length, parity, stop bits).
  void SetLine(uint16_t divisor, uint8_t lcr);
  // Wire time of one character in nanoseconds.
  int64_t CharNs() const { return charNs_; }
  // Bytes the wire takes at `nowNs`: none while it still carries earlier ones, else a batch
  // (with what a late caller has missed of the previous one, up to one batch more).
  size_t Room(int64_t nowNs) const;
  // `count` bytes went onto the wire at `nowNs`.
  void Sent(size_t count, int64_t nowNs);
  // Nanoseconds from `nowNs` until the wire is free (0 when it is).
  int64_t BusyNs(int64_t nowNs) const;

 private:
  void Recompute();
  // Where the next byte's time starts: the end of the last one, unless that is more than a
  // batch in the past (an idle wire saves up no more than that).
  int64_t TimeBase(int64_t nowNs) const;

  bool on_ = false;
  uint32_t baud_ = 0;
  uint16_t divisor_ = 1;
  uint8_t lcr_ = 0x03;
  int64_t charNs_ = 0;
  int64_t freeAtNs_ = INT64_MIN / 2;
};

}  // namespace platform

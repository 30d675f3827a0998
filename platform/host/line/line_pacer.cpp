// The wire-time arithmetic of a paced line.
#include "platform/host/line/line_pacer.h"

#include <algorithm>

#include "platform/chips/serial_line.h"

namespace platform {

namespace {

constexpr int64_t kNsPerSecond = 1'000'000'000;

}  // namespace

void LinePacer::Start(uint32_t baud) {
  on_ = true;
  baud_ = baud;
  Recompute();
}

void LinePacer::SetLine(uint16_t divisor, uint8_t lcr) {
  divisor_ = divisor;
  lcr_ = lcr;
  Recompute();
}

void LinePacer::Recompute() {
  const int64_t halfBits = CharacterHalfBits(lcr_);
  // The fixed rate, or the rate the divisor latch gives (0 reads as 1 on the chip).
  const int64_t bitsPerSecond2 =
      2 * (baud_ != 0 ? int64_t{baud_} : int64_t{kDivisorClockHz} / (divisor_ == 0 ? 1 : divisor_));
  // Both sides are doubled so that half bits stay whole numbers, and half the divisor is added to
  // round to nearest. At 9600 baud, 20 half bits take 1,041,667 ns. The minimum of 1 keeps Room
  // from dividing by zero.
  charNs_ = std::max<int64_t>(1, (halfBits * kNsPerSecond + bitsPerSecond2 / 2) / bitsPerSecond2);
}

int64_t LinePacer::TimeBase(int64_t nowNs) const {
  return std::max(freeAtNs_, nowNs - kPaceBatchNs);
}

size_t LinePacer::Room(int64_t nowNs) const {
  if (!on_) return SIZE_MAX;
  if (nowNs < freeAtNs_) return 0;
  // At that rate a wire just freed takes 15 bytes and a long idle one 30. Using charNs_ when it
  // exceeds a batch lets slow lines still send one character.
  const int64_t span = nowNs - TimeBase(nowNs) + std::max(kPaceBatchNs, charNs_);
  return static_cast<size_t>(std::max<int64_t>(1, span / charNs_));
}

void LinePacer::Sent(size_t count, int64_t nowNs) {
  if (!on_ || count == 0) return;
  freeAtNs_ = TimeBase(nowNs) + static_cast<int64_t>(count) * charNs_;
}

int64_t LinePacer::BusyNs(int64_t nowNs) const {
  return on_ && freeAtNs_ > nowNs ? freeAtNs_ - nowNs : 0;
}

}  // namespace platform

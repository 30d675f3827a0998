#include "base/tick_timer.h"

#include "platform/machine/machine.h"

namespace {

// BIOS data area offsets: the low byte of the tick count, and a byte that never changes.
// The still byte is the tick count's top byte (the count stays below 2^24), so reading it
// takes the same path, and costs the same, as reading the low byte while calibrating.
constexpr uint16_t kTickLowByte = 0x6C;
constexpr uint16_t kStillByte = 0x6F;

// Upper bound on every calibration loop. A tick (about 55 ms) ends long before this many
// byte reads; a tick count that never moved would give up here.
constexpr uint32_t kCalibrationLimit = 1u << 23;

static_assert(DefaultDelayLoopsPerMs * platform::kTickLoopReadUs == 1000);


int32_t Now() { return platform::machine().BiosTicks(); }

// The delay loop: counts down from `counter` while the BIOS byte at `offset` still
// equals `still`, at most `iterations` times; returns the counter left. Calibration and
// DelayMs share it so that one iteration costs the same in both.
uint32_t CountWhileSame(uint16_t offset, uint8_t still, uint32_t counter, uint32_t iterations) {
  platform::Machine& m = platform::machine();
  while (iterations != 0) {
    --counter;
    --iterations;
    if (m.ReadBiosByte(offset) != still) break;
  }
  return counter;
}

}  // namespace

// 32-bit (see the header); calibration's bound keeps it below 2^23 / 55.
uint32_t DelayLoopsPerMs = DefaultDelayLoopsPerMs;

void NewTimer(TickTimer& t, int32_t ticks) {
  if (ticks > TicksPerDay) ticks = TicksPerDay;
  t.StartTick = Now();
  t.EndTick = t.StartTick + ticks;
}

void NewTimerSecs(TickTimer& t, int32_t seconds) { NewTimer(t, SecsToTicks(seconds)); }

bool TimerExpired(const TickTimer& t) {
  const int32_t now = Now();
  if (now > t.EndTick) return true;
  if (now < t.StartTick) return now + TicksPerDay > t.EndTick;  // midnight has passed
  return false;
}

int32_t ElapsedTicks(const TickTimer& t) {
  const int32_t now = Now();
  if (now >= t.StartTick) return now - t.StartTick;
  return TicksPerDay - t.StartTick + now;
}

int32_t ElapsedSeconds(const TickTimer& t) { return TicksToSecs(ElapsedTicks(t)); }

void DelayTicks(int32_t ticks) {
  if (ticks <= 0) return;
  if (ticks > TicksPerDay) ticks = TicksPerDay;
  TickTimer t;
  NewTimer(t, ticks);
  platform::Machine& m = platform::machine();
  // Not an idle call: the service point keeps the host lines moving and the short
  // wait keeps the spin from burning a whole core.
  while (!TimerExpired(t)) {
    m.ServicePoint();
    m.ShortWait();
  }
}

void CalibrateDelay() {
  platform::Machine& m = platform::machine();
  m.interruptsEnabled = true;
  // Wait for the start of a fresh tick.
  const uint8_t first = m.ReadBiosByte(kTickLowByte);
  const uint32_t waited = 0u - CountWhileSame(kTickLowByte, first, 0, kCalibrationLimit);
  if (waited >= kCalibrationLimit && m.ReadBiosByte(kTickLowByte) == first) {
    DelayLoopsPerMs = DefaultDelayLoopsPerMs;  // the tick does not move: keep the default
    return;
  }
  // Count one whole tick, from FFFFFFE4h downwards.
  const uint8_t tick = m.ReadBiosByte(kTickLowByte);
  const uint32_t start = 0xFFFFFFE4u;
  const uint32_t left = CountWhileSame(kTickLowByte, tick, start, kCalibrationLimit);
  if (start - left >= kCalibrationLimit) {
    DelayLoopsPerMs = DefaultDelayLoopsPerMs;
    return;
  }
  const uint32_t perTick = ~left;  // iterations + 27
  DelayLoopsPerMs = perTick / 55;
  if (DelayLoopsPerMs == 0) DelayLoopsPerMs = 1;
}

void DelayMs(uint16_t ms) {
  if (ms == 0) return;
  const uint8_t still = platform::machine().ReadBiosByte(kStillByte);
  for (uint16_t i = 0; i < ms; ++i) CountWhileSame(kStillByte, still, 0xFFFFFFE4u, DelayLoopsPerMs);
}

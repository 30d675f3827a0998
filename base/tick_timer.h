// Countdown timers on the BIOS tick count that survive midnight; tick/second
// conversions; tick and millisecond delays.
#pragma once
#include <cstdint>

struct TickTimer {
  int32_t StartTick = 0;
  int32_t EndTick = 0;
};

constexpr int32_t TicksPerDay = 1573040;

constexpr int32_t SecsToTicks(int32_t s) { return s * 1675 / 92; }
constexpr int32_t TicksToSecs(int32_t t) { return (t + 9) * 92 / 1675; }

void NewTimer(TickTimer& t, int32_t ticks);
void NewTimerSecs(TickTimer& t, int32_t seconds);
bool TimerExpired(const TickTimer& t);
int32_t ElapsedTicks(const TickTimer& t);
int32_t ElapsedSeconds(const TickTimer& t);
void DelayTicks(int32_t ticks);
void DelayMs(uint16_t ms);
void CalibrateDelay();
// Delay-loop iterations per millisecond. 32 bits wide, so no host could overflow it;
// one iteration is a read of the emulated BIOS tick count, which the machine counts as a
// fixed piece of emulated time, so calibration finds the same count on any host.
extern uint32_t DelayLoopsPerMs;
// The count used until calibration, and when the tick does not move while calibrating:
// what calibration finds (one millisecond of the machine's tick-count reads).
constexpr uint32_t DefaultDelayLoopsPerMs = 20;

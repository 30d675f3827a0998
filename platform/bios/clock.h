// The injectable clock: emulated local date and time, BIOS tick count since midnight
// (1573040 per day), and how long in real time until the next tick.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

constexpr int32_t kTicksPerDay = 1573040;

struct DosDateTime {
  int year = 1980, month = 1, day = 1, dayOfWeek = 2;  // dayOfWeek 0 = Sunday
  int hour = 0, minute = 0, second = 0, hundredths = 0;
};

class ClockSource {
 public:
  virtual ~ClockSource() = default;
  // Emulated local wall time, milliseconds since the Unix epoch as if local time were UTC.
  virtual int64_t NowLocalMs() = 0;
  // The same in microseconds, for device timing finer than a millisecond (a UART's
  // character time-out); clocks that only count milliseconds give ms * 1000.
  virtual int64_t NowLocalUs() { return NowLocalMs() * 1000; }
  // Real milliseconds until the emulated clock has advanced by `emulatedMs` (for poll timeouts).
  virtual int RealMsFor(int64_t emulatedMs) = 0;
  // The same in microseconds (device deadlines shorter than a millisecond).
  virtual int64_t RealUsFor(int64_t emulatedUs) {
    return emulatedUs <= 0 ? 0 : int64_t{RealMsFor((emulatedUs + 999) / 1000)} * 1000;
  }
};

// A parsed ZEPHYR_CLOCK value "[HH:MM[:SS]][xFACTOR]".
struct ClockSpec {
  bool hasStart = false;  // HH:MM given: the day starts at that time, today's date
  int hour = 0, minute = 0, second = 0;
  double factor = 1.0;    // emulated seconds per real second
};
// Throws std::invalid_argument with a message naming the fault on a malformed spec.
ClockSpec ParseClockSpec(const std::string& spec);
// Largest speed factor accepted.
constexpr double kMaxClockFactor = 1000000.0;

// Host local wall time now, ms since the epoch as if local time were UTC.
int64_t HostLocalMsNow();
// Host monotonic time in ns.
int64_t HostMonotonicNs();

// Host time, optionally started at a given time of day and run faster ("[HH:MM[:SS]][xF]").
class HostClock final : public ClockSource {
 public:
  using MonotonicSource = std::function<int64_t()>;  // nanoseconds
  // Throws std::invalid_argument on a malformed spec. Empty spec: host time at speed 1.
  explicit HostClock(const std::string& spec = "");
  // Same with an injected monotonic source and host local time at start (tests).
  HostClock(const std::string& spec, MonotonicSource monotonicNs, int64_t hostLocalMsNow);
  int64_t NowLocalMs() override;
  int64_t NowLocalUs() override;
  int RealMsFor(int64_t emulatedMs) override;
  int64_t RealUsFor(int64_t emulatedUs) override;
  double Factor() const { return factor_; }

 private:
  MonotonicSource mono_;
  int64_t startLocalMs_ = 0;
  int64_t startMonoNs_ = 0;
  double factor_ = 1.0;
};

// A clock that moves only when told: for unit tests.
class ManualClock final : public ClockSource {
 public:
  explicit ManualClock(int64_t localMs = 0) : now_(localMs) {}
  int64_t NowLocalMs() override { return now_; }
  int RealMsFor(int64_t) override { return 0; }
  void Set(int64_t localMs) { now_ = localMs; }
  void SetTimeOfDay(int hour, int minute, int second = 0);  // keeps the date
  void AdvanceMs(int64_t ms) { now_ += ms; }
  void AdvanceTicks(int64_t ticks);  // by whole BIOS ticks' worth of time

 private:
  int64_t now_;
};

// Milliseconds since the epoch for a local date and time (proleptic Gregorian, no zone).
int64_t LocalMsFromDate(int year, int month, int day, int hour, int minute, int second);
DosDateTime DateTimeFromLocalMs(int64_t localMs);
// BIOS ticks since midnight for a local time.
int32_t TicksFromLocalMs(int64_t localMs);
// Emulated ms from the current time until the next BIOS tick begins.
int64_t MsUntilNextTick(int64_t localMs);

}  // namespace platform

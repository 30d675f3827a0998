// The injectable clock: host time (optionally shifted and sped up), a manual clock for
// tests, and the calendar and BIOS tick arithmetic on "local ms since the epoch".
#include "platform/bios/clock.h"

#include <time.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

namespace platform {

namespace {

constexpr int64_t kMsPerDay = 86400000;

int64_t FloorDiv(int64_t a, int64_t b) {
  // C++ division rounds toward zero, which would put times before 1970 on the wrong day. For -1
  // ms, q is 0 and is lowered to -1, so FloorMod gives 86399999, the last millisecond of the
  // previous day.
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

int64_t FloorMod(int64_t a, int64_t b) { return a - FloorDiv(a, b) * b; }

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // The year is counted from March, so January and February belong to the year before and a leap
  // day falls at the very end, where it shifts no other month.
  y -= m <= 2;
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  // The fraction gives the days before a month counted from March: 0 for March, 31 for April, 61
  // for May, 306 for January.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // A 400-year era has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
  // 1970-01-01, era is 4, yoe 369 and doe 135080; 584388 + 135080 - 719468 gives 0.
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  // The leap days are taken out before dividing by 365. The last term matters only on the final
  // day of an era: doe 146096 gives 145999 / 365 = 399, while without it 146000 / 365 would give a
  // year 400 that does not exist.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Inverts the month formula of DaysFromCivil, with mp 0 for March. Day-of-year 306 gives mp 10,
  // hence day 1 and month 1, and the year is then raised by one because January counts toward the
  // year before.
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

// Emulated ms since midnight at which tick `tick` (0..kTicksPerDay) begins.
int64_t TickStartMs(int64_t tick) {
  // Rounds up to the first whole millisecond inside the tick. Tick 1 begins at about 54.93 ms, so
  // the result is 55; TicksFromLocalMs gives 0 for 54 and 1 for 55. Rounding down would land in
  // the tick before.
  return (tick * kMsPerDay + kTicksPerDay - 1) / kTicksPerDay;
}

[[noreturn]] void BadSpec(const std::string& spec, const std::string& why) {
  throw std::invalid_argument("ZEPHYR_CLOCK \"" + spec + "\": " + why +
                              " (expected [HH:MM[:SS]][xFACTOR], e.g. 23:55, x60, 08:00:30x120)");
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads minDigits..maxDigits decimal digits at `pos` into `value`.
bool ReadNumber(const std::string& s, size_t& pos, int minDigits, int maxDigits, int& value) {
  int n = 0;
  value = 0;
  // Stops at maxDigits and leaves further digits unread for the caller to reject: in "123:00" the
  // hour is 12 and the next character is not the expected colon.
  while (pos < s.size() && IsDigit(s[pos]) && n < maxDigits) {
    value = value * 10 + (s[pos] - '0');
    ++pos;
    ++n;
  }
  return n >= minDigits;
}

}  // namespace

ClockSpec ParseClockSpec(const std::string& raw) {
  // Surrounding blanks are forgiven; anything else must match the grammar exactly.
  const size_t first = raw.find_first_not_of(" \t");
  const size_t last = raw.find_last_not_of(" \t");
  // An empty or blank spec becomes an empty string, skips both optional parts and returns the
  // defaults: no start time and factor 1.
  const std::string s = first == std::string::npos ? "" : raw.substr(first, last - first + 1);
  ClockSpec spec;
  size_t pos = 0;
  if (pos < s.size() && IsDigit(s[pos])) {
    if (!ReadNumber(s, pos, 1, 2, spec.hour)) BadSpec(raw, "bad hour");
    if (pos >= s.size() || s[pos] != ':') BadSpec(raw, "hour must be followed by ':' and minutes");
    ++pos;
    if (!ReadNumber(s, pos, 2, 2, spec.minute)) BadSpec(raw, "minutes must be two digits");
    if (pos < s.size() && s[pos] == ':') {
      ++pos;
      if (!ReadNumber(s, pos, 2, 2, spec.second)) BadSpec(raw, "seconds must be two digits");
    }
    if (spec.hour > 23) BadSpec(raw, "hour out of range 0..23");
    if (spec.minute > 59) BadSpec(raw, "minutes out of range 0..59");
    if (spec.second > 59) BadSpec(raw, "seconds out of range 0..59");
    spec.hasStart = true;
  }
  if (pos < s.size() && (s[pos] == 'x' || s[pos] == 'X')) {
    ++pos;
    // Parsed by hand: the number must not depend on the process's locale.
    double value = 0.0;
    size_t intDigits = 0, fracDigits = 0;
    while (pos < s.size() && IsDigit(s[pos])) {
      value = value * 10.0 + (s[pos++] - '0');
      ++intDigits;
      // Checked at each digit so that a long run of digits cannot grow the value without limit.
      // The check after the fraction is still needed, for a value such as 1000000.5.
      if (value > kMaxClockFactor) BadSpec(raw, "factor too large");
    }
    if (pos < s.size() && s[pos] == '.') {
      ++pos;
      double scale = 0.1;
      while (pos < s.size() && IsDigit(s[pos])) {
        value += (s[pos++] - '0') * scale;
        scale /= 10.0;
        ++fracDigits;
      }
    }
    // Digits on one side of the point are enough: "x.5" and "x2." are accepted, "x" and "x." are
    // not.
    if (intDigits == 0 && fracDigits == 0) BadSpec(raw, "factor after 'x' must be a number");
    spec.factor = value;
    // RealMsFor and RealUsFor divide by the factor, so zero must not get through.
    if (!(spec.factor > 0.0)) BadSpec(raw, "factor must be greater than 0");
    if (spec.factor > kMaxClockFactor) BadSpec(raw, "factor too large");
  }
  if (pos != s.size()) BadSpec(raw, "unexpected text \"" + s.substr(pos) + "\"");
  return spec;
}

int64_t HostMonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t HostLocalMsNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  const time_t secs = ts.tv_sec;
  tm local{};
  localtime_r(&secs, &local);
  // localtime_r applies the time zone and daylight saving, and the resulting fields are then
  // counted as if they were UTC. HostClock takes this value once, so a later zone change on the
  // host does not move a running clock.
  return LocalMsFromDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                         local.tm_min, local.tm_sec) +
         ts.tv_nsec / 1000000;
}

HostClock::HostClock(const std::string& spec) : HostClock(spec, HostMonotonicNs, HostLocalMsNow()) {}

HostClock::HostClock(const std::string& spec, MonotonicSource monotonicNs, int64_t hostLocalMsNow)
    : mono_(std::move(monotonicNs)) {
  const ClockSpec parsed = ParseClockSpec(spec);
  factor_ = parsed.factor;
  startLocalMs_ = hostLocalMsNow;
  if (parsed.hasStart) {
    // Keeps today's date and replaces the time of day: 08:00:30 adds 28830000 ms to midnight. The
    // start may therefore lie before or after the host's present time.
    startLocalMs_ = FloorDiv(hostLocalMsNow, kMsPerDay) * kMsPerDay +
                    ((parsed.hour * 60 + parsed.minute) * 60 + parsed.second) * int64_t{1000};
  }
  startMonoNs_ = mono_();
}

int64_t HostClock::NowLocalMs() {
  const int64_t elapsedNs = mono_() - startMonoNs_;
  // Speed 1 stays in integer arithmetic, so no rounding through double enters. At other speeds the
  // elapsed time is scaled first and floored after: 1500000 ns at factor 60 is 90 ms.
  if (factor_ == 1.0) return startLocalMs_ + elapsedNs / 1000000;
  return startLocalMs_ + static_cast<int64_t>(std::floor(static_cast<double>(elapsedNs) / 1e6 * factor_));
}

int64_t HostClock::NowLocalUs() {
  const int64_t elapsedNs = mono_() - startMonoNs_;
  if (factor_ == 1.0) return startLocalMs_ * 1000 + elapsedNs / 1000;
  return startLocalMs_ * 1000 + static_cast<int64_t>(std::floor(static_cast<double>(elapsedNs) / 1e3 * factor_));
}

int HostClock::RealMsFor(int64_t emulatedMs) {
  if (emulatedMs <= 0) return 0;
  // Rounds up so that a wait does not end before the emulated time has come. 55 emulated ms at
  // factor 60 are 0.92 real ms, returned as 1; a 0 would make a polling caller spin.
  const double real = std::ceil(static_cast<double>(emulatedMs) / factor_);
  // A factor below 1 stretches waits and can exceed the range of int, where the cast would be
  // undefined, so the result is capped.
  if (real >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  return static_cast<int>(real);
}

int64_t HostClock::RealUsFor(int64_t emulatedUs) {
  if (emulatedUs <= 0) return 0;
  return static_cast<int64_t>(std::ceil(static_cast<double>(emulatedUs) / factor_));
}

void ManualClock::SetTimeOfDay(int hour, int minute, int second) {
  now_ = FloorDiv(now_, kMsPerDay) * kMsPerDay + ((hour * 60 + minute) * 60 + second) * int64_t{1000};
}

void ManualClock::AdvanceTicks(int64_t ticks) {
  // Without this exit a zero advance could move the clock back to the start of its current tick,
  // for instance from 60 ms to 55.
  if (ticks == 0) return;
  // Lands on the first millisecond of the target tick, so the BIOS count moves by
  // exactly `ticks` (across midnight too) whatever the tick lengths on the way.
  const int64_t day = FloorDiv(now_, kMsPerDay);
  // Counts ticks from the epoch at kTicksPerDay a day, so midnight needs no special case: the last
  // tick, 1573039, plus 1 splits into the next day and tick 0. Negative advances work the same way
  // through FloorDiv and FloorMod.
  const int64_t target = day * kTicksPerDay + TicksFromLocalMs(now_) + ticks;
  now_ = FloorDiv(target, kTicksPerDay) * kMsPerDay + TickStartMs(FloorMod(target, kTicksPerDay));
}

int64_t LocalMsFromDate(int year, int month, int day, int hour, int minute, int second) {
  return DaysFromCivil(year, month, day) * kMsPerDay +
         ((int64_t{hour} * 60 + minute) * 60 + second) * 1000;
}

DosDateTime DateTimeFromLocalMs(int64_t localMs) {
  DosDateTime dt;
  // Flooring keeps msOfDay within 0..86399999 before 1970 too: -1 ms is Wednesday, 1969-12-31,
  // 23:59:59.99.
  const int64_t days = FloorDiv(localMs, kMsPerDay);
  const int64_t msOfDay = localMs - days * kMsPerDay;
  CivilFromDays(days, dt.year, dt.month, dt.day);
  dt.dayOfWeek = static_cast<int>(FloorMod(days + 4, 7));  // 1970-01-01 was a Thursday
  dt.hour = static_cast<int>(msOfDay / 3600000);
  dt.minute = static_cast<int>(msOfDay / 60000 % 60);
  dt.second = static_cast<int>(msOfDay / 1000 % 60);
  dt.hundredths = static_cast<int>(msOfDay / 10 % 100);
  return dt;
}

int32_t TicksFromLocalMs(int64_t localMs) {
  // Multiplies before dividing to keep the precision; the product needs 64 bits. The result runs
  // from 0 to 1573039.
  return static_cast<int32_t>(FloorMod(localMs, kMsPerDay) * kTicksPerDay / kMsPerDay);
}

int64_t MsUntilNextTick(int64_t localMs) {
  const int64_t msOfDay = FloorMod(localMs, kMsPerDay);
  // The result is at least 1, because the next tick starts after the current millisecond. At 60 ms
  // the tick is 1 and tick 2 starts at 110, which leaves 50. In the day's last tick the next start
  // is exactly midnight, 86400000.
  return TickStartMs(TicksFromLocalMs(localMs) + int64_t{1}) - msOfDay;
}

}  // namespace platform

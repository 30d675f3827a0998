/*
 * Checks how a clock spec is parsed, how a clock built from it runs, and how its local
 * milliseconds become timer ticks and calendar fields. The host clock tests pass in a lambda over
 * a local nanosecond counter and a fixed host time, so time moves only when the test moves it; one
 * test alone reads the real host. Local milliseconds are the common currency: LocalMsFromDate
 * builds the expected values, and the tick and date functions take the same number apart. Midnight
 * is crossed in both directions, since there the tick count wraps while the date steps.
 */
#include "platform/bios/clock.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

using platform::ClockSpec;
using platform::kTicksPerDay;
using platform::LocalMsFromDate;
using platform::MsUntilNextTick;
using platform::TicksFromLocalMs;

constexpr int64_t kDay = 86400000;

// Both parts of a spec are optional: without a time hasStart is false, and without a factor the
// clock runs at 1.0. Seconds may be left out, the hour may have one digit, and outer blanks are
// ignored.
TEST(ClockSpecTest, AcceptsTheDocumentedForms) {
  struct Case {
    const char* spec;
    bool hasStart;
    int h, m, s;
    double factor;
  };
  const Case cases[] = {
      {"", false, 0, 0, 0, 1.0},          {"23:55", true, 23, 55, 0, 1.0},
      {"x60", false, 0, 0, 0, 60.0},      {"08:00:30x120", true, 8, 0, 30, 120.0},
      {"8:05", true, 8, 5, 0, 1.0},       {"00:00:00", true, 0, 0, 0, 1.0},
      {"X2.5", false, 0, 0, 0, 2.5},      {"x.5", false, 0, 0, 0, 0.5},
      {"  12:00x3  ", true, 12, 0, 0, 3}, {"23:59:59x1000000", true, 23, 59, 59, 1e6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec);
    const ClockSpec spec = platform::ParseClockSpec(c.spec);
    EXPECT_EQ(spec.hasStart, c.hasStart);
    EXPECT_EQ(spec.hour, c.h);
    EXPECT_EQ(spec.minute, c.m);
    EXPECT_EQ(spec.second, c.s);
    EXPECT_DOUBLE_EQ(spec.factor, c.factor);
  }
}

// The grammar is strict: minutes and seconds take exactly two digits, an exponent or sign is
// refused, and a blank inside the spec is an error although outer ones are not. The factor must be
// above zero; 1000000 is still accepted by the test above, 2000000 is not.
TEST(ClockSpecTest, RejectsMalformedSpecsWithAClearMessage) {
  const char* bad[] = {"24:00",  "12:60",   "12:00:60", "12",      "12:0",     "12:000",
                       "123:00", "12:00:5", ":30",      "x",       "x0",       "x0.000",
                       "x-1",    "xabc",    "x1e3",     "x1.2.3",  "x2000000", "12:00y",
                       "12:00 x2", "now",   "x60x2",    "12:00:00:00"};
  for (const char* s : bad) {
    SCOPED_TRACE(s);
    try {
      platform::ParseClockSpec(s);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      const std::string what = e.what();
      // The message must name both the variable and the offending text, so a user can tell what to
      // correct.
      EXPECT_NE(what.find("ZEPHYR_CLOCK"), std::string::npos) << what;
      EXPECT_NE(what.find(s), std::string::npos) << what;
    }
    // The constructor refuses the same specs. The braces matter: with parentheses the statement
    // would declare a new clock named s, built by default, and test nothing.
    EXPECT_THROW(platform::HostClock{s}, std::invalid_argument);
  }
}

TEST(HostClockTest, StartsAtTheGivenTimeTodayAndRunsAtItsFactor) {
  int64_t monoNs = 5'000'000'000;
  const int64_t hostNow = LocalMsFromDate(1996, 3, 5, 14, 12, 34) + 567;
  // Only the time of day is replaced: the date stays 5 March, and the host's 14:12:34.567 gives
  // way to 23:55:00.000 exactly. The counter starts at 5 seconds, so the clock must measure from
  // its value at construction, not from zero.
  platform::HostClock clock("23:55x60", [&] { return monoNs; }, hostNow);
  EXPECT_EQ(clock.NowLocalMs(), LocalMsFromDate(1996, 3, 5, 23, 55, 0));
  monoNs += 1'000'000'000;  // one real second is a minute
  EXPECT_EQ(clock.NowLocalMs(), LocalMsFromDate(1996, 3, 5, 23, 56, 0));
  monoNs += 5'000'000'000;  // five more: past midnight
  // Six real seconds at factor 60 are six minutes, so 23:55 has become 00:01 on Wednesday the 6th
  // (Sunday is 0).
  const platform::DosDateTime dt = platform::DateTimeFromLocalMs(clock.NowLocalMs());
  EXPECT_EQ(dt.day, 6);
  EXPECT_EQ(dt.hour, 0);
  EXPECT_EQ(dt.minute, 1);
  EXPECT_EQ(dt.dayOfWeek, 3);

  EXPECT_EQ(clock.RealMsFor(60000), 1000);
  EXPECT_EQ(clock.RealMsFor(1), 1);  // rounded up, never 0 for a positive wait
  EXPECT_EQ(clock.RealMsFor(0), 0);
  EXPECT_EQ(clock.RealMsFor(-50), 0);
}

// With no start time the host's milliseconds are kept too, here 250. A factor still applies, but
// only to the time that passes after construction: two real seconds add 5000 ms at 2.5.
TEST(HostClockTest, WithoutATimeFollowsTheHostFromNow) {
  int64_t monoNs = 0;
  const int64_t hostNow = LocalMsFromDate(2023, 7, 1, 9, 0, 0) + 250;
  platform::HostClock plain("", [&] { return monoNs; }, hostNow);
  platform::HostClock fast("x2.5", [&] { return monoNs; }, hostNow);
  EXPECT_EQ(plain.NowLocalMs(), hostNow);
  monoNs = 2'000'000'000;
  EXPECT_EQ(plain.NowLocalMs(), hostNow + 2000);
  EXPECT_EQ(fast.NowLocalMs(), hostNow + 5000);
  EXPECT_EQ(fast.RealMsFor(55), 22);  // 55 / 2.5
  EXPECT_EQ(plain.RealMsFor(55), 55);
}

TEST(HostClockTest, RealHostTimeIsLocalWallTime) {
  platform::HostClock clock;
  const int64_t a = platform::HostLocalMsNow();
  const int64_t now = clock.NowLocalMs();
  // The two clocks are read at slightly different moments, so a second of slack is allowed on each
  // side.
  EXPECT_GE(now, a - 1000);
  EXPECT_LE(now, platform::HostLocalMsNow() + 1000);
  EXPECT_GE(platform::DateTimeFromLocalMs(now).year, 2020);
}

TEST(ClockTicksTest, CountRestartsAtMidnightAndNeverReachesTicksPerDay) {
  const int64_t midnight = LocalMsFromDate(1999, 12, 31, 0, 0, 0);
  // Ticks are counted from local midnight and rounded down, so the last millisecond of a day still
  // belongs to tick kTicksPerDay - 1. A tick lasts a little under 55 ms: 54 ms after midnight is
  // still tick 0, 55 ms is tick 1.
  EXPECT_EQ(TicksFromLocalMs(midnight), 0);
  EXPECT_EQ(TicksFromLocalMs(midnight - 1), kTicksPerDay - 1);
  EXPECT_EQ(TicksFromLocalMs(midnight + kDay - 1), kTicksPerDay - 1);
  EXPECT_EQ(TicksFromLocalMs(midnight + kDay), 0);
  EXPECT_EQ(TicksFromLocalMs(midnight + kDay / 2), kTicksPerDay / 2);
  EXPECT_EQ(TicksFromLocalMs(midnight + 54), 0);
  EXPECT_EQ(TicksFromLocalMs(midnight + 55), 1);
  // About 18.2 ticks per second.
  EXPECT_EQ(TicksFromLocalMs(midnight + 10000), 182);
}

TEST(ClockTicksTest, MsUntilNextTickLandsOnTheNextTickAcrossTheDay) {
  const int64_t midnight = LocalMsFromDate(2000, 2, 28, 0, 0, 0);
  EXPECT_EQ(MsUntilNextTick(midnight), 55);
  // The sweep runs from 200 ms before midnight to 400 ms after it; steps of 7 ms hit the ticks at
  // differing offsets. The wait must be the shortest one: a millisecond less still reads tick t.
  for (int64_t ms = midnight - 200; ms < midnight + 400; ms += 7) {
    const int64_t wait = MsUntilNextTick(ms);
    ASSERT_GE(wait, 1);
    ASSERT_LE(wait, 55);
    const int32_t t = TicksFromLocalMs(ms);
    EXPECT_EQ(TicksFromLocalMs(ms + wait - 1), t);
    EXPECT_EQ(TicksFromLocalMs(ms + wait), (t + 1) % kTicksPerDay) << ms - midnight;
  }
}

TEST(ClockDateTest, CalendarDayOfWeekAndHundredths) {
  struct Case {
    int y, mo, d, dow;
  };
  // The dates cover 29 February 2000, a day before the epoch with a negative count, and 1 March
  // 2100, which is a Monday only if 2100 has no leap day.
  const Case cases[] = {{1970, 1, 1, 4}, {1996, 3, 5, 2}, {2000, 2, 29, 2}, {2000, 3, 1, 3},
                        {1980, 1, 1, 2}, {2038, 1, 19, 2}, {1969, 12, 31, 3}, {2100, 3, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.y << "-" << c.mo << "-" << c.d);
    const int64_t ms = LocalMsFromDate(c.y, c.mo, c.d, 13, 45, 9) + 678;
    const platform::DosDateTime dt = platform::DateTimeFromLocalMs(ms);
    EXPECT_EQ(dt.year, c.y);
    EXPECT_EQ(dt.month, c.mo);
    EXPECT_EQ(dt.day, c.d);
    EXPECT_EQ(dt.dayOfWeek, c.dow);
    EXPECT_EQ(dt.hour, 13);
    EXPECT_EQ(dt.minute, 45);
    EXPECT_EQ(dt.second, 9);
    // Hundredths are cut off, not rounded: 678 ms gives 67.
    EXPECT_EQ(dt.hundredths, 67);
  }
  // Just before the epoch: the previous day's last hundredth, not a negative field.
  const platform::DosDateTime last = platform::DateTimeFromLocalMs(-5);
  EXPECT_EQ(last.year, 1969);
  EXPECT_EQ(last.hour, 23);
  EXPECT_EQ(last.second, 59);
  EXPECT_EQ(last.hundredths, 99);
}

TEST(ManualClockTest, SetTimeOfDayKeepsTheDateAndAdvanceTicksMovesTheCountExactly) {
  platform::ManualClock clock(LocalMsFromDate(1996, 3, 5, 17, 30, 12) + 345);
  clock.SetTimeOfDay(23, 59, 58);
  // Setting the time also clears the milliseconds; the 345 from the start are gone.
  EXPECT_EQ(clock.NowLocalMs(), LocalMsFromDate(1996, 3, 5, 23, 59, 58));

  int32_t before = TicksFromLocalMs(clock.NowLocalMs());
  // A tick is not a whole number of milliseconds, so adding a fixed 55 ms each time would drift
  // and could skip a count. The hundred ticks last about 5.5 seconds, from 23:59:58 into the 6th.
  for (int i = 0; i < 100; ++i) {  // crosses midnight on the way
    clock.AdvanceTicks(1);
    const int32_t now = TicksFromLocalMs(clock.NowLocalMs());
    ASSERT_EQ(now, (before + 1) % kTicksPerDay);
    before = now;
  }
  EXPECT_EQ(platform::DateTimeFromLocalMs(clock.NowLocalMs()).day, 6);

  clock.SetTimeOfDay(0, 0, 1);
  // One second after midnight is tick 18, so going back 30 ticks lands 12 ticks before midnight on
  // the 5th.
  const int32_t t = TicksFromLocalMs(clock.NowLocalMs());
  clock.AdvanceTicks(-30);  // back over midnight
  EXPECT_EQ(TicksFromLocalMs(clock.NowLocalMs()), t - 30 + kTicksPerDay);
  EXPECT_EQ(platform::DateTimeFromLocalMs(clock.NowLocalMs()).day, 5);
  clock.AdvanceTicks(kTicksPerDay);  // a whole day: same count, next date
  EXPECT_EQ(TicksFromLocalMs(clock.NowLocalMs()), t - 30 + kTicksPerDay);
  EXPECT_EQ(platform::DateTimeFromLocalMs(clock.NowLocalMs()).day, 6);
}

}  // namespace

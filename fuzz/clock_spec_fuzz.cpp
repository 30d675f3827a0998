// Fuzzes the ZEPHYR_CLOCK parser: any input is either rejected with invalid_argument
// or gives a time of day and a speed in range, and a clock built from it runs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "platform/bios/clock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string spec(reinterpret_cast<const char*>(data), size);
  platform::ClockSpec parsed;
  try {
    parsed = platform::ParseClockSpec(spec);
  } catch (const std::invalid_argument&) {
    return 0;
  }
  if (parsed.hour < 0 || parsed.hour > 23 || parsed.minute < 0 || parsed.minute > 59 ||
      parsed.second < 0 || parsed.second > 59)
    std::abort();
  if (!(parsed.factor > 0.0) || parsed.factor > platform::kMaxClockFactor) std::abort();
  int64_t mono = 0;
  platform::HostClock clock(spec, [&] { return mono; }, platform::LocalMsFromDate(2001, 9, 8, 7, 6, 5));
  const int64_t start = clock.NowLocalMs();
  mono += 3'600'000'000'000;  // an hour later
  const int64_t later = clock.NowLocalMs();
  if (later < start) std::abort();
  const int32_t ticks = platform::TicksFromLocalMs(later);
  if (ticks < 0 || ticks >= platform::kTicksPerDay) std::abort();
  if (clock.RealMsFor(platform::MsUntilNextTick(later)) < 0) std::abort();
  return 0;
}

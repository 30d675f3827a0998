// The kit's delay calibration and one DelayMs on the host clock, as the door runs them at
// its start: prints "CALIBRATE_WALL_US CALIBRATE_CPU_US DELAY_WALL_US DELAY_CPU_US
// LOOPS_PER_MS" for bench/scale_bench.sh, which starts many of these at once.
// Usage: delay_probe [MS]   (default 1000)
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "base/tick_timer.h"

namespace {

int64_t Us(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

}  // namespace

int main(int argc, char** argv) {
  const long ms = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1000;
  if (ms < 0 || ms > 65535) {
    std::fprintf(stderr, "delay_probe: MS must be 0..65535\n");
    return 2;
  }
  const int64_t w0 = Us(CLOCK_MONOTONIC), c0 = Us(CLOCK_PROCESS_CPUTIME_ID);
  CalibrateDelay();
  const int64_t w1 = Us(CLOCK_MONOTONIC), c1 = Us(CLOCK_PROCESS_CPUTIME_ID);
  DelayMs(static_cast<uint16_t>(ms));
  const int64_t w2 = Us(CLOCK_MONOTONIC), c2 = Us(CLOCK_PROCESS_CPUTIME_ID);
  std::printf("%lld %lld %lld %lld %u\n", static_cast<long long>(w1 - w0), static_cast<long long>(c1 - c0),
              static_cast<long long>(w2 - w1), static_cast<long long>(c2 - c1), DelayLoopsPerMs);
  return 0;
}

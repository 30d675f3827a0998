// Throughput of screen file display in local mode with no terminal attached: a
// generated 1 MB ANSI file through DoorDisplayFile (one writer call per character),
// against reading the same file with plain read().
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/generated_art.h"
#include "kit/console/ansi_emulator.h"
#include "kit/core/door_state.h"
#include "kit/output/screen_file.h"
#include "platform/machine/machine.h"

namespace {

constexpr size_t kFileSize = 1 << 20;

void NoDelay(uint16_t) {}

const std::string& ArtFile() { return bench::GeneratedArtFile(kFileSize, 1996, '.'); }

// One plain read() pass over the file in 64 KB pieces; returns the bytes read.
size_t PlainRead(const std::string& path) {
  std::vector<char> buf(1 << 16);
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return 0;
  size_t total = 0;
  for (ssize_t n; (n = read(fd, buf.data(), buf.size())) > 0;) total += static_cast<size_t>(n);
  close(fd);
  return total;
}

// Bytes per second of plain reads, measured once for the ratio counter.
double PlainReadRate() {
  static const double rate = [] {
    const std::string& path = ArtFile();
    PlainRead(path);
    const auto t0 = std::chrono::steady_clock::now();
    size_t bytes = 0;
    for (int i = 0; i < 50; ++i) bytes += PlainRead(path);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return static_cast<double>(bytes) / secs;
  }();
  return rate;
}

void LocalHeadlessDoor() {
  platform::ResetMachine();
  ResetDoorState();
  DoorState.LocalMode = true;
  DoorState.CarrierCheck = false;
  DoorState.AnsiOn = true;
  AnsiPowerOn();
  AnsiDelay = NoDelay;
}

void BM_DisplayFile(benchmark::State& state) {
  const std::string& path = ArtFile();
  LocalHeadlessDoor();
  const double readRate = PlainReadRate();
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    DoorDisplayFile(path.substr(0, path.size() - 4), false);  // picks ART.ANS
    benchmark::ClobberMemory();
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double bytes = static_cast<double>(kFileSize) * static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  const double displayRate = secs > 0 ? bytes / secs : 0;
  state.counters["display_MB_s"] = displayRate / 1e6;
  state.counters["plain_read_MB_s"] = readRate / 1e6;
  // Display throughput as a fraction of plain read() throughput on the same file.
  state.counters["display_to_read_ratio"] = readRate > 0 ? displayRate / readRate : 0;
}
BENCHMARK(BM_DisplayFile)->Unit(benchmark::kMillisecond);

void BM_PlainRead(benchmark::State& state) {
  const std::string& path = ArtFile();
  for (auto _ : state) benchmark::DoNotOptimize(PlainRead(path));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFileSize));
}
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

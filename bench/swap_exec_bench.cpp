// The DOS shell's round trip with the door's full memory image (its block taking all
// conventional memory, as the door has it): SwapExec of "/C exit 0" through the platform's
// command processor with the image in EMS and in a swap file, beside the same child
// spawned without any swap and a plain `cp` of a file of the image's size, all in this
// run. Counters: the image size and the swap rate (image written and read back per second
// of swap time, the child's own time taken off).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kit/shell/environment.h"
#include "kit/shell/swap_exec.h"
#include "platform/dos/dos_environment.h"
#include "platform/dos/memory.h"
#include "platform/host/child_process.h"
#include "platform/memory/ems.h"
#include "platform/memory/xms.h"

extern char** environ;

namespace {

double gSpawnSeconds = 0;  // the child alone, measured first

void Spawn(const char* const* argv) {
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) std::abort();
  int status = 0;
  waitpid(pid, &status, 0);
}

void Setup(uint32_t emsKb, uint32_t xmsKb) {
  static bool once = false;
  if (!once) {
    setenv("TMP", "/tmp", 1);
    unsetenv("TEMP");
    platform::dos::MakeDosEnvironment();
    platform::dos::StartDosMemory();
    platform::StartChildProcesses();
    ShellUnitStart();
    once = true;
  }
  platform::InstallEms(emsKb);
  platform::InstallXms(xmsKb);
}

void BM_ChildWithoutSwap(benchmark::State& state) {
  const char* argv[] = {"/bin/sh", "-c", "exit 0", nullptr};
  const auto start = std::chrono::steady_clock::now();
  int64_t n = 0;
  for (auto _ : state) {
    Spawn(argv);
    ++n;
  }
  gSpawnSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / n;
}
BENCHMARK(BM_ChildWithoutSwap)->Unit(benchmark::kMillisecond)->UseRealTime();

void ShellRoundTrip(benchmark::State& state, uint32_t emsKb, int wantMethod) {
  Setup(emsKb, 0);
  const auto start = std::chrono::steady_clock::now();
  int64_t n = 0;
  for (auto _ : state) {
    const uint16_t r = SwapExec("", "/C exit 0", 0x207, 0xFFFF, true);
    if (r != 0 || LastSwap.method != wantMethod) state.SkipWithError("the shell did not run as asked");
    ++n;
  }
  const double each = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / n;
  const double image = LastSwap.paragraphs * 16.0;
  state.counters["image_KB"] = image / 1024;
  const double swapSeconds = each - gSpawnSeconds;
  state.counters["swap_MB_per_s"] = swapSeconds > 0 ? 2 * image / swapSeconds / 1e6 : 0;
}

void BM_ShellRoundTripEms(benchmark::State& state) { ShellRoundTrip(state, 4096, 1); }
BENCHMARK(BM_ShellRoundTripEms)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_ShellRoundTripSwapFile(benchmark::State& state) { ShellRoundTrip(state, 0, 4); }
BENCHMARK(BM_ShellRoundTripSwapFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// `cp` of a file of the image's size, on the same disk as the swap file.
void BM_CopyFileOfImageSize(benchmark::State& state) {
  const std::string src = "/tmp/zephyr-bench-image", dst = "/tmp/zephyr-bench-copy";
  const size_t bytes = LastSwap.paragraphs > 0 ? LastSwap.paragraphs * 16u : 620 * 1024;
  {
    std::vector<char> data(bytes, 'x');
    FILE* f = std::fopen(src.c_str(), "wb");
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
  }
  const char* argv[] = {"/bin/cp", src.c_str(), dst.c_str(), nullptr};
  const auto start = std::chrono::steady_clock::now();
  int64_t n = 0;
  for (auto _ : state) {
    Spawn(argv);
    ++n;
  }
  const double each = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / n;
  state.counters["image_KB"] = bytes / 1024.0;
  state.counters["MB_per_s"] = bytes / each / 1e6;
  unlink(src.c_str());
  unlink(dst.c_str());
}
BENCHMARK(BM_CopyFileOfImageSize)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

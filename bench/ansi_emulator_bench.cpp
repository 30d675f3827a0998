// Throughput of the local ANSI emulator against libvterm on the same ANSI art: the
// shared corpus (each file cut at Ctrl-Z) or, when it is absent, a generated stream.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "kit/console/ansi_emulator.h"
#include "platform/host/terminal/cp437.h"
#include "platform/machine/machine.h"

#if ZEPHYR_HAVE_VTERM
#include <vterm.h>
#endif

namespace {

namespace fs = std::filesystem;

constexpr size_t kChunk = 255;  // the writer hands the emulator strings of up to 255 characters

void NoDelay(uint16_t) {}

std::string LoadCorpus() {
  std::string all;
  std::error_code ec;
  const fs::path dir = ZEPHYR_SHARED_ART_DIR;
  if (!fs::is_directory(dir, ec)) return all;
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.is_regular_file() && e.path().extension() != ".md") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (const fs::path& p : files) {
    std::ifstream in(p, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bytes.resize(std::min(bytes.size(), bytes.find('\x1a')));
    all += bytes;
  }
  return all;
}

// A stream shaped like ANSI art: colour changes, cursor moves, block glyphs, CR LF lines.
std::string SyntheticStream() {
  std::mt19937 rng(437);
  std::string s = "\x1b[2J";
  while (s.size() < 600000) {
    switch (rng() % 8) {
      case 0: s += "\x1b[" + std::to_string(30 + rng() % 8) + ";" + std::to_string(40 + rng() % 8) + "m"; break;
      case 1: s += "\x1b[" + std::to_string(1 + rng() % 5) + "C"; break;
      case 2: s += "\x1b[1;" + std::to_string(30 + rng() % 8) + "m"; break;
      case 3: s += "\r\n"; break;
      case 4: s += "\x1b[s\x1b[" + std::to_string(1 + rng() % 25) + ";" + std::to_string(1 + rng() % 80) + "H\x1b[u"; break;
      default:
        for (int i = 0, n = 4 + static_cast<int>(rng() % 20); i < n; ++i)
          s += static_cast<char>("\xdb\xdc\xdf\xb0\xb1\xb2 abc"[rng() % 10]);
        break;
    }
  }
  return s;
}

const std::string& Input() {
  static const std::string input = [] {
    std::string c = LoadCorpus();
    return c.empty() ? SyntheticStream() : c;
  }();
  return input;
}

void RunEmulator(const std::string& in) {
  for (size_t i = 0; i < in.size(); i += kChunk) AnsiWrite(std::string_view(in).substr(i, kChunk));
}

void SetUpEmulator() {
  platform::ResetMachine();
  AnsiPowerOn();
  AnsiDelay = NoDelay;
}

void BM_AnsiEmulator(benchmark::State& state) {
  const std::string& in = Input();
  SetUpEmulator();
  for (auto _ : state) {
    RunEmulator(in);
    benchmark::DoNotOptimize(platform::machine().console.At(1, 1));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
  state.SetLabel(LoadCorpus().empty() ? "synthetic stream" : "art corpus");
}
BENCHMARK(BM_AnsiEmulator)->Unit(benchmark::kMillisecond);

#if ZEPHYR_HAVE_VTERM

// The same stream as libvterm needs it: CP437 text bytes as UTF-8; controls and
// sequences unchanged.
const std::string& VtermInput() {
  static const std::string out = [] {
    std::string o;
    for (char c : Input()) {
      const auto b = static_cast<uint8_t>(c);
      if (b < 0x80) {
        o += c;
      } else {
        platform::AppendUtf8(o, platform::Cp437ToUnicode(b));
      }
    }
    return o;
  }();
  return out;
}

struct Vterm {
  VTerm* vt;
  Vterm() : vt(vterm_new(25, 80)) {
    vterm_set_utf8(vt, 1);
    vterm_screen_reset(vterm_obtain_screen(vt), 1);
  }
  ~Vterm() { vterm_free(vt); }
  void Run(const std::string& in) {
    for (size_t i = 0; i < in.size(); i += kChunk) {
      const size_t n = std::min(kChunk, in.size() - i);
      vterm_input_write(vt, in.data() + i, n);
    }
    vterm_screen_flush_damage(vterm_obtain_screen(vt));
  }
};

// Throughput is counted in bytes of the original CP437 stream for both.
void BM_Libvterm(benchmark::State& state) {
  const std::string& in = VtermInput();
  Vterm vt;
  for (auto _ : state) vt.Run(in);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Input().size()));
}
BENCHMARK(BM_Libvterm)->Unit(benchmark::kMillisecond);

// Both in one run, interleaved, for a ratio that does not depend on the machine's load
// drifting between two separate benchmarks.
void BM_EmulatorVsLibvterm(benchmark::State& state) {
  const std::string& in = Input();
  const std::string& vin = VtermInput();
  SetUpEmulator();
  Vterm vt;
  using Clock = std::chrono::steady_clock;
  Clock::duration emu{}, ref{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    RunEmulator(in);
    const auto t1 = Clock::now();
    vt.Run(vin);
    const auto t2 = Clock::now();
    emu += t1 - t0;
    ref += t2 - t1;
  }
  const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(in.size());
  const double emuBps = bytes / std::chrono::duration<double>(emu).count();
  const double refBps = bytes / std::chrono::duration<double>(ref).count();
  state.counters["emulator_MBps"] = emuBps / 1e6;
  state.counters["vterm_MBps"] = refBps / 1e6;
  state.counters["ratio_vs_vterm"] = emuBps / refBps;
}
BENCHMARK(BM_EmulatorVsLibvterm)->Unit(benchmark::kMillisecond);

#endif

}  // namespace

BENCHMARK_MAIN();

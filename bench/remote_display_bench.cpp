// Throughput of screen file display to a remote caller inside one process: a generated
// 1 MB ANSI file through DoorDisplayFile with the UART driver (argument 0) or the FOSSIL
// driver (3) on COM1, whose host line is one end of a loopback TCP connection (telnet
// on) read as fast as it comes by a thread, against write() of the same file into the
// same kind of connection.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/generated_art.h"
#include "comm/port.h"
#include "comm/uart.h"
#include "kit/console/ansi_emulator.h"
#include "kit/core/door_start.h"
#include "kit/core/door_state.h"
#include "kit/core/records.h"
#include "kit/output/screen_file.h"
#include "platform/fossil/fossil_service.h"
#include "platform/host/serial_ports.h"
#include "platform/machine/machine.h"

namespace {

constexpr size_t kFileSize = 1 << 20;

void NoDelay(uint16_t) {}

const std::string& ArtFile() {
  return bench::GeneratedArtFile(kFileSize, 2001, 0xFF);
}

// A connected loopback TCP pair with TCP_NODELAY on both ends, and a thread on the far
// end counting every byte that arrives until the near end closes.
struct Connection {
  int nearFd = -1, farFd = -1;
  std::atomic<uint64_t> received{0};
  std::thread reader;

  Connection() {
    const int lfd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(lfd, 1);
    getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
    farFd = socket(AF_INET, SOCK_STREAM, 0);
    connect(farFd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    nearFd = accept(lfd, nullptr, nullptr);
    close(lfd);
    const int one = 1;
    setsockopt(nearFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(farFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    reader = std::thread([this] {
      std::vector<char> buf(1 << 16);
      for (ssize_t n; (n = read(farFd, buf.data(), buf.size())) > 0;)
        received += static_cast<uint64_t>(n);
    });
  }
  ~Connection() {
    if (nearFd >= 0) shutdown(nearFd, SHUT_RDWR);
    reader.join();
    if (nearFd >= 0) close(nearFd);
    close(farFd);
  }
  // Waits until `total` bytes have arrived at the far end.
  void WaitFor(uint64_t total) const {
    while (received.load() < total) std::this_thread::yield();
  }
};

// Bytes per second of write() of the whole file into a connection, measured once.
double PlainSocketRate() {
  static const double rate = [] {
    std::ifstream in(ArtFile(), std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Connection c;
    const auto t0 = std::chrono::steady_clock::now();
    constexpr int kRounds = 20;
    for (int i = 0; i < kRounds; ++i)
      for (size_t off = 0; off < data.size();) {
        const ssize_t w =
            write(c.nearFd, data.data() + off, std::min<size_t>(data.size() - off, 1 << 16));
        if (w <= 0) return 0.0;
        off += static_cast<size_t>(w);
      }
    c.WaitFor(uint64_t{kRounds} * data.size());
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return static_cast<double>(kRounds) * static_cast<double>(data.size()) / secs;
  }();
  return rate;
}

void BM_RemoteDisplay(benchmark::State& state) {
  const int driver = static_cast<int>(state.range(0));
  const std::string& path = ArtFile();
  const double plainRate = PlainSocketRate();
  Connection c;
  platform::StopSerialPorts();
  platform::ResetMachine();
  ResetDoorState();
  UartDriverReset();
  PortDriverDefaults();
  setenv("ZEPHYR_COM1", ("fd:" + std::to_string(c.nearFd) + ",telnet").c_str(), 1);
  std::string error;
  if (!platform::StartSerialPorts() || !platform::StartFossilService(&error)) {
    state.SkipWithError("the host line did not open");
    return;
  }
  DoorInfo.fill(0);
  SetDoorInfoNumber(DoorInfoField::ComPortNumber, 1);
  SetDoorInfoNumber(DoorInfoField::CommDriver, driver);
  DoorState.DoorInfoLoaded = true;
  DoorState.BbsConfigLoaded = true;
  DoorState.LocalMode = false;
  DoorState.AnsiOn = true;
  AnsiPowerOn();
  AnsiDelay = NoDelay;
  OpenDoorPort();
  if (DoorState.DoorPort == nullptr) {
    state.SkipWithError("the port did not open");
    return;
  }
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    DoorDisplayFile(path.substr(0, path.size() - 4), false);  // picks ART.ANS
    PortDrainOutput(DoorState.DoorPort, 10);
    platform::FlushSerialPorts();
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double bytes = static_cast<double>(kFileSize) * static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  const double displayRate = secs > 0 ? bytes / secs : 0;
  state.counters["display_MB_s"] = displayRate / 1e6;
  state.counters["plain_socket_MB_s"] = plainRate / 1e6;
  // Display throughput as a fraction of write() into the same kind of connection.
  state.counters["display_to_socket_ratio"] = plainRate > 0 ? displayRate / plainRate : 0;
  PortDone(DoorState.DoorPort);
  DoorState.DoorPort = nullptr;
  platform::StopSerialPorts();
  unsetenv("ZEPHYR_COM1");
}
BENCHMARK(BM_RemoteDisplay)->Arg(0)->Arg(3)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();

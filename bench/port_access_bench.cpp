// Cost of one emulated port access as the kit's drivers make it (inb/outb: the bus, the
// chip's register and the service point) against the chip model's register alone, on
// COM1 with interrupts disabled, as inside an interrupt handler.
#include <benchmark/benchmark.h>

#include "platform/chips/uart16550.h"
#include "platform/host/serial_ports.h"
#include "platform/machine/machine.h"

namespace {

constexpr uint16_t kLsrPort = 0x3FD;
constexpr uint16_t kIerPort = 0x3F9;

// A fresh machine with a 16550A on COM1 whose (absent) line is sampled only on change.
platform::Uart16550* Setup() {
  platform::StopSerialPorts();
  platform::ResetMachine();
  platform::Uart16550* chip = platform::AddSerialPort(1, nullptr);
  chip->SetLineEpoch(&platform::hostLineEpoch);
  for (int i = 0; i < 8; ++i) platform::inb(0x80);  // settle the first service rounds
  platform::machine().interruptsEnabled = false;
  return chip;
}

void BM_InbLineStatus(benchmark::State& state) {
  Setup();
  for (auto _ : state) benchmark::DoNotOptimize(platform::inb(kLsrPort));
  platform::StopSerialPorts();
}
BENCHMARK(BM_InbLineStatus);

void BM_ChipLineStatus(benchmark::State& state) {
  platform::Uart16550* chip = Setup();
  for (auto _ : state) benchmark::DoNotOptimize(chip->FastIn(kLsrPort & 7));
  platform::StopSerialPorts();
}
BENCHMARK(BM_ChipLineStatus);

void BM_OutbInterruptEnable(benchmark::State& state) {
  Setup();
  uint8_t v = 0x0D;
  for (auto _ : state) {
    platform::outb(kIerPort, v);
    v ^= 0x02;  // THRE enable on and off, so every write changes the register
  }
  platform::StopSerialPorts();
}
BENCHMARK(BM_OutbInterruptEnable);

}  // namespace

BENCHMARK_MAIN();

// The COM ports of the emulated PC: chips on the bus, their interrupt lines on the
// 8259 pair, their line sides on the host lines named by ZEPHYR_COM1..ZEPHYR_COM8.
#include "platform/serial_ports.h"

#include <array>
#include <cstdio>
#include <memory>

#include <time.h>

#include "platform/dos/program.h"
#include "platform/fossil_service.h"
#include "platform/host/line_config.h"
#include "platform/host/line_host.h"
#include "platform/machine.h"

namespace platform {

namespace {

constexpr std::array<uint16_t, kSerialPorts + 1> kStandardBase = {0,      0x3F8,  0x2F8, 0x3E8, 0x2E8,
                                                                   0x4220, 0x4228, 0x5220, 0x5228};
constexpr std::array<uint8_t, kSerialPorts + 1> kStandardIrq = {0, 4, 3, 4, 3, 3, 3, 3, 3};
// Longest the program's end waits for a host that takes nothing more.
constexpr int kExitDrainStallMs = 2000;

// What a chip sees of its host line. While the FOSSIL service has the port open, its
// input belongs to the service: the chip sees none, so no byte is split between them.
class ChipSide final : public SerialLine {
 public:
  ChipSide(int fossilPort, SerialLine* line) : fossilPort_(fossilPort), line_(line) {}
  size_t Pending() const override { return Muted() ? 0 : line_->Pending(); }
  size_t Receive(uint8_t* out, size_t max) override { return Muted() ? 0 : line_->Receive(out, max); }
  size_t Room() const override { return line_->Room(); }
  void Send(const uint8_t* data, size_t count) override { line_->Send(data, count); }
  bool Drained() const override { return line_->Drained(); }
  bool Dcd() const override { return line_->Dcd(); }
  bool Dsr() const override { return line_->Dsr(); }
  bool Cts() const override { return line_->Cts(); }
  bool Ri() const override { return line_->Ri(); }
  void SetDtr(bool on) override { line_->SetDtr(on); }
  void SetRts(bool on) override { line_->SetRts(on); }
  void GetLineSettings(uint16_t& divisor, uint8_t& lcr) const override { line_->GetLineSettings(divisor, lcr); }
  void SetLineSettings(uint16_t divisor, uint8_t lcr) override { line_->SetLineSettings(divisor, lcr); }

 private:
  bool Muted() const { return fossilService().Active(fossilPort_); }
  int fossilPort_;
  SerialLine* line_;
};

struct Port {
  uint16_t base = 0;
  uint8_t irq = 0;
  std::unique_ptr<HostLine> hostLine;  // opened here from the setting
  std::unique_ptr<ChipSide> side;
  std::unique_ptr<Uart16550> chip;
};

std::array<Port, kSerialPorts + 1> ports;

uint64_t MicrosNow() {
  const int64_t us = machine().Clock().NowLocalUs();
  return us > 0 ? static_cast<uint64_t>(us) : 0;
}
bool shutdownStepAdded = false;

UartType ChipType(LineUartType t) {
  switch (t) {
    case LineUartType::Uart8250: return UartType::k8250;
    case LineUartType::Uart16450: return UartType::k16450;
    case LineUartType::Uart16550: return UartType::k16550;
    case LineUartType::Uart16550A: return UartType::k16550A;
  }
  return UartType::k16550A;
}

void DropChip(Port& p) {
  if (!p.chip) return;
  p.chip->FlushLine();
  machine().RemoveUart(p.chip.get());
  p.chip.reset();
}

void RemovePort(int n) {
  Port& p = ports[n];
  DropChip(p);
  p.side.reset();
  if (p.hostLine) {
    FossilAttachLine(n - 1, nullptr);
    machine().RemoveBridge(p.hostLine.get());
    p.hostLine.reset();
  }
}

bool Fail(const std::string& message) {
  std::fprintf(stderr, "glyphbox: %s\n", message.c_str());
  StopSerialPorts();
  return false;
}

}  // namespace

uint16_t SerialPortBase(int number) {
  return number >= 1 && number <= kSerialPorts ? kStandardBase[number] : 0;
}

uint8_t SerialPortIrq(int number) {
  return number >= 1 && number <= kSerialPorts ? kStandardIrq[number] : 0;
}

Uart16550* AddSerialPort(int number, SerialLine* line, UartType type, uint16_t base, uint8_t irq) {
  if (number < 1 || number > kSerialPorts) return nullptr;
  Port& p = ports[number];
  DropChip(p);
  p.base = base != 0 ? base : SerialPortBase(number);
  p.irq = irq != 0 ? irq : SerialPortIrq(number);
  p.side = line != nullptr ? std::make_unique<ChipSide>(number - 1, line) : nullptr;
  p.chip = std::make_unique<Uart16550>(type);
  p.chip->Attach(p.side.get());
  // The machine maps the chip, wires its interrupt output to the 8259 pair (chips on one
  // IRQ line drive it together) and services it at every service point.
  machine().AddUart(p.chip.get(), p.base, p.irq);
  return p.chip.get();
}

Uart16550* SerialPortChip(int number) {
  return number >= 1 && number <= kSerialPorts ? ports[number].chip.get() : nullptr;
}

void StopSerialPorts() {
  for (int n = 1; n <= kSerialPorts; ++n) RemovePort(n);
}

bool SerialPortsUseStdio() {
  for (int n = 1; n <= kSerialPorts; ++n)
    if (ports[n].hostLine && ports[n].hostLine->UsesStdio()) return true;
  return false;
}

void FlushSerialPorts() {
  for (int n = 1; n <= kSerialPorts; ++n) {
    Port& p = ports[n];
    if (!p.chip || !p.hostLine) continue;
    // What the chip still holds goes to the line as the host makes room for it.
    for (int round = 0; round < 64; ++round) {
      p.chip->Service(MicrosNow());
      p.chip->FlushLine();
      ++hostLineEpoch;  // the drain below moves the line on
      if (!p.hostLine->Drain(kExitDrainStallMs)) break;
      if (p.chip->TxCount() == 0) break;
      // A paced line takes the rest once its wire is free again.
      const int64_t dueNs = p.hostLine->NsUntilDue();
      if (dueNs > 0) {
        const timespec wait{static_cast<time_t>(dueNs / 1000000000),
                            static_cast<long>(dueNs % 1000000000)};
        nanosleep(&wait, nullptr);
      }
    }
  }
}

// The program's last step for the lines: everything still held goes out, then each line
// is let go as the host had it (a tty's modes, an inherited descriptor's flags, our own
// sockets closed so the caller sees the end).
void EndSerialPorts() {
  FlushSerialPorts();
  StopSerialPorts();
}

bool StartSerialPorts() {
  // Every setting is read and checked before any line opens, so a bad ZEPHYR_COM2 is
  // reported at once instead of after a caller has connected to ZEPHYR_COM1.
  LineConfig configs[kSerialPorts + 1];
  std::string settings[kSerialPorts + 1];
  for (int n = 1; n <= kSerialPorts; ++n) {
    std::string error;
    if (!ReadLineConfig(n, configs[n], error)) return Fail(error);
    settings[n] =
        "ZEPHYR_COM" + std::to_string(n) + "=\"" + dos::GetEnv("ZEPHYR_COM" + std::to_string(n)) + "\"";
    if (configs[n].kind == LineKind::None) continue;
    const uint16_t base = configs[n].base != 0 ? configs[n].base : SerialPortBase(n);
    for (int m = 1; m < n; ++m) {
      if (configs[m].kind == LineKind::None) continue;
      const uint16_t other = configs[m].base != 0 ? configs[m].base : SerialPortBase(m);
      if (other == base)
        return Fail(settings[n] + ": COM" + std::to_string(m) + " is already at that address");
    }
  }
  for (int n = 1; n <= kSerialPorts; ++n) {
    const LineConfig& config = configs[n];
    if (config.kind == LineKind::None) continue;
    const std::string& setting = settings[n];
    std::string error;
    LineOpenOptions options;
    options.waiting = [](const std::string& text, uint16_t) { std::fprintf(stderr, "%s\n", text.c_str()); };
    std::unique_ptr<HostLine> line = OpenHostLine(config, error, options);
    if (!line) return Fail(setting + ": " + (error.empty() ? "cannot open the line" : error));
    if (!error.empty()) std::fprintf(stderr, "glyphbox: %s: %s\n", setting.c_str(), error.c_str());

    line->SetEmulatedTimeSource([] { return machine().Clock().NowLocalMs() * 1000000; });
    machine().AddBridge(line.get());
    FossilAttachLine(n - 1, line.get());
    Uart16550* chip = AddSerialPort(n, line.get(), ChipType(config.uart), config.base, config.irq);
    // A host line changes only when the machine services it or a device calls it: the
    // chip need not sample it at every port access.
    if (chip != nullptr) chip->SetLineEpoch(&hostLineEpoch);
    ports[n].hostLine = std::move(line);
  }
  if (!shutdownStepAdded) {
    dos::AddShutdownStep(EndSerialPorts);
    shutdownStepAdded = true;
  }
  return true;
}

}  // namespace platform

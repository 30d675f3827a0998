// The COM ports of the emulated PC: chips on the bus, their interrupt lines on the
// 8259 pair, their line sides on the host lines named by ZEPHYR_COM1..ZEPHYR_COM8.
#include "platform/host/serial_ports.h"

#include <array>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include <time.h>

#include "platform/dos/program.h"
#include "platform/dos/signals.h"
#include "platform/fossil/fossil_service.h"
#include "platform/host/line/line_config.h"
#include "platform/host/line/line_host.h"
#include "platform/host/line/line_pty.h"
#include "platform/host/line/line_socket.h"
#include "platform/host/settings.h"
#include "platform/host/stderr_writer.h"
#include "platform/host/terminal/terminal_bridge.h"
#include "platform/machine/door_call.h"
#include "platform/machine/exit_notes.h"
#include "platform/machine/log.h"
#include "platform/machine/machine.h"
#include "platform/machine/program_name.h"

namespace platform {

namespace {

constexpr std::array<uint16_t, kSerialPorts + 1> kStandardBase = {0,      0x3F8,  0x2F8, 0x3E8, 0x2E8,
                                                                   0x4220, 0x4228, 0x5220, 0x5228};
constexpr std::array<uint8_t, kSerialPorts + 1> kStandardIrq = {0, 4, 3, 4, 3, 3, 3, 3, 3};
// Longest the program's end waits for a host that takes nothing more.
constexpr int kExitDrainStallMs = 2000;
// A line that cannot be opened ends the program with the code of a bad setting.
constexpr int kExitBadSetting = 255;
// The local key that stops a wait for the caller, and what the screen says about it.
constexpr uint8_t kCtrlC = 3;
constexpr const char* kCtrlCHint = "Ctrl-C ends the door.";

// What a chip sees of its host line. While the FOSSIL service has the port open, its
// input belongs to the service: the chip sees none, so no byte is split between them.
class ChipSide final : public SerialLine {
 public:
  ChipSide(int fossilPort, SerialLine* line) : fossilPort_(fossilPort), line_(line) {}
  size_t Pending() const override { return Muted() ? 0 : line_->Pending(); }
  size_t Receive(uint8_t* out, size_t max) override { return Muted() ? 0 : line_->Receive(out, max); }
  void DiscardReceived() override {
    if (!Muted()) line_->DiscardReceived();
  }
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

// Mapped over a chip whose line waits for its caller until the door first touches the
// chip's registers (the UART driver's probe and open): then the wait runs, the line is
// attached and the access goes on to the chip.
class OpenTrap final : public IoDevice {
 public:
  explicit OpenTrap(int number) : number_(number) {}
  uint8_t In(uint16_t offset) override;
  void Out(uint16_t offset, uint8_t value) override;

 private:
  int number_;
};

struct Port {
  uint16_t base = 0;
  uint8_t irq = 0;
  LineConfig config;
  std::unique_ptr<HostLine> hostLine;  // opened here from the setting
  std::unique_ptr<ChipSide> side;
  std::unique_ptr<Uart16550> chip;
  std::unique_ptr<OpenTrap> trap;  // mapped while the line waits for the door's open
  bool waiting = false;            // the line's caller is awaited at the door's open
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

std::string ComName(int n) {
  return "COM" + std::to_string(n);
}
std::string SettingText(int n) {
  return "ZEPHYR_COM" + std::to_string(n) + "=\"" + dos::GetEnv("ZEPHYR_COM" + std::to_string(n)) +
         "\"";
}

void Disarm(Port& p) {
  p.waiting = false;
  if (p.trap) machine().io.Unmap(p.trap.get());
}

void DropChip(Port& p) {
  Disarm(p);
  p.trap.reset();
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
  p.config = LineConfig{};
}

// A refusal of the lines' settings: on standard error and in the log.
void Refuse(const std::string& message) {
  WriteStderr(platform::ProgramName() + ": " + message + "\n");
  Log(message);
}

bool Fail(const std::string& message) {
  Refuse(message);
  StopSerialPorts();
  return false;
}

// Puts an opened host line behind COM<n>: the machine polls it, the FOSSIL service and
// the chip use it.
void AttachLine(int n, std::unique_ptr<HostLine> line) {
  Port& p = ports[n];
  line->SetEmulatedTimeSource([] { return machine().Clock().NowLocalMs() * 1000000; });
  machine().AddBridge(line.get());
  FossilAttachLine(n - 1, line.get());
  p.side = std::make_unique<ChipSide>(n - 1, line.get());
  if (p.chip) p.chip->Attach(p.side.get());
  p.hostLine = std::move(line);
  ++hostLineEpoch;
}

// The door opened COM<n> and its line cannot be: the message goes to the local screen
// (and to standard error once the terminal is given back) and the program ends (255).
[[noreturn]] void FailOpen(int n, const std::string& why) {
  const std::string message = platform::ProgramName() + ": " + SettingText(n) + ": " + why;
  Log(ComName(n) + ": " + why);
  dos::StdoutWriter("\r\n" + message + "\r\n");
  if (!ConsoleHeadless()) AddExitNote(message);
  dos::Halt(kExitBadSetting);
}

// Removes a bridge from the machine when the wait ends (or the program ends inside it).
struct BridgeScope {
  explicit BridgeScope(HostBridge& b) : bridge(b) { machine().AddBridge(&bridge); }
  ~BridgeScope() { machine().RemoveBridge(&bridge); }
  HostBridge& bridge;
};

// Says on the local screen (and in the log) what COM<n> waits for, then runs idle points
// until `arrived`; Ctrl-C on the local keyboard, like SIGTERM and SIGINT, ends the
// program through the exit path.
void WaitForCaller(int n, const std::string& text, HostBridge& bridge,
                   const std::function<bool()>& arrived) {
  Log(ComName(n) + ": " + text);
  dos::StdoutWriter(text + "\r\n" + kCtrlCHint + "\r\n");
  const DoorActivityScope activity(DoorActivity::WaitingForCaller);
  BridgeScope scope(bridge);
  while (true) {
    bridge.Service();
    if (arrived()) return;
    machine().Idle();
    Keyboard& keys = machine().keyboard;
    while (keys.KeyPressed()) {
      if (keys.Read().ch != kCtrlC) continue;  // nothing else is read before the caller is there
      Log(ComName(n) + ": Ctrl-C while waiting for the caller: the door ends");
      if (dos::OnTerminateSignal != nullptr) dos::OnTerminateSignal();
      dos::Halt(1);
    }
  }
}

// A descriptor polled while a pty waits for its terminal program.
class WatchBridge final : public HostBridge {
 public:
  explicit WatchBridge(int fd) : fd_(fd) {}
  int PollFd() const override { return fd_; }
  short PollEvents() const override { return POLLIN; }
  void Service() override {}
  void Flush() override {}

 private:
  int fd_;
};

void AwaitListenCaller(int n) {
  Port& p = ports[n];
  std::string error;
  std::unique_ptr<CallerListener> listener = CallerListener::Open(p.config, error);
  if (!listener) FailOpen(n, error);
  WaitForCaller(n, "Waiting for a caller on " + listener->Where() + "...", *listener,
                [&] { return listener->Arrived() || listener->Failed(); });
  if (listener->Failed()) FailOpen(n, listener->Error());
  std::unique_ptr<HostLine> line = listener->TakeLine();
  Log(ComName(n) + ": " + line->Describe() + " connected");
  AttachLine(n, std::move(line));
}

void AwaitPtyCaller(int n) {
  HostLine& line = *ports[n].hostLine;
  if (PtySlaveOpened(line)) return;
  WatchBridge watch(PtyOpenWatchFd(line));
  WaitForCaller(
      n, "Waiting for a caller on " + PtySlaveName(line) + " (open it with a terminal program)...",
      watch, [&] { return PtySlaveOpened(line); });
  Log(ComName(n) + ": a terminal program opened " + PtySlaveName(line));
}

// The door opens COM<n> (the first access to its chip, or the FOSSIL's initialise): a
// line that waits for its caller waits now.
void OpenWaitingLine(int n) {
  if (n < 1 || n > kSerialPorts) return;
  Port& p = ports[n];
  if (!p.waiting) return;
  Disarm(p);
  if (p.config.kind == LineKind::Listen)
    AwaitListenCaller(n);
  else if (p.config.kind == LineKind::Pty && p.hostLine)
    AwaitPtyCaller(n);
}

void FossilOpening(int fossilPort) {
  OpenWaitingLine(fossilPort + 1);
}

uint8_t OpenTrap::In(uint16_t offset) {
  const int n = number_;
  OpenWaitingLine(n);
  return ports[n].chip ? ports[n].chip->In(offset) : uint8_t{0xFF};
}

void OpenTrap::Out(uint16_t offset, uint8_t value) {
  const int n = number_;
  OpenWaitingLine(n);
  if (ports[n].chip) ports[n].chip->Out(offset, value);
}

// Arms COM<n>'s wait: the trap over the chip and the FOSSIL's initialise open the line.
void Arm(int n) {
  Port& p = ports[n];
  p.trap = std::make_unique<OpenTrap>(n);
  machine().io.Map(p.base, 8, p.trap.get());
  p.waiting = true;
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
  std::array<LineConfig, kSerialPorts + 1> lines{};
  std::vector<std::string> errors;
  if (!ReadSerialLineSettings(EnvironmentLookup, lines, errors)) {
    for (const std::string& e : errors) Refuse(e);
    StopSerialPorts();
    return false;
  }
  return StartSerialPortsWith(lines);
}

bool StartSerialPortsWith(const std::array<LineConfig, kSerialPorts + 1>& lines) {
  fossilService().initialiseHook = FossilOpening;
  for (int n = 1; n <= kSerialPorts; ++n) {
    const LineConfig& config = lines[n];
    if (config.kind == LineKind::None) continue;
    const std::string setting = SettingText(n);
    Uart16550* chip = AddSerialPort(n, nullptr, ChipType(config.uart), config.base, config.irq);
    // A host line changes only when the machine services it or a device calls it: the
    // chip need not sample it at every port access.
    if (chip != nullptr) chip->SetLineEpoch(&hostLineEpoch);
    ports[n].config = config;
    if (config.kind == LineKind::Listen) {
      // Nothing listens yet: a run that never opens the port (help, a switch error, a
      // local call) goes on at once and leaves the port free.
      Log(ComName(n) + ": " + FormatLineConfig(config) +
          ", waits for its caller when the door opens the port");
      Arm(n);
      continue;
    }
    std::string error;
    std::unique_ptr<HostLine> line = OpenHostLine(config, error);
    if (!line) return Fail(setting + ": " + (error.empty() ? "cannot open the line" : error));
    if (!error.empty()) {
      WriteStderr(platform::ProgramName() + ": " + setting + ": " + error + "\n");
      Log(ComName(n) + ": " + error);
    }
    Log(ComName(n) + ": " + FormatLineConfig(config) + " is " + line->Describe());
    const bool pty = config.kind == LineKind::Pty;
    AttachLine(n, std::move(line));
    if (pty) Arm(n);
  }
  if (!shutdownStepAdded) {
    dos::AddShutdownStep(EndSerialPorts);
    shutdownStepAdded = true;
  }
  return true;
}

std::string SerialPortSetting(int number) {
  if (number < 1 || number > kSerialPorts || !ports[number].chip) return "none";
  return FormatLineConfig(ports[number].config);
}

std::string SerialPortPeer(int number) {
  if (number < 1 || number > kSerialPorts || !ports[number].hostLine) return "";
  return ports[number].hostLine->Describe();
}

std::string SerialPortOpenHint(int number, bool fossil, uint16_t base) {
  if (number < 1 || number > kSerialPorts)
    return "the door-info record's ComPortNumber is " + std::to_string(number) +
           ": it must name the node's COM port, 1..8, the one ZEPHYR_COMn sets";
  const std::string com = ComName(number), var = "ZEPHYR_COM" + std::to_string(number);
  if (fossil && !FossilServiceStarted())
    return "the door-info record asks for the FOSSIL driver (CommDriver 3) and ZEPHYR_FOSSIL is "
           "off: "
           "set ZEPHYR_FOSSIL=on, or CommDriver 0 for the UART driver";
  if (!ports[number].chip)
    return com + " has no host line: set " + var + " (for example " + var + "=listen:2323,telnet)";
  if (!fossil && base != 0 && base != ports[number].base) {
    char hex[2][8];
    std::snprintf(hex[0], sizeof hex[0], "0x%X", base);
    std::snprintf(hex[1], sizeof hex[1], "0x%X", ports[number].base);
    return "no UART at " + std::string(hex[0]) + ": the configuration record's PortBase moved " +
           com + " away from its chip at " + hex[1] + ": set PortBase 0, or base=" + hex[0] +
           " in " + var;
  }
  return "";
}

}  // namespace platform

// The emulated PC as one global: BIOS data reads derived from the clock, and the
// service, idle and short-wait points where host bridges are polled.
#include "platform/machine/machine.h"

#include <time.h>

#include <algorithm>
#include <cstddef>

#include "platform/bios/video_bios.h"
#include "platform/machine/interrupts.h"
#include "platform/machine/signal_point.h"

namespace platform {

namespace {

// BIOS data area offsets (segment 0040h).
constexpr uint16_t kBiosShiftFlags = 0x17;
constexpr uint16_t kBiosKbdHead = 0x1A;
constexpr uint16_t kBiosKbdTail = 0x1C;
constexpr uint16_t kBiosKbdBuffer = 0x1E;  // first word of the keyboard buffer
constexpr uint16_t kBiosTicks = 0x6C;

// Real time between two non-blocking polls made from service points.
constexpr int64_t kServicePollIntervalNs = 1000000;
// Service points between two reads of the coarse clock (a port access costs a few ns,
// so this is far below the poll interval).
constexpr int kPointsPerClockRead = 64;
// Most interrupts delivered at one service point (a handler that never clears its
// cause must not hang the machine; the rest stay pending for the next point).
constexpr int kMaxDeliveriesPerPoint = 256;
// Length of one short wait (2000 of them, the ESC wait, last 10 ms).
constexpr int64_t kShortWaitNs = 5000;
// A run of short waits blocks once it is this far ahead of the clock.
constexpr int64_t kShortWaitBlockNs = 1000000;
// Idle points in a row where nothing happened (about a second) before a wait spans two ticks.
constexpr int kQuietIdlesBeforeLongWait = 18;
// A short wait this long after the previous one ended starts a new run of waits.
constexpr int64_t kShortWaitRunGapNs = 1000000;
// A delay loop looks at the clock once per this much of its own time, or a fortieth of
// the time it has run so far up to the longest, and waits until the clock is there: a
// delay ends at most 1 ms or 2.5% early, with about 200 wake-ups per second.
constexpr int64_t kDelayPaceUs = 1000;
constexpr int64_t kMaxDelayPaceUs = 5000;
// A loop further ahead than this has a clock that went back, or cannot be waited for
// (a test's stopped clock): it starts again from the clock.
constexpr int64_t kMaxLoopLeadUs = 2'000'000;

// A cheap monotonic clock (no system call, a few ms resolution) for rate limiting.
int64_t CoarseNowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Clears a flag when leaving its scope, also when an exception unwinds it.
struct FlagScope {
  explicit FlagScope(bool& f) : flag(f) { flag = true; }
  ~FlagScope() { flag = false; }
  bool& flag;
};

// INT 10h: the video BIOS on this machine's console.
void VideoService(Regs& regs) { VideoBiosService(machine().console, regs); }

}  // namespace

Machine::Machine() : clock_(std::make_unique<HostClock>()) {
  pic.Attach(io);
  // The ROM BIOS's video services are there from power-on.
  vectors[kVideoVector] = RegisterSoftInt(VideoService);
}

Machine::~Machine() {
  // UARTs outlive a machine replaced in tests: they must not signal into it afterwards.
  for (const UartSlot& s : uarts_) {
    s.uart->irqCallback = nullptr;
    s.uart->irqContext = nullptr;
    s.uart->serviceDue = nullptr;
  }
}

void Machine::AddUart(Uart16550* uart, uint16_t base, int irq) {
  if (uart == nullptr) return;
  RemoveUart(uart);
  io.Map(base, 8, uart);
  uarts_.push_back({uart, irq, uart->IrqLevel()});
  uart->irqContext = this;
  uart->serviceDue = &devicesDue_;
  devicesDue_ = true;
  uart->irqCallback = [](void* context, Uart16550* chip, bool level) {
    Machine* m = static_cast<Machine*>(context);
    if (m->uarts_.size() == 1 && m->uarts_[0].uart == chip) {
      // The only chip: its output is the line.
      m->uarts_[0].level = level;
      m->pic.SetIrqLevel(m->uarts_[0].irq, level);
      return;
    }
    for (UartSlot& s : m->uarts_)
      if (s.uart == chip) {
        s.level = level;
        // A chip raising its output raises the line; a falling one may leave it held.
        if (level)
          m->pic.SetIrqLevel(s.irq, true);
        else
          m->DriveIrq(s.irq);
        return;
      }
  };
  DriveIrq(irq);
}

void Machine::RemoveUart(Uart16550* uart) {
  for (size_t i = 0; i < uarts_.size(); ++i) {
    if (uarts_[i].uart != uart) continue;
    const int irq = uarts_[i].irq;
    io.Unmap(uart);
    uart->FlushLine();
    uart->irqCallback = nullptr;
    uart->irqContext = nullptr;
    uart->serviceDue = nullptr;
    uarts_.erase(uarts_.begin() + static_cast<std::ptrdiff_t>(i));
    DriveIrq(irq);
    return;
  }
}

void Machine::DriveIrq(int irq) {
  // Chips sharing a line (COM1 and COM3 on IRQ 4) hold it high while any of them drives it.
  bool level = false;
  for (const UartSlot& s : uarts_) level = level || (s.irq == irq && s.level);
  pic.SetIrqLevel(irq, level);
}

void Machine::ServiceDevices() {
  if (uarts_.empty()) return;
  if (uarts_.size() == 1) {
    // The usual machine with one port: the same steps without the loops.
    Uart16550* uart = uarts_[0].uart;
    if (uart->NeedsTime()) {
      const int64_t now = clock_->NowLocalUs();
      const uint64_t us = now > 0 ? static_cast<uint64_t>(now) : 0;
      if (us > deviceNowUs_) deviceNowUs_ = us;
    }
    devicesDue_ = false;
    devicesEpoch_ = hostLineEpoch;
    uart->Service(deviceNowUs_);
    // The line's callback may have removed the chip.
    devicesBusy_ = !uarts_.empty() && uarts_[0].uart->WantsService();
    return;
  }
  bool needTime = false;
  for (const UartSlot& s : uarts_) needTime = needTime || s.uart->NeedsTime();
  if (needTime) {
    const int64_t now = clock_->NowLocalUs();
    const uint64_t us = now > 0 ? static_cast<uint64_t>(now) : 0;
    if (us > deviceNowUs_) deviceNowUs_ = us;
  }
  devicesDue_ = false;
  devicesEpoch_ = hostLineEpoch;
  // By index, so a chip removed by a line's callback is not touched past the end.
  for (size_t i = 0; i < uarts_.size(); ++i) uarts_[i].uart->Service(deviceNowUs_);
  bool busy = false;
  for (const UartSlot& s : uarts_) busy = busy || s.uart->WantsService();
  devicesBusy_ = busy;
}

int64_t Machine::UsUntilDeviceDeadline() {
  uint64_t deadline = UINT64_MAX;
  for (const UartSlot& s : uarts_) deadline = std::min(deadline, s.uart->NextDeadline());
  if (deadline == UINT64_MAX) return -1;
  const int64_t us = clock_->NowLocalUs();
  const uint64_t now = us > 0 ? static_cast<uint64_t>(us) : 0;
  if (deadline <= now) return 0;
  return std::max<int64_t>(kMinDeviceWaitUs, clock_->RealUsFor(static_cast<int64_t>(deadline - now)));
}

void Machine::SyncDeviceLines() {
  FlushDeviceLines();
  ++hostLineEpoch;
}

void Machine::DeliverInterrupts() {
  for (int n = 0; n < kMaxDeliveriesPerPoint && interruptsEnabled && pic.Pending(); ++n)
    DispatchHardwareInterrupt(pic.Acknowledge());
}

int32_t Machine::BiosTicks() {
  ServicePoint();
  return TicksFromLocalMs(clock_->NowLocalMs());
}

DosDateTime Machine::Now() { return DateTimeFromLocalMs(clock_->NowLocalMs()); }

uint8_t Machine::ReadBiosByte(uint16_t offset) {
  const bool inLoop = points_ == loopPoint_;
  ServicePoint();
  if (offset >= kBiosTicks && offset < kBiosTicks + 4) {
    const uint8_t value = TickLoopRead(offset, inLoop);
    loopPoint_ = points_;  // a handler run at this read's service point is part of it
    return value;
  }
  switch (offset) {
    case kBiosShiftFlags:
      return keyboard.ShiftFlags();
    case kBiosKbdHead:
      return static_cast<uint8_t>(kBiosKbdBuffer + 2 * keyboard.Head());
    case kBiosKbdTail:
      return static_cast<uint8_t>(kBiosKbdBuffer + 2 * keyboard.Tail());
    default:
      return 0;  // includes the high bytes of the head and tail words
  }
}

uint8_t Machine::TickLoopRead(uint16_t offset, bool inLoop) {
  const int byte = offset - kBiosTicks;
  const bool delay = byte == 3;  // the count stays below 2^24: this byte is a delay's
  // The loop's time runs on from its first read, not from the host clock: a host that is
  // slow or busy only makes the loop catch up (a delay) or wait less. A loop on the other
  // kind of byte is another loop.
  if (!inLoop || delay != loopIsDelay_) {
    loopUs_ = clock_->NowLocalUs();
    loopStartUs_ = loopUs_;
    loopCheckUs_ = loopUs_ + kDelayPaceUs;
    loopIsDelay_ = delay;
  }
  loopUs_ += kTickLoopReadUs;
  if (delay && loopUs_ >= loopCheckUs_) PaceDelayLoop();
  // To the microsecond, so every tick the loop sees is as long as the BIOS's.
  constexpr int64_t kUsPerDay = 86'400'000'000;
  const int64_t usOfDay = ((loopUs_ % kUsPerDay) + kUsPerDay) % kUsPerDay;
  const auto ticks = static_cast<uint32_t>(usOfDay * kTicksPerDay / kUsPerDay);
  return static_cast<uint8_t>(ticks >> (8 * byte));
}

void Machine::PaceDelayLoop() {
  loopCheckUs_ = loopUs_ + std::clamp((loopUs_ - loopStartUs_) / 40, kDelayPaceUs, kMaxDelayPaceUs);
  const int64_t now = clock_->NowLocalUs();
  const int64_t ahead = loopUs_ - now;
  if (ahead <= 0) return;  // behind (the process was descheduled): catch up
  if (ahead > kMaxLoopLeadUs) {
    loopUs_ = loopStartUs_ = now;
    loopCheckUs_ = now + kDelayPaceUs;
    return;
  }
  // The door waits: what it wrote before the delay leaves as after any busy wait.
  if (OutputHeld()) SendHeldOutputWhenDue();
  if (delayWaitHook) {
    delayWaitHook(ahead);
    return;
  }
  // Host input that comes meanwhile is taken, once: a bridge that stays ready (output it
  // moves only at idle points) must not turn the wait into a spin, so the rest of the
  // wait is a plain sleep until the clock is there (all of it inside a bridge's poll).
  if (!polling_ && PollBridgesUs(clock_->RealUsFor(ahead)) <= 0) return;
  const int64_t left = clock_->RealUsFor(loopUs_ - clock_->NowLocalUs());
  if (left <= 0) return;
  const timespec rest{static_cast<time_t>(left / 1000000), static_cast<long>(left % 1000000) * 1000};
  nanosleep(&rest, nullptr);  // a signal ends it early: it is delivered at the next point
}

void Machine::AddBridge(HostBridge* bridge) {
  if (bridge == nullptr) return;
  if (std::find(bridges_.begin(), bridges_.end(), bridge) == bridges_.end()) bridges_.push_back(bridge);
}

void Machine::RemoveBridge(HostBridge* bridge) {
  bridges_.erase(std::remove(bridges_.begin(), bridges_.end(), bridge), bridges_.end());
  // A poll round in progress must not call a bridge that has gone.
  std::replace(polled_.begin(), polled_.end(), bridge, static_cast<HostBridge*>(nullptr));
}

void Machine::ServicePointRound() {
  if (pointsToClockRead_ <= 0) {
    pointsToClockRead_ = kPointsPerClockRead;
    if (!bridges_.empty()) {
      if (OutputHeld()) {
        SendHeldOutputWhenDue();
      } else {
        heldSinceNs_ = -1;
      }
      const int64_t now = CoarseNowNs();
      if (now - lastPollCoarseNs_ >= kServicePollIntervalNs) {
        lastPollCoarseNs_ = now;
        PollBridges(0);
      }
    }
  }
  if (devicesDue_ || devicesBusy_ || devicesEpoch_ != hostLineEpoch) ServiceDevices();
  DeliverInterrupts();
}

void Machine::SendHeldOutputWhenDue() {
  // The limit is timed on the cheap coarse clock (steps of a few ms); the fine clock is read
  // only once the door has stopped moving bytes, so a door that writes pays nothing more.
  const int64_t coarse = monotonicHook ? monotonicHook() : CoarseNowNs();
  if (heldSinceNs_ < 0) heldSinceNs_ = coarse;
  const uint64_t activity = DoorActivity();
  bool quiet = false;
  if (activity != activity_) {
    activity_ = activity;  // still writing: a fuller batch is worth the wait
    quietSinceNs_ = -1;
  } else {
    const int64_t now = monotonicHook ? monotonicHook() : HostMonotonicNs();
    if (quietSinceNs_ < 0) quietSinceNs_ = now;
    quiet = now - quietSinceNs_ >= kHeldOutputNs;
  }
  if ((!quiet && coarse - heldSinceNs_ < kHeldOutputMaxNs) || polling_) return;
  FlagScope scope(polling_);
  ClearHeldOutput();  // set again by what is still held after this round
  SyncDeviceLines();
  for (size_t i = 0; i < bridges_.size(); ++i) bridges_[i]->SendHeld();
}

bool Machine::RunnableWork() {
  const uint64_t progress = DoorActivity();
  bool busy = interruptsEnabled && pic.Pending();
  for (const UartSlot& s : uarts_) busy = busy || s.uart->TransmitWork();
  for (const HostBridge* b : bridges_) busy = busy || b->Busy();
  // A door that moved bytes since the last idle point is giving up its slice between
  // them (a key wait idles once after every key): it goes on at once.
  if (progress != idleProgress_) busy = true;
  idleProgress_ = progress;
  return busy;
}

void Machine::Idle() {
  ++points_;
  DeliverPendingSignals();
  if (idleHook) {
    idleHook();
    ServiceDevices();
    DeliverInterrupts();
    return;
  }
  // A service round first, so what it sends goes out with the flush.
  ServiceDevices();
  DeliverInterrupts();
  SyncDeviceLines();
  // Everything goes out here: output a bridge holds after the flush sets the flag again.
  ClearHeldOutput();
  // By index: a Flush that removes a bridge only shortens the list.
  for (size_t i = 0; i < bridges_.size(); ++i) bridges_[i]->Flush();
  int64_t realUs = 0;
  const bool runnable = RunnableWork();
  if (!runnable) {
    // Nothing a waiting door looks at changes before the next tick, unless a host
    // descriptor or a UART's character time-out (often well under a millisecond) wakes
    // us first. After a second of idle points where nothing happened the wait spans two
    // ticks, as a multitasker's time slice would: a door waiting that long looks at the
    // time no finer than that, and half the wake-ups cost half the CPU.
    const int64_t now = clock_->NowLocalMs();
    int64_t ms = MsUntilNextTick(now);
    if (quietIdles_ >= kQuietIdlesBeforeLongWait) ms += MsUntilNextTick(now + ms);
    realUs = int64_t{std::max(1, clock_->RealMsFor(ms))} * 1000;
    const int64_t deviceUs = UsUntilDeviceDeadline();
    if (deviceUs >= 0) realUs = std::min(realUs, deviceUs);
    for (const HostBridge* b : bridges_) {
      const int64_t ns = b->NsUntilDue();
      if (ns >= 0) realUs = std::min(realUs, (ns + 999) / 1000);
    }
  }
  const int ready = PollBridgesUs(realUs);
  quietIdles_ = runnable || ready != 0 ? 0 : quietIdles_ + 1;
  lastPollCoarseNs_ = CoarseNowNs();
  DeliverPendingSignals();
  ServiceDevices();
  DeliverInterrupts();
}

void Machine::ShortWait() {
  ++points_;
  // A run of short waits is a busy wait too: held output still leaves in time.
  if (OutputHeld()) SendHeldOutputWhenDue();
  if (shortWaitHook) {
    shortWaitHook();
    return;
  }
  // A run of short waits keeps a schedule of kShortWaitNs apiece, so the run lasts that
  // long per wait however late the kernel wakes us. The host is looked at when a run
  // starts (or has fallen far behind), and then waited on (host input ends the wait at
  // once) only when the schedule is a whole block ahead of the clock: the 2000 polls of
  // the ESC wait cost a dozen system calls, not 2000.
  const int64_t now = HostMonotonicNs();
  int64_t waitNs = shortWaitDeadlineNs_ + kShortWaitNs - now;
  if (waitNs < -kShortWaitRunGapNs) {
    shortWaitDeadlineNs_ = now;
    waitNs = 0;
  } else {
    shortWaitDeadlineNs_ += kShortWaitNs;
    if (waitNs < kShortWaitBlockNs) return;
  }
  if (polling_) return;
  FlagScope scope(polling_);
  const size_t n = BuildPollSet();
  const timespec timeout{0, static_cast<long>(waitNs)};
  const int ready = ppoll(n == 0 ? nullptr : pollSet_.data(), n, &timeout, nullptr);
  if (ready < 0) return;  // EINTR: the signal is delivered at the next service point
  ServiceReady(n);
}

bool Machine::WaitAway(int extraFd, int timeoutMs) {
  if (polling_) return false;
  FlagScope scope(polling_);
  for (size_t i = 0; i < bridges_.size(); ++i) bridges_[i]->Flush();
  const size_t n = BuildPollSet();
  pollSet_.push_back({extraFd, POLLIN, 0});
  const int ready = poll(pollSet_.data(), n + 1, timeoutMs);
  const bool extraReady = ready > 0 && pollSet_[n].revents != 0;
  pollSet_.pop_back();
  if (ready > 0) ServiceReady(n);
  ServiceDevices();
  return extraReady;
}

size_t Machine::BuildPollSet() {
  SyncDeviceLines();  // the bridges' buffers hold every byte the chips have sent
  polled_ = bridges_;
  pollSet_.resize(polled_.size());
  for (size_t i = 0; i < polled_.size(); ++i) {
    pollSet_[i].fd = polled_[i]->PollFd();
    pollSet_[i].events = pollSet_[i].fd < 0 ? 0 : polled_[i]->PollEvents();
    pollSet_[i].revents = 0;
  }
  return polled_.size();
}

void Machine::ServiceReady(size_t count) {
  // Bridges without a descriptor are serviced on every round; the others when ready.
  for (size_t i = 0; i < count && i < polled_.size(); ++i) {
    HostBridge* b = polled_[i];
    if (b != nullptr && (pollSet_[i].fd < 0 || pollSet_[i].revents != 0)) b->Service();
  }
  ++hostLineEpoch;
}

void Machine::PollBridges(int timeoutMs) {
  if (polling_) return;  // a bridge's Service() reached a service point: no nested poll
  FlagScope scope(polling_);
  const size_t n = BuildPollSet();
  const int ready = poll(n == 0 ? nullptr : pollSet_.data(), n, timeoutMs);
  if (ready < 0) return;  // EINTR: the signal is delivered at the next service point
  ServiceReady(n);
}

int Machine::PollBridgesUs(int64_t timeoutUs) {
  if (polling_) return 0;
  FlagScope scope(polling_);
  const size_t n = BuildPollSet();
  const timespec timeout{static_cast<time_t>(timeoutUs / 1000000),
                         static_cast<long>(timeoutUs % 1000000) * 1000};
  const int ready = ppoll(n == 0 ? nullptr : pollSet_.data(), n, &timeout, nullptr);
  if (ready < 0) return -1;  // EINTR: the signal is delivered at the next service point
  ServiceReady(n);
  return ready;
}

Machine* gMachine = nullptr;

Machine& MakeMachine() {
  if (gMachine == nullptr) gMachine = new Machine();
  return *gMachine;
}

void ResetMachine() {
  Machine* old = gMachine;
  gMachine = new Machine();
  delete old;
}

void DeliverToKeyboard(std::deque<KeyStroke>& keys) {
  Machine& m = machine();
  if (!m.interruptsEnabled) return;
  while (!keys.empty()) {
    if (!m.keyboard.Push(keys.front())) m.console.Bell();  // the BIOS beeps and drops it
    keys.pop_front();
  }
}

}  // namespace platform

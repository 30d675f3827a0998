// The emulated PC as one global: its devices, the BIOS services the kit reads
// (tick count, keyboard, shift flags), the CPU interrupt flag, and the service and
// idle points where host bridges are polled.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include <poll.h>

#include "platform/bios/clock.h"
#include "platform/bios/console.h"
#include "platform/bios/keyboard.h"
#include "platform/chips/io_bus.h"
#include "platform/chips/pic8259.h"
#include "platform/chips/uart16550.h"
#include "platform/machine/signal_point.h"

namespace platform {

// A host-side connection to a device (terminal, socket, tty). The machine polls the
// bridges' descriptors at idle points and services them at service points.
class HostBridge {
 public:
  virtual ~HostBridge() = default;
  // Descriptor to wait on (-1: none) and the poll events wanted now.
  virtual int PollFd() const = 0;
  virtual short PollEvents() const = 0;
  // Called at service points and when the descriptor is ready: read input, move output.
  virtual void Service() = 0;
  // Called at idle points and at exit: push out everything buffered for the host.
  virtual void Flush() = 0;
  // Has work it can do right now (bytes waiting to be taken or moved): an idle point
  // must not block while any bridge is busy.
  virtual bool Busy() const { return false; }
  // Nanoseconds until the bridge has work without any descriptor event (a paced line's
  // wire is free for the next characters), or -1 when it waits for none: an idle point
  // blocks no longer than that.
  virtual int64_t NsUntilDue() const { return -1; }
  // Called at service points once output held back for a fuller batch is due (see
  // hostOutputHeld): what is queued for the host goes now, without blocking (nothing else).
  virtual void SendHeld() {}
};

// Changes whenever host lines may have changed by themselves (bridges serviced or
// flushed, the FOSSIL service using them): chips caching a line sample it again then.
inline uint64_t hostLineEpoch = 0;

// Set by a bridge that keeps output queued for a fuller batch (a line below half a
// buffer), so that service points see it leave in time, as a UART sends at line speed
// while the program busy-waits: kHeldOutputNs after the door last wrote (a delay loop, a
// computation), or about kHeldOutputMaxNs (the coarse clock's steps) after it was first
// held while the door keeps on writing (a stream still goes in batches). Cleared once the
// machine has sent it.
inline bool hostOutputHeld = false;
constexpr int64_t kHeldOutputNs = 1'000'000;
constexpr int64_t kHeldOutputMaxNs = 8'000'000;

// Emulated time one read of the BIOS tick count costs a loop that reads it back to back
// (the kit's calibrated delay loop): such a loop counts the same iterations per tick
// whatever the host's speed or load. One millisecond is 20 reads.
constexpr int64_t kTickLoopReadUs = 50;

class Machine {
 public:
  Machine();
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;
  Console console;
  Keyboard keyboard;

  // Clock in use; defaults to a HostClock at speed 1.
  ClockSource& Clock() { return *clock_; }
  void SetClock(std::unique_ptr<ClockSource> clock) { clock_ = std::move(clock); }

  // BIOS tick count at 0040:006C, read as one consistent value.
  int32_t BiosTicks();
  // DOS get date / get time.
  DosDateTime Now();
  // One byte of the BIOS data area at 0040:offset (the tick count at 0x6C..0x6F,
  // keyboard head/tail at 0x1A/0x1C, shift flags at 0x17); other bytes read as 0.
  // Reads of the tick count made back to back (nothing else reaches a service point
  // between them) are a loop on the emulated CPU: each costs kTickLoopReadUs of its own
  // time, which starts at the clock's time with the loop's first read. The low three
  // bytes show that time at once (a loop that counts iterations per tick measures the
  // CPU, not the host); the top byte never changes, so a loop on it is a delay, and the
  // host waits, without spinning, until the clock has caught up with the loop.
  uint8_t ReadBiosByte(uint16_t offset);

  // CPU interrupt flag.
  bool interruptsEnabled = true;

  // The I/O port space and the interrupt controllers on it (mapped at construction).
  IoBus io;
  Pic8259Pair pic;
  // Interrupt vector table: far pointers, 0 is the BIOS's IRET stub.
  std::array<uint32_t, 256> vectors{};
  // Memory words kept at far addresses (a resident service's signature at entry + 6).
  std::unordered_map<uint32_t, uint16_t> farWords;

  // Puts a UART on the bus at `base` (8 ports) with its interrupt output on IRQ `irq`
  // (chips sharing an IRQ drive it together); it is serviced at every service point.
  // The machine does not own it and sets its irqSink.
  void AddUart(Uart16550* uart, uint16_t base, int irq);
  // Takes it off the bus and lowers its IRQ line.
  void RemoveUart(Uart16550* uart);
  // Delivers pending device interrupts while the interrupt flag is set.
  void DeliverInterrupts();
  // Hands what the chips have gathered for their lines over and marks the lines
  // changed: called before anything else uses or polls the host lines.
  void SyncDeviceLines();
  // Hands what the chips have gathered for their lines over, without marking them changed.
  void FlushDeviceLines() {
    // By index: a line that removes a chip while taking its bytes only shortens the list.
    for (size_t i = 0; i < uarts_.size(); ++i) uarts_[i].uart->FlushLine();
  }

  // Host bridges; the machine does not own them.
  void AddBridge(HostBridge* bridge);
  void RemoveBridge(HostBridge* bridge);

  // Service point: non-blocking poll of the bridges, delivery of pending signals, the
  // UARTs advanced to the current time and pending device interrupts delivered.
  void ServicePoint() {
    ++points_;
    DeliverPendingSignals();
    if (pendingWork) pendingWork();
    // Chips whose line is cached need a round only after an access that left work, a
    // change of the host lines, or while they wait for time or room.
    if (--pointsToClockRead_ <= 0 || devicesDue_ || devicesBusy_ || devicesEpoch_ != hostLineEpoch)
      ServicePointRound();
    else if (interruptsEnabled && pic.Pending())
      DeliverInterrupts();
  }
  // Idle point (INT 15h AX=1000h, INT 2Fh AX=1680h): flush bridges and run a service
  // round, then block in poll() until host input, room to write, or the next BIOS tick;
  // it only polls when work can go on at once (a busy bridge, a deliverable interrupt, a
  // transmitter the line can take bytes from) or the door moved data since the last idle.
  void Idle();
  // A device moved a byte for the door (taken or queued): the next idle point does not
  // block, since a door that is busy gives up its time slice between bytes.
  void NoteProgress() { ++progress_; }
  // A short bounded wait (about 50 us) used between polls of a busy-wait count.
  void ShortWait();
  // One round while the program is out of memory (a child runs): waits up to timeoutMs
  // for a bridge's descriptor or `extraFd`, services the ready bridges and the devices,
  // and delivers neither interrupts nor signals (they wait for the program's return).
  // True when `extraFd` is ready.
  bool WaitAway(int extraFd, int timeoutMs);

  // Test hook: replaces the blocking part of Idle and ShortWait (unit tests advance
  // a ManualClock here instead of waiting).
  std::function<void()> idleHook;
  std::function<void()> shortWaitHook;
  // Test hook: replaces the host wait of a delay loop that is `aheadUs` (emulated) ahead
  // of the clock.
  std::function<void(int64_t aheadUs)> delayWaitHook;
  // Test hook: replaces the host's monotonic clocks (ns, fine and coarse) that time held
  // output.
  std::function<int64_t()> monotonicHook;
  // Called at every service point before bridges are serviced (signal delivery).
  std::function<void()> pendingWork;

 private:
  // The rest of a service point: the rate-limited poll, the devices, interrupts.
  void ServicePointRound();
  // A read of the tick count byte `offset` in the CPU's loop (see ReadBiosByte); `inLoop`:
  // the previous read of the tick count came right before it.
  uint8_t TickLoopRead(uint16_t offset, bool inLoop);
  // Waits for the clock while a delay loop is ahead of it.
  void PaceDelayLoop();
  // Polls the bridges' descriptors (timeout in ms, 0 = none) and services ready ones.
  void PollBridges(int timeoutMs);
  // The same with a timeout in microseconds (idle waits for short device deadlines);
  // returns the number of ready descriptors (0: the time ran out, -1: a signal).
  int PollBridgesUs(int64_t timeoutUs);
  // Services the bridges whose poll entries in pollSet_ reported events.
  void ServiceReady(size_t count);
  // Fills pollSet_ from the bridges; returns the number of entries.
  size_t BuildPollSet();
  // Calls Service on every UART (reading the clock only when one needs the time).
  void ServiceDevices();
  // Real microseconds until the earliest device deadline (a UART's character time-out),
  // at least kMinDeviceWaitUs, or -1 when no device waits for time.
  int64_t UsUntilDeviceDeadline();
  static constexpr int64_t kMinDeviceWaitUs = 50;
  // Sets an IRQ line from the chips on it.
  void DriveIrq(int irq);
  // Work can go on without waiting: see Idle.
  bool RunnableWork();
  // Output held by a bridge or gathered by a chip for its line.
  bool OutputHeld() const {
    if (hostOutputHeld) return true;
    for (const UartSlot& s : uarts_)
      if (s.uart->HoldsLineBytes()) return true;
    return false;
  }
  // Bytes the door has moved (NoteProgress, the chips' registers): changes while it writes.
  uint64_t DoorActivity() const {
    uint64_t a = progress_;
    for (const UartSlot& s : uarts_) a += s.uart->Progress();
    return a;
  }
  // Times held output and sends it once due (see hostOutputHeld).
  void SendHeldOutputWhenDue();
  // No output held any more, and its timing forgotten.
  void ClearHeldOutput() {
    hostOutputHeld = false;
    heldSinceNs_ = -1;
    quietSinceNs_ = -1;
  }
  struct UartSlot {
    Uart16550* uart;
    int irq;
    bool level;  // the chip's interrupt output
  };
  std::vector<UartSlot> uarts_;
  uint64_t deviceNowUs_ = 0;             // emulated time last given to the devices
  std::unique_ptr<ClockSource> clock_;
  std::vector<HostBridge*> bridges_;
  std::vector<HostBridge*> polled_;      // bridge of each pollSet_ entry
  std::vector<struct pollfd> pollSet_;
  int64_t lastPollCoarseNs_ = 0;         // last service-point poll (coarse monotonic)
  int pointsToClockRead_ = 0;            // service points left before the next clock read
  bool devicesDue_ = true;               // a chip access left work for ServiceDevices
  bool devicesBusy_ = true;              // some chip wants servicing at every point
  uint64_t devicesEpoch_ = 0;            // hostLineEpoch at the last device round
  int64_t shortWaitDeadlineNs_ = 0;      // end of the last short wait (monotonic)
  bool polling_ = false;                 // inside PollBridges (no re-entry)
  uint64_t progress_ = 0;                // bytes moved for the door (NoteProgress, chips)
  uint64_t idleProgress_ = 0;            // progress_ plus the chips' counts at the last idle
  int quietIdles_ = 0;                   // idle points in a row that found nothing to do
  int64_t heldSinceNs_ = -1;             // output first seen held (coarse clock), -1: none
  int64_t quietSinceNs_ = -1;            // the door first seen moving no bytes (fine), -1: it is
  uint64_t activity_ = 0;                // DoorActivity() at the last look
  uint64_t points_ = 0;                  // service, idle and short-wait points so far
  uint64_t loopPoint_ = UINT64_MAX;      // points_ right after the last tick-count read
  int64_t loopUs_ = 0;                   // the CPU loop's own time (emulated local us)
  int64_t loopStartUs_ = 0;              // loopUs_ at the loop's first read
  int64_t loopCheckUs_ = 0;              // loopUs_ at which a delay loop next looks at the clock
  bool loopIsDelay_ = false;             // the loop reads the count's top byte
};

// The global machine, made at first use.
extern Machine* gMachine;
Machine& MakeMachine();
inline Machine& machine() { return gMachine != nullptr ? *gMachine : MakeMachine(); }
// Replaces the global machine with a fresh one (unit tests).
void ResetMachine();

// Keys typed on a console (the terminal, an attached socket console) into the BIOS keyboard
// buffer, emptying `keys`; nothing while the CPU has interrupts disabled (the keyboard
// interrupt waits), and a bell for each key a full buffer drops.
void DeliverToKeyboard(std::deque<KeyStroke>& keys);

// Port access from the kit's drivers (the bus of machine()), each a service point.
inline uint8_t inb(uint16_t port) {
  Machine& m = machine();
  const uint8_t value = m.io.DriverIn(port);
  m.ServicePoint();
  return value;
}
inline void outb(uint16_t port, uint8_t value) {
  Machine& m = machine();
  m.io.DriverOut(port, value);
  m.ServicePoint();
}

// Scoped cli/sti: disables interrupts and restores the previous flag on leaving; what
// became pending meanwhile is delivered at the next service point.
class InterruptGuard {
 public:
  InterruptGuard() : machine_(machine()), saved_(machine_.interruptsEnabled) { machine_.interruptsEnabled = false; }
  ~InterruptGuard() { machine_.interruptsEnabled = saved_; }
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

 private:
  Machine& machine_;
  bool saved_;
};

}  // namespace platform

// The buffered core every host line shares: an incoming and an outgoing buffer moved
// with one system call per batch, the optional telnet filter, carrier and the modem
// lines (DTR hang-up after a detect time, RTS back-pressure, CTS = room), the line
// settings, and the poll interface. Transports override the few hooks that differ.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/line/line_host.h"
#include "platform/host/line/line_pacer.h"
#include "platform/host/line/line_telnet.h"

namespace platform {

// Outgoing buffer: Room() counts against this; it is written out when half full (as
// bytes are sent and at service points), at idle points, and at the service point where
// it has been held long enough (SendHeld, see hostOutputHeld). Send beyond Room() still
// queues (nothing is lost); writers keep to Room() so memory stays bounded.
constexpr size_t kLineOutCapacity = 16384;
// Extra outgoing space for telnet answers (they never count against Room()).
constexpr size_t kLineOutReserve = 4096;
// Incoming buffer: the host is read only while there is room in it.
constexpr size_t kLineInCapacity = 16384;
// Received bytes still handed to the chip after RTS falls, as a modem that honours RTS
// finishes the few characters it has in flight; the rest waits in the bridge.
constexpr size_t kRtsInFlight = 4;
// DTR must stay low this long before it hangs up, as a modem's detect time.
constexpr int64_t kDtrDetectNs = 50'000'000;
// A decided hang-up waits at most this long for the bytes queued before it.
constexpr int64_t kHangupDrainLimitNs = 5'000'000'000;
// At destruction, give up pushing out what is queued after this long without progress.
constexpr int kLineExitStallMs = 3000;

// Bytes in arrival order: appended at the back, taken from the front.
class ByteQueue {
 public:
  explicit ByteQueue(size_t reserve) { buf_.reserve(reserve); }
  size_t Size() const { return buf_.size() - head_; }
  bool Empty() const { return Size() == 0; }
  const uint8_t* Data() const { return buf_.data() + head_; }
  void Append(const uint8_t* data, size_t count) { buf_.insert(buf_.end(), data, data + count); }
  // The storage's back, for encoders that append in place.
  std::vector<uint8_t>& Back() { return buf_; }
  void Consume(size_t count);
  void Clear() {
    buf_.clear();
    head_ = 0;
  }

 private:
  std::vector<uint8_t> buf_;
  size_t head_ = 0;
};

class BufferedLine : public HostLine {
 public:
  ~BufferedLine() override;

  // SerialLine
  // While RTS is low only the bytes in flight when it fell are offered.
  size_t Pending() const override { return rts_ ? in_.Size() : std::min(in_.Size(), inFlight_); }
  size_t Receive(uint8_t* out, size_t max) override;
  void DiscardReceived() override;
  size_t Room() const override;
  void Send(const uint8_t* data, size_t count) override;
  bool Drained() const override { return out_.Empty(); }
  bool Dcd() const override { return Carrier() || !in_.Empty(); }
  bool Dsr() const override { return true; }
  // The host's room, not the pace: a paced line holds its bytes back by taking them late.
  bool Cts() const override { return UnpacedRoom() > 0; }
  bool Ri() const override { return false; }
  void SetDtr(bool on) override;
  void SetRts(bool on) override;
  void GetLineSettings(uint16_t& divisor, uint8_t& lcr) const override;
  void SetLineSettings(uint16_t divisor, uint8_t lcr) override;

  // HostBridge
  int PollFd() const override;
  short PollEvents() const override;
  void Service() override;
  void Flush() override;
  void SendHeld() override;

  // HostLine
  bool UsesStdio() const override { return false; }
  std::string Describe() const override { return description_; }
  void SetTimeSource(std::function<int64_t()> monotonicNs) override { now_ = std::move(monotonicNs); }
  void SetEmulatedTimeSource(std::function<int64_t()> emulatedNs) override {
    emuNow_ = std::move(emulatedNs);
  }
  LineStats Stats() const override { return stats_; }
  void Pace(uint32_t baud) override;
  int64_t NsUntilDue() const override;
  bool Drain(int stallMs) override;

  // A line whose connection has ended or was never made: no carrier, output discarded.
  bool Dead() const { return dead_; }
  // True while a hang-up has been decided and waits for the queued bytes.
  bool HangupPending() const { return hangupDecided_; }

 protected:
  // `inFd`/`outFd` may be the same; `socket` sends with MSG_NOSIGNAL; `owned` closes
  // them at destruction. Both are made non-blocking; the old flags come back at the end.
  BufferedLine(int inFd, int outFd, bool socket, bool owned, std::unique_ptr<TelnetFilter> telnet,
               std::string description);
  // A line that has no connection at all (a connect that failed).
  explicit BufferedLine(std::string description);

  // Line up as the transport sees it (a tty adds its DCD).
  virtual bool Carrier() const { return !dead_; }
  // Hangs up the connection (default: shut a socket down; otherwise stop the line).
  virtual void HangUpHost();
  // Transport work at each service point, before data moves (modem lines).
  virtual void ServiceHost(int64_t /*nowNs*/) {}
  // Puts the transport back as it was found, just before the descriptors are closed
  // or handed back (terminal modes).
  virtual void ReleaseHost() {}

  // Finishes the line for destruction: drains, completes a decided hang-up, puts the
  // descriptors' flags back and closes owned ones. Runs once; derived destructors call
  // it before their own clean-up.
  void FinishLine();
  // The connection is over: no more I/O, queued output dropped.
  void MarkDead();
  int64_t NowNs() const { return now_(); }
  // Room() before pacing: what the outgoing buffer can take.
  size_t UnpacedRoom() const;
  int64_t EmuNowNs() const { return emuNow_ ? emuNow_() : 0; }
  // Moves queued output to the host until it blocks; false on EAGAIN with bytes left.
  bool WriteOut();

  int inFd_ = -1, outFd_ = -1;
  bool socket_ = false;
  bool dtr_ = true;     // the chip's DTR as last set (the line starts as the BBS left it)
  bool rts_ = true;
  // A socket or pipe has no line speed: it shows as the fastest standard one (115200),
  // so the chip's character times (and its receive time-out) stay short.
  uint16_t divisor_ = 1;
  uint8_t lcr_ = 0x03;    // 8N1
  std::string description_;

 private:
  bool WantRead() const;
  void ReadIn();
  // Tells the machine that output is queued for a later batch (hostOutputHeld).
  void NoteHeld() const;
  // Hang-up timing: decide once DTR has stayed low long enough; finish when drained.
  void CheckDtr(int64_t now);
  void ProgressHangup(int64_t now);
  void CheckHangupEvents();

  ByteQueue in_{kLineInCapacity};
  size_t inFlight_ = 0;  // bytes still offered while RTS is low
  ByteQueue out_{kLineOutCapacity + kLineOutReserve};
  std::vector<uint8_t> scratch_;       // one read's raw bytes
  std::vector<uint8_t> decoded_;       // telnet data decoded from them
  std::unique_ptr<TelnetFilter> telnet_;
  LinePacer pacer_;  // off unless the setting asks for pacing
  std::function<int64_t()> now_;
  std::function<int64_t()> emuNow_;  // unset: only real time counts
  int64_t dtrLowSinceEmuNs_ = 0;
  LineStats stats_;
  bool owned_ = false;
  int inFlags_ = -1, outFlags_ = -1;  // descriptor flags before we set O_NONBLOCK
  bool dead_ = false;
  bool hupSeen_ = false;     // poll reported hang-up/error while we were not reading
  bool blocked_ = false;     // the last write met EAGAIN
  int64_t dtrLowSinceNs_ = 0;
  uint64_t dtrMark_ = 0;     // bytes queued when DTR fell
  bool dropHandled_ = false;  // the current DTR drop has already hung up
  bool hangupDecided_ = false;
  int64_t hangupDecidedNs_ = 0;
  uint64_t hangupMark_ = 0;
  uint64_t queuedTotal_ = 0;   // bytes ever put in out_
  uint64_t writtenTotal_ = 0;  // bytes ever taken out of out_ (written or dropped)
  uint64_t drainGaveUpAt_ = UINT64_MAX;  // writtenTotal_ when a drain last gave up
  bool finished_ = false;
};

}  // namespace platform

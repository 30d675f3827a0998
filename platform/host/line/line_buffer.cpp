// The buffered core of the host lines: batching, carrier, DTR hang-up, RTS
// back-pressure, polling and the final drain.
#include "platform/host/line/line_buffer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/bios/clock.h"

namespace platform {

namespace {

// Makes a descriptor non-blocking; returns its flags before, or -1 when it has none.
int SetNonBlocking(int fd) {
  if (fd < 0) return -1;
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return -1;
  if ((flags & O_NONBLOCK) == 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  return flags;
}

}  // namespace

void ByteQueue::Consume(size_t count) {
  head_ += std::min(count, Size());
  if (head_ == buf_.size()) {
    Clear();
  } else if (head_ >= 4096 && head_ * 2 >= buf_.size()) {
    // Most of the storage has been taken: move the rest to the front.
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
}

BufferedLine::BufferedLine(int inFd, int outFd, bool socket, bool owned,
                           std::unique_ptr<TelnetFilter> telnet, std::string description)
    : inFd_(inFd),
      outFd_(outFd),
      socket_(socket),
      description_(std::move(description)),
      scratch_(kLineInCapacity),
      telnet_(std::move(telnet)),
      now_(HostMonotonicNs),
      owned_(owned) {
  inFlags_ = SetNonBlocking(inFd_);
  outFlags_ = outFd_ == inFd_ ? inFlags_ : SetNonBlocking(outFd_);
  decoded_.reserve(kLineInCapacity);
  if (telnet_) {
    std::vector<uint8_t>& back = out_.Back();
    const size_t before = back.size();
    telnet_->TakePending(back);
    queuedTotal_ += back.size() - before;
  }
}

BufferedLine::BufferedLine(std::string description)
    : description_(std::move(description)), now_(HostMonotonicNs), dead_(true) {}

BufferedLine::~BufferedLine() { FinishLine(); }

size_t BufferedLine::Receive(uint8_t* out, size_t max) {
  const size_t n = std::min(max, Pending());
  if (n == 0) return 0;
  std::memcpy(out, in_.Data(), n);
  in_.Consume(n);
  if (!rts_) inFlight_ -= n;
  return n;
}

void BufferedLine::DiscardReceived() {
  in_.Clear();  // what RTS held back too
  if (!rts_) inFlight_ = 0;
}

void BufferedLine::SetRts(bool on) {
  // What was read before RTS fell is held here (not handed on and lost) until it rises.
  if (!on && rts_) inFlight_ = kRtsInFlight;
  rts_ = on;
}

size_t BufferedLine::Room() const {
  const size_t room = UnpacedRoom();
  // Pacing holds the writer back only while there is a caller to pace for.
  if (!pacer_.On() || !Carrier()) return room;
  return std::min(room, pacer_.Room(NowNs()));
}

size_t BufferedLine::UnpacedRoom() const {
  if (!Carrier()) return kLineOutCapacity;  // discarding: the writer never waits
  const size_t used = out_.Size();
  if (used >= kLineOutCapacity) return 0;
  const size_t free = kLineOutCapacity - used;
  // Telnet may double every byte (IAC IAC): promise only what surely fits.
  return telnet_ ? free / 2 : free;
}

void BufferedLine::Send(const uint8_t* data, size_t count) {
  if (count == 0) return;
  if (!Carrier()) {
    stats_.bytesDiscarded += count;
    return;
  }
  const size_t before = out_.Size();
  // Bytes without IAC go out unchanged under telnet too: only those with one need the encoder.
  if (telnet_ && std::memchr(data, 0xFF, count) != nullptr) telnet_->ToPeer(data, count, out_.Back());
  else out_.Append(data, count);
  queuedTotal_ += out_.Size() - before;
  if (pacer_.On()) {
    // A paced batch is on the wire now: it goes out at once, whatever its size.
    pacer_.Sent(count, NowNs());
    if (!blocked_) WriteOut();
    return;
  }
  // Half a buffer is a batch worth a system call: writing it now keeps the host's socket
  // busy instead of waiting for the next poll. After EAGAIN only a full buffer retries.
  if (out_.Size() >= kLineOutCapacity / 2 && (!blocked_ || out_.Size() >= kLineOutCapacity)) WriteOut();
  NoteHeld();
}

void BufferedLine::SendHeld() {
  if (!dead_ && !blocked_ && !out_.Empty()) WriteOut();
}

void BufferedLine::NoteHeld() const {
  // After EAGAIN the bytes wait for room (a poll for output), not for time.
  if (!blocked_ && !out_.Empty()) hostOutputHeld = true;
}

void BufferedLine::SetDtr(bool on) {
  if (on) {
    // A drop that lasted long enough hangs up even if no service point saw it.
    if (!dtr_) CheckDtr(NowNs());
    dtr_ = true;
    return;
  }
  if (!dtr_) return;
  dtr_ = false;
  dropHandled_ = false;
  dtrLowSinceNs_ = NowNs();
  dtrLowSinceEmuNs_ = EmuNowNs();
  dtrMark_ = queuedTotal_;
}

void BufferedLine::GetLineSettings(uint16_t& divisor, uint8_t& lcr) const {
  divisor = divisor_;
  lcr = lcr_;
}

void BufferedLine::SetLineSettings(uint16_t divisor, uint8_t lcr) {
  divisor_ = divisor;
  lcr_ = lcr;
  pacer_.SetLine(divisor, lcr);
}

void BufferedLine::Pace(uint32_t baud) {
  pacer_.SetLine(divisor_, lcr_);
  pacer_.Start(baud);
}

int64_t BufferedLine::NsUntilDue() const {
  if (!pacer_.On() || dead_) return -1;
  const int64_t ns = pacer_.BusyNs(NowNs());
  return ns > 0 ? ns : -1;
}

bool BufferedLine::WantRead() const {
  if (dead_ || !rts_ || inFd_ < 0) return false;
  if (in_.Size() >= kLineInCapacity) return false;
  // Telnet answers need space too: stop reading while the peer does not take them.
  if (telnet_ && out_.Size() >= kLineOutCapacity + kLineOutReserve) return false;
  return true;
}

// While DTR is timed, the line has no descriptor so the machine services it every round.
int BufferedLine::PollFd() const {
  if (dead_) return -1;
  if (!dtr_ && !hangupDecided_ && !dropHandled_) return -1;
  if (!out_.Empty()) return outFd_;
  if (hupSeen_ && !WantRead()) return -1;
  return inFd_;
}

short BufferedLine::PollEvents() const {
  const int fd = PollFd();
  if (fd < 0) return 0;
  short events = 0;
  if (fd == inFd_ && WantRead()) events |= POLLIN;
  if (fd == outFd_ && !out_.Empty()) events |= POLLOUT;
  return events;
}

void BufferedLine::Service() {
  const int64_t now = NowNs();
  ServiceHost(now);
  CheckDtr(now);
  ProgressHangup(now);
  if (dead_) return;
  if (out_.Size() > kLineOutCapacity / 2 || blocked_) WriteOut();
  if (WantRead()) ReadIn();
  else if (out_.Empty() && !hupSeen_) CheckHangupEvents();
  NoteHeld();  // telnet answers, or what stays below half a buffer
}

void BufferedLine::Flush() {
  const int64_t now = NowNs();
  CheckDtr(now);
  if (!dead_) WriteOut();
  ProgressHangup(now);
}

bool BufferedLine::WriteOut() {
  while (!out_.Empty() && !dead_ && outFd_ >= 0) {
    ssize_t w;
    if (socket_) w = send(outFd_, out_.Data(), out_.Size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    else w = write(outFd_, out_.Data(), out_.Size());
    ++stats_.writeCalls;
    if (w > 0) {
      out_.Consume(static_cast<size_t>(w));
      writtenTotal_ += static_cast<uint64_t>(w);
      stats_.bytesWritten += static_cast<uint64_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      blocked_ = true;
      return false;
    }
    MarkDead();  // the peer has gone (EPIPE, ECONNRESET, EIO ...)
  }
  blocked_ = false;
  return out_.Empty();
}

void BufferedLine::ReadIn() {
  while (WantRead()) {
    size_t want = std::min(kLineInCapacity - in_.Size(), scratch_.size());
    if (telnet_) want = std::min(want, kLineOutCapacity + kLineOutReserve - out_.Size());
    const ssize_t r = read(inFd_, scratch_.data(), want);
    ++stats_.readCalls;
    if (r > 0) {
      stats_.bytesRead += static_cast<uint64_t>(r);
      if (telnet_) {
        decoded_.clear();
        const size_t before = out_.Size();
        telnet_->FromPeer(scratch_.data(), static_cast<size_t>(r), decoded_, out_.Back());
        queuedTotal_ += out_.Size() - before;
        in_.Append(decoded_.data(), decoded_.size());
      } else {
        in_.Append(scratch_.data(), static_cast<size_t>(r));
      }
      if (static_cast<size_t>(r) < want) return;
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    MarkDead();  // end of file or a read error: the caller has gone
  }
}

void BufferedLine::CheckHangupEvents() {
  if (inFd_ < 0) return;
  pollfd p{inFd_, 0, 0};
  if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
    // Bytes may still wait in the kernel: they are read once RTS is up again.
    hupSeen_ = true;
  }
}

void BufferedLine::CheckDtr(int64_t now) {
  if (dtr_ || hangupDecided_ || dropHandled_) return;
  const bool realLong = now - dtrLowSinceNs_ >= kDtrDetectNs;
  const bool emulatedLong = emuNow_ && EmuNowNs() - dtrLowSinceEmuNs_ >= kDtrDetectNs;
  if (!realLong && !emulatedLong) return;
  dropHandled_ = true;
  hangupDecided_ = true;
  hangupDecidedNs_ = now;
  hangupMark_ = dtrMark_;
}

void BufferedLine::ProgressHangup(int64_t now) {
  if (!hangupDecided_) return;
  if (!dead_ && writtenTotal_ < hangupMark_) WriteOut();
  if (!dead_ && writtenTotal_ < hangupMark_ && now - hangupDecidedNs_ < kHangupDrainLimitNs) return;
  hangupDecided_ = false;
  if (!dead_) HangUpHost();
}

void BufferedLine::HangUpHost() {
  if (socket_ && inFd_ >= 0) shutdown(inFd_, SHUT_RDWR);
  MarkDead();
}

void BufferedLine::MarkDead() {
  dead_ = true;
  writtenTotal_ += out_.Size();
  out_.Clear();
  blocked_ = false;
}

bool BufferedLine::Drain(int stallMs) {
  int64_t lastProgress = HostMonotonicNs();
  while (!dead_ && !out_.Empty()) {
    const size_t before = out_.Size();
    if (WriteOut()) break;
    if (out_.Size() != before) lastProgress = HostMonotonicNs();
    const int64_t waitedMs = (HostMonotonicNs() - lastProgress) / 1000000;
    if (waitedMs >= stallMs) {
      drainGaveUpAt_ = writtenTotal_;
      break;
    }
    pollfd p{outFd_, POLLOUT, 0};
    poll(&p, 1, static_cast<int>(std::min<int64_t>(stallMs - waitedMs, 100)));
  }
  return out_.Empty();
}

void BufferedLine::FinishLine() {
  if (finished_) return;
  finished_ = true;
  // A host that has taken nothing since an earlier drain gave up on it is not waited for
  // again: the end of the program waits for a stalled caller once.
  const int stallMs = drainGaveUpAt_ == writtenTotal_ ? 0 : kLineExitStallMs;
  if (hangupDecided_) {
    // The caller is being hung up: what was sent before DTR fell goes out first.
    Drain(stallMs);
    hangupDecided_ = false;
    if (!dead_) HangUpHost();
  } else {
    Drain(stallMs);
  }
  ReleaseHost();
  if (owned_) {
    if (inFd_ >= 0) close(inFd_);
    if (outFd_ >= 0 && outFd_ != inFd_) close(outFd_);
  } else {
    if (inFd_ >= 0 && inFlags_ >= 0) fcntl(inFd_, F_SETFL, inFlags_);
    if (outFd_ >= 0 && outFd_ != inFd_ && outFlags_ >= 0) fcntl(outFd_, F_SETFL, outFlags_);
  }
  inFd_ = outFd_ = -1;
}

}  // namespace platform

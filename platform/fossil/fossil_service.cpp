// The resident FOSSIL serial service: INT 14h functions over per-port input and output
// buffers, moved to and from the host lines at each call and at the machine's polls.
#include "platform/fossil/fossil_service.h"

#include <algorithm>
#include <vector>

#include "platform/dos/program.h"
#include "platform/machine/ascii.h"
#include "platform/machine/log.h"

namespace platform {

namespace {

constexpr uint8_t kXon = 0x11;
constexpr uint8_t kXoff = 0x13;
// The port the initialise call names for "no port, driver only".
constexpr uint16_t kNoPort = 0x00FF;
// AH of a receive that cannot be satisfied: time-out bit and the low status bits.
constexpr uint8_t kReceiveFailed = 0x87;
// Idle rounds without any byte leaving before a drain gives up (about a second).
constexpr int kDrainIdleRounds = 20;

// Baud rate of each code in bits 7..5 of a line parameter byte.
constexpr std::array<uint32_t, 8> kCodeRate = {19200, 38400, 300, 600, 1200, 2400, 4800, 9600};

// The code for a rate: the exact one, else the fastest code not above it (300 at least).
uint8_t CodeForRate(uint32_t rate) {
  uint8_t best = 2;
  for (uint8_t code = 0; code < kCodeRate.size(); ++code)
    if (kCodeRate[code] <= rate && kCodeRate[code] > kCodeRate[best]) best = code;
  return best;
}

// A parameter byte from a divisor latch value and a line control register value.
uint8_t ParamsFromLine(uint16_t divisor, uint8_t lcr) {
  const uint32_t rate = kDivisorClockHz / (divisor == 0 ? 1 : divisor);
  uint8_t parity = 0;
  if ((lcr & 0x08) != 0 && (lcr & 0x20) == 0) parity = (lcr & 0x10) != 0 ? 3 : 1;
  return static_cast<uint8_t>(CodeForRate(rate) << 5 | parity << 3 | (lcr & 0x07));
}

// The line control register value for a parameter byte.
uint8_t LcrFromParams(uint8_t params) {
  uint8_t lcr = static_cast<uint8_t>(params & 0x07);
  const uint8_t parity = (params >> 3) & 0x03;
  if (parity == 1) lcr |= 0x08;
  if (parity == 3) lcr |= 0x18;
  return lcr;
}

struct FarWindow {
  void* buffer = nullptr;
  size_t size = 0;
};
constexpr uint16_t kFarWindowSegment = 0xD000;  // window k lives at segment D000h + k
std::vector<FarWindow>& FarWindows() {
  static std::vector<FarWindow> windows;
  return windows;
}

void PutWord(uint8_t* b, int at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

bool shutdownStepAdded = false;
bool serviceStarted = false;

// The INT 14h entry point of the resident service. The first initialise registers the
// end-of-program drain: the lines are open by then, so it runs before their own final
// flush (shutdown steps run last registered first).
void Int14Entry(Regs& r) {
  if (r.ah() == 0x04 && !shutdownStepAdded) {
    dos::AddShutdownStep(FossilDrainAtExit);
    shutdownStepAdded = true;
  }
  fossilService().Call(r);
}

}  // namespace

uint32_t MapFarBuffer(void* buffer, size_t size) {
  auto& windows = FarWindows();
  size = std::min<size_t>(size, 0x10000);
  size_t slot = windows.size();
  for (size_t k = 0; k < windows.size(); ++k) {
    if (windows[k].buffer == buffer) {
      windows[k].size = size;
      slot = k;
      break;
    }
    if (windows[k].buffer == nullptr && slot == windows.size()) slot = k;
  }
  if (slot == windows.size()) windows.push_back({});
  windows[slot] = {buffer, size};
  return static_cast<uint32_t>(kFarWindowSegment + slot) << 16;
}

void UnmapFarBuffer(void* buffer) {
  for (FarWindow& w : FarWindows())
    if (w.buffer == buffer) w = {};
}

uint8_t* FarBufferAt(uint32_t farAddress, size_t size) {
  const uint16_t segment = static_cast<uint16_t>(farAddress >> 16);
  const size_t offset = farAddress & 0xFFFF;
  auto& windows = FarWindows();
  if (segment < kFarWindowSegment || static_cast<size_t>(segment - kFarWindowSegment) >= windows.size())
    return nullptr;
  const FarWindow& w = windows[segment - kFarWindowSegment];
  if (w.buffer == nullptr || offset + size > w.size) return nullptr;
  return static_cast<uint8_t*>(w.buffer) + offset;
}

void FossilService::Ring::Push(uint8_t b) {
  bytes[head] = b;
  head = (head + 1) % bytes.size();
  ++count;
}

uint8_t FossilService::Ring::Pop() {
  const uint8_t b = Front();
  --count;
  return b;
}

FossilService::FossilService() : id_("ZEPHYR emulated FOSSIL, revision 5") {
  id_.push_back('\0');
  idFar_ = MapFarBuffer(id_.data(), id_.size());
}

FossilService::~FossilService() { UnmapFarBuffer(id_.data()); }

void FossilService::AttachLine(int port, SerialLine* line) {
  if (port < 0 || port >= kFossilPorts) return;
  ports_[port] = Port{};
  ports_[port].line = line;
}

SerialLine* FossilService::Line(int port) const {
  return port >= 0 && port < kFossilPorts ? ports_[port].line : nullptr;
}

size_t FossilService::OutputPending(int port) const {
  return port >= 0 && port < kFossilPorts ? ports_[port].out.count : 0;
}

size_t FossilService::InputPending(int port) const {
  return port >= 0 && port < kFossilPorts ? ports_[port].in.count : 0;
}

bool FossilService::Active(int port) const {
  return port >= 0 && port < kFossilPorts && ports_[port].active;
}

bool FossilService::InputWaiting() const {
  for (const Port& p : ports_)
    if (p.active && p.in.count > 0) return true;
  return false;
}

bool FossilService::FlowHolds(const Port& p) const {
  // Without carrier the line takes and discards whatever comes: nothing holds it then.
  if (!p.line->Dcd()) return false;
  if (p.xoffReceived && (p.flow & kFossilObeyXoff) != 0) return true;
  return (p.flow & kFossilCtsRts) != 0 && !p.line->Cts();
}

bool FossilService::Busy() const {
  // Input waiting is no reason: the door takes it when it looks (and a byte arriving
  // counts as progress for the idle point after it), while an idle point that would not
  // block because of it spins a door that writes to a caller who has stopped reading.
  for (const Port& p : ports_) {
    if (!p.active || p.line == nullptr || (p.out.count == 0 && p.controlDue < 0)) continue;
    if (p.line->Room() == 0) continue;
    if (p.controlDue >= 0 || !FlowHolds(p)) return true;
  }
  return false;
}

FossilService::Port* FossilService::PortFor(const Regs& r) {
  if (r.dx >= kFossilPorts || ports_[r.dx].line == nullptr) return nullptr;
  return &ports_[r.dx];
}

void FossilService::Pump() {
  machine().SyncDeviceLines();
  for (Port& p : ports_) PumpPort(p);
}

void FossilService::PumpPort(Port& p) {
  if (p.line == nullptr || !p.active) return;
  TakeInput(p);
  UpdateReceiveFlow(p);
  SendOutput(p);
  pumped_ = true;
}

void FossilService::TakeInput(Port& p) {
  // With receive flow control the line keeps what does not fit; without it the bytes
  // are taken anyway and lost, as from a UART nobody holds back.
  const bool receiveFlow = (p.flow & (kFossilCtsRts | kFossilSendXoff)) != 0;
  const bool obeyXoff = (p.flow & kFossilObeyXoff) != 0;
  uint8_t chunk[256];
  bool taken = false;
  for (;;) {
    const size_t pending = p.line->Pending();
    size_t want = std::min(pending, sizeof chunk);
    if (receiveFlow) want = std::min(want, p.in.Free());
    const size_t n = want == 0 ? 0 : p.line->Receive(chunk, want);
    if (n == 0) break;
    ++lineChanges_;
    for (size_t i = 0; i < n; ++i) {
      const uint8_t b = chunk[i];
      if (obeyXoff && (b == kXoff || b == kXon)) {
        p.xoffReceived = b == kXoff;
        continue;
      }
      if (p.in.Free() == 0) {
        p.overrun = true;
        continue;
      }
      p.in.Push(b);
      taken = true;
    }
  }
  // New input for the door: the idle point after it goes on at once, as after a byte a
  // UART's handler has taken, so the door sees the key without waiting for a tick.
  if (taken) machine().NoteProgress();
}

void FossilService::SendQueued(Port& p) {
  if (p.line == nullptr || !p.active) return;
  // An XOFF the caller has sent must be seen before the next byte goes.
  if ((p.flow & kFossilObeyXoff) != 0) TakeInput(p);
  SendOutput(p);
}

void FossilService::UpdateReceiveFlow(Port& p) {
  if (p.in.count >= kFossilFlowFull) {
    if ((p.flow & kFossilCtsRts) != 0 && !p.rtsDropped) {
      p.line->SetRts(false);
      ++lineChanges_;
      p.rtsDropped = true;
    }
    if ((p.flow & kFossilSendXoff) != 0 && !p.xoffSent) {
      p.xoffSent = true;
      p.controlDue = kXoff;
    }
  } else if (p.in.count < kFossilFlowResume) {
    if (p.rtsDropped) {
      p.line->SetRts(true);
      ++lineChanges_;
      p.rtsDropped = false;
    }
    if (p.xoffSent) {
      p.xoffSent = false;
      p.controlDue = kXon;
    }
  }
}

void FossilService::SendOutput(Port& p) {
  SerialLine& line = *p.line;
  if (p.controlDue >= 0 && line.Room() > 0) {
    const uint8_t c = static_cast<uint8_t>(p.controlDue);
    line.Send(&c, 1);
    ++lineChanges_;
    p.controlDue = -1;
  }
  if (p.out.count == 0 || FlowHolds(p)) return;
  while (p.out.count > 0) {
    const size_t room = line.Room();
    if (room == 0) return;
    const size_t size = p.out.bytes.size();
    const size_t tail = (p.out.head + size - p.out.count) % size;
    const size_t n = std::min({p.out.count, room, size - tail});
    line.Send(p.out.bytes.data() + tail, n);
    ++lineChanges_;
    ++dataSends_;
    p.out.count -= n;
  }
}

uint16_t FossilService::Status(Port& p) {
  uint8_t ah = 0;
  if (p.in.count > 0) ah |= kFossilDataReady;
  if (p.overrun) ah |= kFossilOverrun;
  if (p.out.Free() > 0) ah |= kFossilRoom;
  if (p.out.count == 0) ah |= kFossilOutputEmpty;
  p.overrun = false;  // reported once, as a line status register does
  uint8_t al = kFossilAlwaysSet;
  if (p.line->Dcd()) al |= kFossilDcd;
  return static_cast<uint16_t>(ah << 8 | al);
}

void FossilService::Call(Regs& r) {
  // The lines are shared with the chips: their bytes go first, and they see our changes
  // (a call that only looked at a line changed nothing a chip could see).
  machine().FlushDeviceLines();
  const uint64_t before = lineChanges_, sendsBefore = dataSends_;
  Port* p = r.ah() == 0x04 ? nullptr : PortFor(r);
  const bool wasCurrent = p != nullptr && p->currentAt == hostLineEpoch;
  pumped_ = false;
  CallFunction(r);
  const bool onlySends = lineChanges_ - before == dataSends_ - sendsBefore;
  if (lineChanges_ != before) ++hostLineEpoch;
  // Output handed to the line changes nothing a pump of this port would act on (no input,
  // no modem line): a port that was up to date, or just brought up to date, stays so.
  if (p != nullptr) p->currentAt = (wasCurrent || pumped_) && onlySends ? hostLineEpoch : kStale;
}

void FossilService::CallFunction(Regs& r) {
  const uint8_t function = r.ah();
  if (function == 0x04) {
    Initialise(r);
    return;
  }
  Port* p = PortFor(r);
  if (p == nullptr) return;  // a port this driver does not serve: registers unchanged
  // The transmit calls move output themselves; every other call first brings the
  // buffers up to date with the line.
  if (function != 0x01 && function != 0x0B && (function != 0x03 || NeedsPump(*p))) PumpPort(*p);
  switch (function) {
    case 0x00:
      SetLineParams(*p, r);
      break;
    case 0x01:
      TransmitWait(*p, r);
      break;
    case 0x02:
      ReceiveWait(*p, r);
      break;
    case 0x03:
      r.ax = Status(*p);
      break;
    case 0x05:
      p->active = false;  // DTR stays as it is
      break;
    case 0x06:
      if ((r.al() & 1) == 0) DrainOutput(static_cast<int>(r.dx));
      p->dtr = (r.al() & 1) != 0;
      p->line->SetDtr(p->dtr);
      ++lineChanges_;
      break;
    case 0x09:
      p->out.Clear();
      break;
    case 0x0A:
      p->in.Clear();
      p->line->DiscardReceived();
      UpdateReceiveFlow(*p);
      PumpPort(*p);
      break;
    case 0x0B:
      if (p->out.Free() == 0) PumpPort(*p);
      if (p->out.Free() > 0) {
        p->out.Push(r.al());
        machine().NoteProgress();
        r.ax = 1;
        SendQueued(*p);
      } else {
        r.ax = 0;
      }
      break;
    case 0x0C:
      r.ax = p->in.count > 0 ? p->in.Front() : 0xFFFF;
      break;
    case 0x0F:
      SetFlow(*p, r.al());
      break;
    case 0x1B:
      DriverInfo(*p, r);
      break;
    default:
      break;  // not provided: registers unchanged
  }
}

void FossilService::Initialise(Regs& r) {
  if (r.dx < kFossilPorts && initialiseHook != nullptr) initialiseHook(r.dx);
  if (r.dx != kNoPort) {
    Port* p = PortFor(r);
    if (p == nullptr) return;  // no line behind that port: no answer
    if (!p->active) {
      // A first initialise (or one after deinitialise) takes the line's settings and
      // raises DTR; the buffers keep what they hold.
      uint16_t divisor = 0;
      uint8_t lcr = 0;
      p->line->GetLineSettings(divisor, lcr);
      p->lineParams = ParamsFromLine(divisor, lcr);
      p->active = true;
    }
    p->dtr = true;
    p->line->SetDtr(true);
    if (!p->rtsDropped) p->line->SetRts(true);
    ++lineChanges_;
    PumpPort(*p);
  }
  r.ax = kFossilSignature;
  r.bx = static_cast<uint16_t>(kFossilRevision << 8 | kFossilMaxFunction);
}

void FossilService::SetLineParams(Port& p, Regs& r) {
  p.lineParams = r.al();
  const uint32_t rate = kCodeRate[p.lineParams >> 5];
  p.line->SetLineSettings(static_cast<uint16_t>(kDivisorClockHz / rate), LcrFromParams(p.lineParams));
  ++lineChanges_;
  r.ax = Status(p);
}

void FossilService::TransmitWait(Port& p, Regs& r) {
  if (p.out.Free() == 0) PumpPort(p);
  while (p.out.Free() == 0) {
    // Nothing drains an inactive port, and a line without carrier discards: the byte
    // is dropped then instead of waiting for ever.
    if (!p.active || !p.line->Dcd()) break;
    machine().Idle();
    PumpPort(p);
  }
  if (p.out.Free() > 0) {
    p.out.Push(r.al());
    machine().NoteProgress();
    SendQueued(p);
  }
  r.ax = Status(p);
}

void FossilService::ReceiveWait(Port& p, Regs& r) {
  while (p.in.count == 0) {
    // Nothing can arrive on an inactive port or on a dropped line with nothing left.
    if (!p.active || (!p.line->Dcd() && p.line->Pending() == 0)) {
      r.ax = static_cast<uint16_t>(kReceiveFailed << 8 | 0xFF);
      return;
    }
    machine().Idle();
    PumpPort(p);
  }
  r.ax = p.in.Pop();
  machine().NoteProgress();
  PumpPort(p);  // room again: the line's next bytes, and an XON or RTS when due
}

void FossilService::SetFlow(Port& p, uint8_t bits) {
  p.flow = static_cast<uint8_t>(bits & (kFossilObeyXoff | kFossilCtsRts | kFossilSendXoff));
  if ((p.flow & kFossilObeyXoff) == 0) p.xoffReceived = false;
  if ((p.flow & kFossilCtsRts) == 0 && p.rtsDropped) {
    p.line->SetRts(true);
    ++lineChanges_;
    p.rtsDropped = false;
  }
  if ((p.flow & kFossilSendXoff) == 0 && p.xoffSent) {
    p.xoffSent = false;
    p.controlDue = kXon;  // let the remote side go on
  }
  PumpPort(p);
}

void FossilService::DriverInfo(Port& p, Regs& r) {
  uint8_t info[kFossilInfoSize];
  PutWord(info, FossilInfo::StructSize, kFossilInfoSize);
  info[FossilInfo::SpecVersion] = kFossilRevision;
  info[FossilInfo::DriverRev] = kFossilDriverRevision;
  PutWord(info, FossilInfo::IdString, static_cast<uint16_t>(idFar_));
  PutWord(info, FossilInfo::IdString + 2, static_cast<uint16_t>(idFar_ >> 16));
  PutWord(info, FossilInfo::InSize, kFossilBufferSize);
  PutWord(info, FossilInfo::InFree, static_cast<uint16_t>(p.in.Free()));
  PutWord(info, FossilInfo::OutSize, kFossilBufferSize);
  PutWord(info, FossilInfo::OutFree, static_cast<uint16_t>(p.out.Free()));
  info[FossilInfo::ScreenWidth] = static_cast<uint8_t>(machine().console.Columns());
  info[FossilInfo::ScreenHeight] = static_cast<uint8_t>(machine().console.Rows());
  info[FossilInfo::BaudCode] = p.lineParams;
  const size_t n = std::min<size_t>(r.cx, kFossilInfoSize);
  uint8_t* dest = FarBufferAt(static_cast<uint32_t>(r.es) << 16 | r.di, n);
  if (dest == nullptr) {
    r.ax = 0;
    return;
  }
  std::copy(info, info + n, dest);
  r.ax = static_cast<uint16_t>(n);
}

void FossilService::DrainOutput(int port) {
  auto pending = [&] {
    size_t total = 0;
    for (int k = 0; k < kFossilPorts; ++k) {
      if (port >= 0 && k != port) continue;
      const Port& p = ports_[k];
      if (p.line != nullptr && p.active && p.line->Dcd()) total += p.out.count;
    }
    return total;
  };
  Pump();
  int quietRounds = 0;
  for (size_t left = pending(); left > 0 && quietRounds < kDrainIdleRounds;) {
    machine().Idle();
    Pump();
    const size_t now = pending();
    quietRounds = now < left ? 0 : quietRounds + 1;
    left = now;
  }
}

FossilService& fossilService() {
  static FossilService service;
  return service;
}

void FossilAttachLine(int port, SerialLine* line) { fossilService().AttachLine(port, line); }

bool ParseFossilSetting(const std::string& setting, bool& on, std::string* error) {
  const std::string value = AsciiLowerString(setting);
  if (value.empty() || value == "on" || value == "off") {
    on = value != "off";
    return true;
  }
  if (error != nullptr)
    *error = "ZEPHYR_FOSSIL=" + LogQuote(setting) + " is not a valid setting (expected on or off)";
  return false;
}

void StartFossilServiceOn(bool on) {
  serviceStarted = on;
  if (!on) return;
  static uint32_t entry = RegisterSoftInt(Int14Entry);
  SetIntVec(kFossilVector, entry);
  const uint16_t signatureOffset = static_cast<uint16_t>((entry & 0xFFFF) + 6);
  SetFarWord((entry & 0xFFFF0000u) | signatureOffset, kFossilSignature);
  machine().AddBridge(&fossilService());
}

bool StartFossilServiceWith(const std::string& setting, std::string* error) {
  bool on = true;
  if (!ParseFossilSetting(setting, on, error)) return false;
  StartFossilServiceOn(on);
  return true;
}

bool FossilServiceStarted() {
  return serviceStarted;
}

bool StartFossilService(std::string* error) {
  return StartFossilServiceWith(dos::GetEnv("ZEPHYR_FOSSIL"), error);
}

void FossilDrainAtExit() { fossilService().DrainOutput(-1); }

}  // namespace platform

#include "kit/output/screen_file.h"

#include <algorithm>

#include "comm/port.h"
#include "kit/core/door_state.h"
#include "kit/core/records.h"
#include "kit/input/key_input.h"
#include "kit/output/writer.h"
#include "platform/dos/files.h"
#include "platform/machine/log.h"

namespace {

namespace dos = platform::dos;

constexpr size_t kMaxName = 79;
constexpr uint8_t kCr = '\r';
constexpr uint8_t kLf = '\n';
constexpr uint8_t kCtrlZ = 0x1A;
constexpr int kResetRetries = 100;  // attempts after the first

Str255 Cut79(const Str255& s) { return s.size() > kMaxName ? s.substr(0, kMaxName) : s; }

// In-out procedure of an input file: reads the next buffer.
int SharedRead(dos::TextFile& f) {
  const uint32_t size = std::min<uint32_t>(f.bufSize, static_cast<uint32_t>(f.buffer.size()));
  uint32_t got = 0;
  f.bufPos = 0;
  f.bufEnd = 0;
  const int err = dos::Read(f.handle, f.buffer.data(), size, got);
  if (err != dos::kOk) return err;
  f.bufEnd = static_cast<uint16_t>(got);
  return dos::kOk;
}

int NoFlush(dos::TextFile&) { return dos::kOk; }

int SharedClose(dos::TextFile& f) {
  const int err = dos::Close(f.handle);
  if (err != dos::kOk) return err;
  f.mode = dos::TextMode::Closed;
  return dos::kOk;
}

// The file's name as a string (its NUL-terminated copy).
std::string NameOf(const dos::TextFile& f) {
  const auto end = std::find(f.name.begin(), f.name.end(), '\0');
  return std::string(f.name.begin(), end);
}

// The next character without taking it: false at the end of the file (its physical end
// or a Ctrl-Z). Reads the buffer directly and leaves refills to the text-file layer.
inline bool Next(dos::TextFile& f, uint8_t& ch) {
  if (f.bufPos < f.bufEnd) {
    ch = f.buffer[f.bufPos];
    return ch != kCtrlZ;
  }
  return dos::PeekChar(f, ch);
}

// Takes the character that Next has just shown.
inline void Take(dos::TextFile& f) { ++f.bufPos; }

// The screen file asked for and the host file that will be shown, for the log.
void LogScreenFile(const Str255& asked, const Str255& found) {
  if (platform::LogOn())
    platform::Log("screen file " + platform::LogQuote(asked) + ": " + dos::MapPath(found));
}

bool CarrierLost() {
  return DoorState.CarrierCheck && DoorState.DoorPort != nullptr && !PortCarrier(DoorState.DoorPort);
}

}  // namespace

bool FileExists(const Str255& name) {
  uint8_t attr = 0;
  if (dos::GetAttributes(Cut79(name), attr) != dos::kOk) return false;
  return (attr & (dos::kAttrDirectory | dos::kAttrVolume)) == 0;
}

void SetShareMode(bool othersMayRead, bool othersMayWrite) {
  uint8_t sharing;
  if (othersMayRead && othersMayWrite) sharing = dos::kDenyNone;
  else if (othersMayRead) sharing = dos::kDenyWrite;
  else if (othersMayWrite) sharing = dos::kDenyRead;
  else sharing = dos::kDenyAll;
  dos::FileMode = static_cast<uint8_t>(dos::kAccessReadWrite | sharing);
}

void AssignShared(dos::TextFile& f, const Str255& name, bool othersMayRead, bool othersMayWrite) {
  SetShareMode(othersMayRead, othersMayWrite);
  f = dos::TextFile{};
  f.handle = 0xFFFF;
  f.mode = dos::TextMode::Closed;
  f.bufSize = 128;
  f.bufPos = 0;
  f.bufEnd = 0;
  f.openProc = SharedOpen;
  const size_t n = std::min(name.size(), kMaxName);
  std::copy_n(name.begin(), n, f.name.begin());
  f.name[n] = '\0';
}

int SharedOpen(dos::TextFile& f) {
  const uint8_t mode = static_cast<uint8_t>((dos::FileMode & ~0x07) | dos::kAccessRead);
  uint16_t handle = 0;
  const int err = dos::Open(NameOf(f), mode, handle);
  if (err != dos::kOk) {
    f.mode = dos::TextMode::Closed;
    return err;
  }
  f.handle = handle;
  f.openMode = mode;
  f.bufPos = 0;
  f.bufEnd = 0;
  f.inOutProc = SharedRead;
  f.flushProc = NoFlush;
  f.closeProc = SharedClose;
  return dos::kOk;
}

bool ResetWithRetry(dos::TextFile& f) {
  int count = 0;
  bool ok;
  do {
    ok = dos::Reset(f) == dos::kOk;
    ++count;
  } while (!ok && count <= kResetRetries);
  return ok;
}

void ShowTextFile(const Str255& name, bool paging) {
  dos::TextFile f;
  AssignShared(f, Cut79(name), true, true);
  if (!ResetWithRetry(f)) {
    if (platform::LogOn())
      platform::Log("screen file " + platform::LogQuote(name) + ": could not be opened through " +
                    std::to_string(kResetRetries + 1) + " attempts");
    return;
  }
  const uint16_t screenLength = static_cast<uint16_t>(DoorInfoNumber(DoorInfoField::ScreenLength));
  const uint16_t pageAt = static_cast<uint16_t>(screenLength - 1);
  uint8_t lines = 0;
  uint8_t next = 0;
  // `more`: a character follows that is not the end of the file (physical or Ctrl-Z).
  bool more = Next(f, next);
  while (more && !CarrierLost()) {
    Take(f);
    DoorWriteChar(next);
    more = Next(f, next);
    if (more && next != kCr) continue;
    // A line end (or the end of the file) follows: skip the CR and one LF after it.
    if (more) {
      Take(f);
      if (Next(f, next) && next == kLf) Take(f);
    }
    DoorNewLine();
    ++lines;
    if (paging && static_cast<uint16_t>(lines) >= pageAt) {
      DoorSaveCursor();
      DoorWrite("More [Y/n] >");
      const uint8_t key = DoorGetKey();
      if (key == 'N' || key == 'n') {
        dos::CloseText(f);
        // What is still queued goes; the line end that closes the display comes after
        // the flush, so the caller always receives it.
        FlushAll();
        DoorNewLine();
        return;
      }
      DoorRestoreCursor();
      lines = 0;
    }
    more = Next(f, next);
  }
  dos::CloseText(f);
}

Str255 FindScreenFile(const Str255& name, bool ansi) {
  const Str255 n = Cut79(name);
  if (FileExists(n)) return n;
  if (ansi && FileExists(n + ".ANS")) return n + ".ANS";
  if (FileExists(n + ".ASC")) return n + ".ASC";
  return {};
}

void DoorDisplayFile(const Str255& name, bool paging) {
  const Str255 n = Cut79(name);
  const Str255 found = FindScreenFile(name, DoorState.AnsiOn);
  if (!found.empty()) {
    LogScreenFile(name, found);
    ShowTextFile(found, paging);
  } else if (platform::LogOn()) {
    std::string tried = dos::MapPath(n);
    if (DoorState.AnsiOn) tried += ", " + dos::MapPath(n + ".ANS");
    tried += ", " + dos::MapPath(n + ".ASC");
    platform::Log("screen file " + platform::LogQuote(name) + ": not found (tried " + tried + ")");
  }
}

// Buffered text files on DOS handles: the open, in-out and close procedures of the
// reading driver and the character and line reads on top of its buffer.
#include "platform/dos/text_file.h"

#include <algorithm>

#include "platform/dos/files.h"

namespace platform::dos {
namespace {

constexpr uint8_t kCtrlZ = 0x1A;

void Fail(TextFile& f, int err) {
  if (f.lastError == 0) f.lastError = err;
}

// Makes a character available at bufPos, refilling the buffer when it is used up.
// False at the physical end or on an error (then recorded in lastError).
bool Fill(TextFile& f) {
  if (f.mode != TextMode::Input) {
    Fail(f, f.mode == TextMode::Closed ? kFileNotOpen : kFileNotOpenForInput);
    return false;
  }
  // Keep a foreign in-out procedure from steering reads outside the buffer.
  f.bufEnd = std::min<uint16_t>(f.bufEnd, static_cast<uint16_t>(f.buffer.size()));
  if (f.bufPos < f.bufEnd) return true;
  if (f.inOutProc == nullptr) return false;
  f.bufPos = f.bufEnd = 0;
  int err = f.inOutProc(f);
  f.bufEnd = std::min<uint16_t>(f.bufEnd, static_cast<uint16_t>(f.buffer.size()));
  if (f.bufPos > f.bufEnd) f.bufPos = f.bufEnd;
  if (err != 0) {
    Fail(f, err);
    f.bufPos = f.bufEnd = 0;
    return false;
  }
  return f.bufPos < f.bufEnd;
}

}  // namespace

void Assign(TextFile& f, std::string_view name) {
  f = TextFile{};
  size_t n = std::min(name.size(), f.name.size() - 1);
  std::copy_n(name.begin(), n, f.name.begin());
  f.name[n] = '\0';
  f.openProc = TextOpenRead;
}

int Reset(TextFile& f) {
  if (f.mode != TextMode::Closed) CloseText(f);
  f.lastError = 0;
  f.bufPos = f.bufEnd = 0;
  if (f.openProc == nullptr) {
    f.lastError = kFileNotAssigned;
    return kFileNotAssigned;
  }
  f.mode = TextMode::Input;
  int err = f.openProc(f);
  if (err != 0) {
    f.mode = TextMode::Closed;
    f.lastError = err;
  }
  return err;
}

int CloseText(TextFile& f) {
  if (f.mode == TextMode::Closed) {
    Fail(f, kFileNotOpen);
    return kFileNotOpen;
  }
  if (f.closeProc != nullptr) {
    int err = f.closeProc(f);
    if (err != 0) {
      Fail(f, err);
      return err;
    }
  }
  f.mode = TextMode::Closed;
  f.bufPos = f.bufEnd = 0;
  return kOk;
}

bool Eof(TextFile& f) { return !Fill(f) || f.buffer[f.bufPos] == kCtrlZ; }

bool PeekChar(TextFile& f, uint8_t& ch) {
  if (Eof(f)) {
    ch = kCtrlZ;
    return false;
  }
  ch = f.buffer[f.bufPos];
  return true;
}

bool ReadChar(TextFile& f, uint8_t& ch) {
  if (!PeekChar(f, ch)) return false;
  ++f.bufPos;
  return true;
}

std::string ReadLine(TextFile& f) {
  std::string line;
  uint8_t ch;
  while (ReadChar(f, ch)) {
    if (ch == '\r') {
      uint8_t next;
      if (PeekChar(f, next) && next == '\n') ++f.bufPos;
      break;
    }
    if (ch == '\n') break;
    if (line.size() < 255) line.push_back(static_cast<char>(ch));
  }
  return line;
}

int TextOpenRead(TextFile& f) {
  uint8_t mode = static_cast<uint8_t>((FileMode & ~0x07) | kAccessRead);
  uint16_t h = 0;
  int err = Open(f.name.data(), mode, h);
  if (err != kOk) {
    f.mode = TextMode::Closed;
    return err;
  }
  f.handle = h;
  f.openMode = mode;
  f.inOutProc = TextReadBuffer;
  f.flushProc = nullptr;
  f.closeProc = TextCloseHandle;
  return kOk;
}

int TextReadBuffer(TextFile& f) {
  uint32_t got = 0;
  uint32_t want = std::min<uint32_t>(f.bufSize, static_cast<uint32_t>(f.buffer.size()));
  int err = Read(f.handle, f.buffer.data(), want, got);
  f.bufPos = 0;
  f.bufEnd = static_cast<uint16_t>(got);
  return err;
}

int TextCloseHandle(TextFile& f) {
  int err = Close(f.handle);
  if (err == kOk) {
    f.mode = TextMode::Closed;
    f.handle = 0xFFFF;
  }
  return err;
}

}  // namespace platform::dos

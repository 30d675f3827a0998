// Fuzzes the text-file reader: arbitrary bytes through an in-memory in-out procedure,
// read by lines and characters with a buffer size chosen by the input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/check.h"
#include "platform/dos/text_file.h"

namespace {

const uint8_t* data = nullptr;
size_t size = 0, offset = 0;

// Delivers the next bufSize bytes of the input.
int MemoryRead(platform::dos::TextFile& f) {
  size_t n = std::min<size_t>({size_t{f.bufSize}, f.buffer.size(), size - offset});
  for (size_t i = 0; i < n; ++i) f.buffer[i] = data[offset + i];
  offset += n;
  f.bufPos = 0;
  f.bufEnd = static_cast<uint16_t>(n);
  return 0;
}

int MemoryOpen(platform::dos::TextFile& f) {
  f.inOutProc = MemoryRead;
  f.closeProc = nullptr;
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in, size_t len) {
  if (len < 2) return 0;
  uint16_t bufSize = static_cast<uint16_t>(1 + in[0] % 128);
  uint8_t pattern = in[1];  // bit i: operation i is a character read instead of a line
  data = in + 2;
  size = len - 2;
  offset = 0;

  platform::dos::TextFile f;
  platform::dos::Assign(f, "fuzz");
  f.openProc = MemoryOpen;
  f.bufSize = bufSize;
  fuzzing::Check(platform::dos::Reset(f) == 0);
  size_t consumed = 0;
  for (int op = 0; !platform::dos::Eof(f); ++op) {
    fuzzing::Check(static_cast<size_t>(op) <= size);  // every operation takes at least one byte
    if (pattern & (1u << (op % 8))) {
      uint8_t ch = 0;
      fuzzing::Check(platform::dos::ReadChar(f, ch));
      fuzzing::Check(ch != 0x1A);
      ++consumed;
    } else {
      std::string line = platform::dos::ReadLine(f);
      fuzzing::Check(line.size() <= 255);
      fuzzing::Check(line.find_first_of("\r\n\x1A") == std::string::npos);
      consumed += line.size();
    }
    fuzzing::Check(f.bufPos <= f.bufEnd && f.bufEnd <= f.buffer.size());
  }
  fuzzing::Check(consumed <= size);
  fuzzing::Check(f.lastError == 0);
  fuzzing::Check(platform::dos::CloseText(f) == 0);
  return 0;
}

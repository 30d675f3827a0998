// Fuzzes ParseRedirection as the exec calls it (Start at the first "<" or ">"). A success
// cuts the command line at Start and stores non-empty names free of delimiters (one
// leading ">" for append) that parse back the same from their own notation; a failure
// leaves the command line alone. Whatever was stored is freed by its owner, also after a
// failure or an allocation that the heap refused (the first input byte picks which one).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "comm/port.h"
#include "fuzz/check.h"
#include "kit/shell/program_search.h"
#include "kit/shell/redirection.h"

namespace {

int allocationsLeft = -1;  // -1: every allocation succeeds

bool CountedAllocation(uint32_t) {
  if (allocationsLeft < 0) return true;
  if (allocationsLeft == 0) return false;
  --allocationsLeft;
  return true;
}

// The file name of a stored entry: one leading ">" (append) taken off.
std::string FileName(const Str255& stored) {
  return !stored.empty() && stored[0] == '>' ? stored.substr(1) : stored;
}

struct Names {
  HeapString in = nullptr, out = nullptr, err = nullptr;
  ~Names() {
    FreeHeapString(in);
    FreeHeapString(out);
    FreeHeapString(err);
  }
};

bool Parse(Str255& line, Names& n) {
  const size_t first = line.find_first_of("<>");
  fuzzing::Check(first != std::string::npos);
  return ParseRedirection(line, first + 1, n.in, n.out, n.err);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Str255 line(reinterpret_cast<const char*>(data + 1), size - 1);
  Cut255(line);
  const size_t first = line.find_first_of("<>");
  if (first == std::string::npos) return 0;
  const Str255 original = line;
  const int32_t blocks = MemBlocksInUse();
  MemAllocFilter = CountedAllocation;
  allocationsLeft = data[0] < 4 ? data[0] : -1;
  {
    Names n;
    const bool ok = Parse(line, n);
    allocationsLeft = -1;
    if (!ok) {
      fuzzing::Check(line == original);
    } else {
      fuzzing::Check(line == original.substr(0, first));
      fuzzing::Check(n.in != nullptr || n.out != nullptr || n.err != nullptr);
      const HeapString slots[] = {n.in, n.out, n.err};
      for (const HeapString s : slots) {
        if (s == nullptr) continue;
        const std::string name = FileName(HeapText(s));
        fuzzing::Check(!name.empty());
        for (char c : name) fuzzing::Check(!IsDelimiterChar(c));
        fuzzing::Check(original.find(name, first) != std::string::npos);
      }
      fuzzing::Check(n.in == nullptr || HeapText(n.in)[0] != '>');  // input has no append form
      // The names written in their own notation parse back the same.
      // A blank after the notation keeps a name starting with "&" apart from ">&".
      auto notation = [](const char* mark, const Str255& stored) {
        const bool append = stored[0] == '>';
        return mark + std::string(append ? ">" : "") + " " + FileName(stored) + " ";
      };
      Str255 again = "PROG ";
      if (n.in != nullptr) again += notation("<", HeapText(n.in));
      if (n.out != nullptr) again += notation(">", HeapText(n.out));
      if (n.err != nullptr) again += notation(">&", HeapText(n.err));
      if (again.size() <= 255) {
        Names m;
        fuzzing::Check(Parse(again, m));
        fuzzing::Check(again == "PROG ");
        fuzzing::Check(HeapText(m.in) == HeapText(n.in));
        fuzzing::Check(HeapText(m.out) == HeapText(n.out));
        fuzzing::Check(HeapText(m.err) == HeapText(n.err));
      }
    }
  }
  MemAllocFilter = nullptr;
  fuzzing::Check(MemBlocksInUse() == blocks);
  return 0;
}

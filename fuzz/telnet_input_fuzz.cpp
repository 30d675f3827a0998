// Fuzzes the telnet filter with a caller's bytes: fed whole or split, the door gets the
// same data and the caller the same answers, never more data than was sent; and any
// data the door sends comes out of a second filter unchanged but for CR NUL / CR LF.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/host/line/line_telnet.h"

namespace {

// What the receiving side delivers for plain data: CR NUL and CR LF become CR.
std::vector<uint8_t> FoldCr(const uint8_t* p, size_t n) {
  std::vector<uint8_t> out;
  bool cr = false;
  for (size_t i = 0; i < n; ++i) {
    if (cr && (p[i] == 0 || p[i] == '\n')) {
      cr = false;
      continue;
    }
    cr = p[i] == '\r';
    out.push_back(p[i]);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t step = data[0] % 5 + 1;
  const bool offer = (data[0] & 0x80) != 0;
  const uint8_t* in = data + 1;
  const size_t n = size - 1;

  platform::TelnetFilter whole(offer);
  std::vector<uint8_t> dataA, replyA;
  whole.FromPeer(in, n, dataA, replyA);
  if (dataA.size() > n) std::abort();

  platform::TelnetFilter split(offer);
  std::vector<uint8_t> dataB, replyB;
  for (size_t i = 0; i < n; i += step) split.FromPeer(in + i, i + step <= n ? step : n - i, dataB, replyB);
  if (dataA != dataB || replyA != replyB) std::abort();

  // Door to caller and back through a fresh filter.
  platform::TelnetFilter sender(false), receiver(false);
  std::vector<uint8_t> wire, got, answers;
  sender.ToPeer(in, n, wire);
  receiver.FromPeer(wire.data(), wire.size(), got, answers);
  if (got != FoldCr(in, n) || !answers.empty()) std::abort();
  return 0;
}

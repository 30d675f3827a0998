// A fuzz target's assertion: a broken property ends the run, so the fuzzer keeps the input.
#pragma once
#include <cstdlib>

namespace fuzzing {

inline void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace fuzzing

// Test seams for program ends and plain console messages: a halt hook that throws the
// exit code back to the test, and a stdout writer that captures what the kit prints.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

namespace testsupport {

struct Halted {
  int code;
};
[[noreturn]] inline void ThrowHalt(int code) { throw Halted{code}; }

// Runs f, which must end the program through ThrowHalt; returns the exit code.
inline int ExitCodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Halted& h) {
    return h.code;
  }
  ADD_FAILURE() << "the program did not end";
  return -1;
}

// What the kit wrote to the console's standard output; tests clear it themselves.
inline std::string gStdout;
inline void CaptureStdout(std::string_view text) { gStdout += text; }

}  // namespace testsupport

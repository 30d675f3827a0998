// Test seams for program ends and plain console messages: a halt hook that throws the
// exit code back to the test, and a stdout writer that captures what the kit prints.
#pragma once
#include <string>
#include <string_view>

namespace testsupport {

struct Halted {
  int code;
};
[[noreturn]] inline void ThrowHalt(int code) { throw Halted{code}; }

// What the kit wrote to the console's standard output; tests clear it themselves.
inline std::string gStdout;
inline void CaptureStdout(std::string_view text) { gStdout += text; }

}  // namespace testsupport

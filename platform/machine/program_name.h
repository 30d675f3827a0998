// The program's name as its messages and log lines give it ("glyphbox: ...",
// "glyphbox[PID]"): set once by the door's start, before anything is written.
#pragma once
#include <string>
#include <string_view>

namespace platform {

void SetProgramName(std::string_view name);
// "glyphbox" until a door names itself.
const std::string& ProgramName();

}  // namespace platform

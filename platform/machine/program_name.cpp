/*
 * Keeps the name in a function-local static, built at first use whichever function is called
 * first.
 */
#include "platform/machine/program_name.h"

namespace platform {

namespace {
std::string& Name() {
  static std::string name = "glyphbox";
  return name;
}
}  // namespace

void SetProgramName(std::string_view name) {
  if (!name.empty()) Name() = std::string(name);
}

const std::string& ProgramName() {
  return Name();
}

}  // namespace platform

// zephyr-drop's log and standard-error messages.
#include "tools/drop/drop_log.h"

#include <cstdlib>
#include <iostream>

#include "platform/host/log_file.h"
#include "platform/machine/log.h"
#include "platform/machine/program_name.h"

bool StartDropLog(const std::string& command) {
  // Set before the log opens, so its lines carry this program's name and not the door's.
  platform::SetProgramName("zephyr-drop");
  const char* target = std::getenv("ZEPHYR_LOG");
  // Logging is optional: unset and empty both count as success.
  if (target == nullptr || target[0] == '\0') return true;
  std::string error;
  if (!platform::StartLog(target, error)) {
    std::cerr << "zephyr-drop: " << error << "\n";
    return false;
  }
  platform::Log("start: " + platform::LogText(command));
  return true;
}

// RunDoor also calls this in the forked child when chdir or execvp fails.
void DropSay(const std::string& text) {
  std::cerr << "zephyr-drop: " << text << "\n";
  platform::Log(text);
}

void DropNote(const std::string& text) {
  platform::Log(text);
}

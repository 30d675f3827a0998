// The lines kept for standard error at the end of the program.
#include "platform/machine/exit_notes.h"

#include <utility>

namespace platform {

namespace {
// Notes beyond this many are dropped: a hint is worth one line, not a flood.
constexpr size_t kMaxNotes = 32;

std::vector<std::string>& Notes() {
  static std::vector<std::string> notes;
  return notes;
}
}  // namespace

void AddExitNote(std::string line) {
  if (Notes().size() < kMaxNotes) Notes().push_back(std::move(line));
}

std::vector<std::string> TakeExitNotes() {
  return std::exchange(Notes(), {});
}

}  // namespace platform

// Lines for standard error that must not be covered by the local screen: kept while the
// program runs and written once the terminal has been given back at the end.
#pragma once
#include <string>
#include <vector>

namespace platform {

// Keeps one line (without its line end) for the end of the program.
void AddExitNote(std::string line);
// The lines kept so far, in order; taking them empties the list.
std::vector<std::string> TakeExitNotes();

}  // namespace platform

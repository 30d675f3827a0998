// Writing all of a text to a non-blocking descriptor, giving up on one that takes nothing
// for a while (a terminal or a peer that stopped reading never holds the program).
#pragma once
#include <string_view>

namespace platform {

// Writes `text` to `fd`, waiting at most `stallMs` at a time for room; 0 when all of it
// was written, else the error (EAGAIN when the descriptor took nothing for `stallMs`).
// A socket is sent to without SIGPIPE.
int WriteWithin(int fd, std::string_view text, int stallMs, bool socket = false);

}  // namespace platform

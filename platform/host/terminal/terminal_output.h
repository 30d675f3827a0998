// What the terminal renderer writes, held in memory and moved to the terminal without
// blocking. The renderer (ncurses) writes with plain blocking write() calls on its own
// descriptor; that descriptor is pointed at an in-memory file, so a terminal that stops
// reading (a stopped terminal emulator, a stalled ssh session, a pty nobody reads) never
// holds the door in a write. The held bytes leave through a non-blocking description of
// the terminal as it takes them; the bridge renders again only once they have all gone.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// At the end (and before a shell) the terminal gets this long without taking anything to
// take what is still held for it; one that stays stuck is left.
inline constexpr int kTerminalStallMs = 300;

class TerminalOutput {
 public:
  TerminalOutput() = default;
  ~TerminalOutput();
  TerminalOutput(const TerminalOutput&) = delete;
  TerminalOutput& operator=(const TerminalOutput&) = delete;

  // From now on what is written to `rendererFd` lands in memory, for `terminalFd`; false
  // (with the reason, nothing changed) when the system cannot give either descriptor.
  bool Start(int rendererFd, int terminalFd, std::string& why);
  // Closes this side's descriptors (the renderer's one keeps writing into memory).
  void Stop();
  bool Started() const { return memFd_ >= 0; }

  // Takes what the renderer has written since the last call into the held bytes.
  void Collect();
  // Holds bytes of our own after the renderer's.
  void Append(std::string_view bytes) { held_.append(bytes); }
  // Moves held bytes to the terminal as far as it takes them now, without waiting; true
  // when nothing is left held.
  bool Push();
  // Pushes and waits for the terminal to take what is held, giving up once it has taken
  // nothing for `stallMs`; true when nothing is left held.
  bool Drain(int stallMs);
  // Forgets what is held (the terminal will not see it).
  void Discard() {
    held_.clear();
    sent_ = 0;
  }

  bool Holding() const { return sent_ < held_.size(); }
  size_t HeldBytes() const { return held_.size() - sent_; }
  // The terminal's descriptor for writes (non-blocking; -1 before Start).
  int WriteFd() const { return writeFd_; }
  // A write failed for good (the terminal has gone): held bytes are dropped from then on.
  bool Broken() const { return broken_; }

 private:
  // One non-blocking write of held bytes; false when the terminal takes no more now.
  bool WriteSome();

  int memFd_ = -1;
  int writeFd_ = -1;
  bool sharedFlags_ = false;  // writeFd_ shares the terminal's flags: O_NONBLOCK per write
  bool broken_ = false;
  std::string held_;
  size_t sent_ = 0;  // bytes of held_ already written
};

}  // namespace platform

// The screen as the sysop's console last got it. The door's side turns the console model's
// changes into screen updates against it (only the rows that changed, or the whole screen
// after a reset or a mode change); the console's side applies them to a model of its own,
// which its terminal renderer then shows as a local run shows the door's.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/bios/console.h"
#include "platform/host/console/console_protocol.h"

namespace platform {

class ScreenMirror {
 public:
  // Forgets what the console has: the next update holds the whole screen.
  void Reset() { valid_ = false; }
  // The update that brings the console from what it last got to `console`; false (and
  // nothing to send) when nothing changed.
  bool Update(const Console& console, console_protocol::ScreenUpdate& update);

 private:
  bool valid_ = false;
  bool countersKnown_ = false;
  uint8_t mode_ = 3, rows_ = 25;
  uint8_t cursorX_ = 1, cursorY_ = 1, cursorStart_ = 6, cursorEnd_ = 7;
  unsigned bells_ = 0, toneStarts_ = 0;
  std::vector<Cell> cells_;
};

// Applies an update (checked by DecodeScreen) to a console model: the mode and rows, the
// cells, the cursor and its shape; a bell or tone rings the model's bell once.
void ApplyScreenUpdate(const console_protocol::ScreenUpdate& update, Console& console);

}  // namespace platform

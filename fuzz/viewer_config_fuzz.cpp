// Fuzz target: arbitrary bytes as GLYPHBOX.CFG. The loader must keep every line within
// 255 characters without line-end bytes, and a line drawn as the status bar's title must
// stay on the bar's two rows.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/viewer.h"
#include "fuzz/check.h"
#include "kit/console/status_bar.h"
#include "kit/core/door_state.h"
#include "platform/machine/machine.h"

namespace {

char ScratchDir[] = "/tmp/glyphbox-cfg-fuzz-XXXXXX";

void RemoveScratchDir() {
  std::remove((std::string(ScratchDir) + "/GLYPHBOX.CFG").c_str());
  rmdir(ScratchDir);
}

// A scratch directory as the current directory, made once per process (the viewer reads
// its configuration from the current directory; give the fuzzer absolute corpus paths).
void EnterScratchDir() {
  static bool done = false;
  if (done) return;
  fuzzing::Check(mkdtemp(ScratchDir) != nullptr);
  fuzzing::Check(chdir(ScratchDir) == 0);
  std::atexit(RemoveScratchDir);
  done = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  EnterScratchDir();
  FILE* f = std::fopen("GLYPHBOX.CFG", "wb");
  fuzzing::Check(f != nullptr);
  if (size > 0) fuzzing::Check(std::fwrite(data, 1, size, f) == size);
  std::fclose(f);

  platform::ResetMachine();
  ResetDoorState();
  ResetStatusBar();
  LoadViewerConfig();
  for (const Str255& line : ViewerConfig) {
    fuzzing::Check(line.size() <= 255);
    fuzzing::Check(line.find('\r') == std::string::npos && line.find('\n') == std::string::npos);
    fuzzing::Check(line.find('\x1a') == std::string::npos);
  }

  // Any line as the title: the bar stays on rows 1-2 and the window below is untouched.
  platform::Console& con = platform::machine().console;
  for (int slot = 1; slot <= 8; ++slot) {
    DoorState.DoorTitle = " " + CenterText(EntryCaption(slot), 84, ' ');
    ShowBarPage(9);
    fuzzing::Check(con.WindowTop() == 3);
    for (int r = 3; r <= con.Rows(); ++r) fuzzing::Check(con.RowText(r) == std::string(80, ' '));
  }
  return 0;
}

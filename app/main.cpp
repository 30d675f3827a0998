// GlyphBox's program entry: its long options, the platform start every door runs, then
// the viewer.
#include "app/long_options.h"
#include "app/viewer.h"
#include "kit/core/door_main.h"
#include "platform/dos/program.h"

int GlyphBoxMain(int argc, char** argv) {
  platform::dos::SetCommandLine(argc, argv);
  int longOptionCode = 0;
  if (RunLongOption(longOptionCode)) return longOptionCode;
  if (const int code = DoorPlatformStart(argc, argv, "glyphbox")) return code;
  ViewerMain();
}

// GlyphBox's program entry: the platform start every door runs, then the viewer.
#include "app/viewer.h"
#include "kit/core/door_main.h"

int GlyphBoxMain(int argc, char** argv) {
  if (const int code = DoorPlatformStart(argc, argv, "glyphbox")) return code;
  ViewerMain();
}

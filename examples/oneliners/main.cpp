// The one-liner wall's entry: the kit's platform start, the door, the exit path.
#include <zephyr/kit/core/door_main.h>

#include "oneliners.h"

int main(int argc, char** argv) {
  if (const int code = DoorPlatformStart(argc, argv, "oneliners")) return code;
  OneLinersMain();
}

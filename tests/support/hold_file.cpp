// hold_file: opens a file through the DOS file layer with a given open-mode byte and keeps
// it open, so end-to-end tests can lock a host BBS file against the door the way another
// node or the BBS would.
//
//   hold_file PATH MODE [SECONDS]
//
// MODE is the open-mode byte (0x12 read-write deny all, 0x22 read-write deny write, ...).
// Prints "held" once the file is open (or "refused N" with the DOS error and exits 1),
// then keeps it open for SECONDS, or until it is killed when no time is given.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/dos/files.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: hold_file PATH MODE [SECONDS]\n");
    return 2;
  }
  char* end = nullptr;
  const unsigned long mode = std::strtoul(argv[2], &end, 0);
  if (*end != '\0' || mode > 0xFF) {
    std::fprintf(stderr, "hold_file: bad open mode \"%s\"\n", argv[2]);
    return 2;
  }
  uint16_t handle = 0;
  const int err = platform::dos::Open(argv[1], static_cast<uint8_t>(mode), handle);
  if (err != platform::dos::kOk) {
    std::printf("refused %d\n", err);
    std::fflush(stdout);
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  if (argc == 4) {
    const double seconds = std::strtod(argv[3], nullptr);
    usleep(static_cast<useconds_t>(seconds * 1e6));
    platform::dos::Close(handle);
    return 0;
  }
  for (;;) pause();
}

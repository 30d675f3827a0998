// Fuzzes what the door reads from a console on its socket: the bytes go to a real console
// server on a connection of their own, which may attach, type keys, feed the sysop's shell
// or speak nonsense. The door must never crash, never take a key from a connection that
// has not attached, and stay able to serve the next console. The frame reader must cut
// the same frames whatever the reads' sizes.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/console_frames.h"
#include "fuzz/scratch_dir.h"
#include "platform/host/console/console_protocol.h"
#include "platform/host/console/console_server.h"
#include "platform/host/console/console_socket.h"
#include "platform/machine/machine.h"

namespace cp = platform::console_protocol;

namespace {

int64_t gNow = 1;
int64_t Now() {
  return gNow;
}

void Drain(int fd) {
  char buf[65536];
  while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  bool wholeError = false, splitError = false;
  const std::vector<cp::Frame> whole = fuzzing::Frames(cp::Reader::Door, bytes, bytes.size() + 1, wholeError);
  const std::vector<cp::Frame> split = fuzzing::Frames(cp::Reader::Door, bytes, 3, splitError);
  if (whole.size() != split.size() || wholeError != splitError) std::abort();
  for (size_t i = 0; i < whole.size(); ++i)
    if (whole[i].type != split[i].type || whole[i].payload != split[i].payload) std::abort();

  static platform::ConsoleServer* server = [] {
    const std::string& dir = fuzzing::EnterScratchDir("console-door");
    auto* s = new platform::ConsoleServer();
    s->nowNs = Now;
    std::string why;
    if (!s->Start(dir + "/fuzz.sock", why)) std::abort();
    return s;
  }();
  static const std::string path = fuzzing::EnterScratchDir("console-door") + "/fuzz.sock";

  platform::Keyboard& kb = platform::machine().keyboard;
  kb.SetHead(kb.Tail());
  const int fd = platform::ConnectUnixSocket(path);
  if (fd < 0) std::abort();
  server->Service();
  // The input in pieces, each serviced as it comes, then the connection's end.
  const bool attaches = !whole.empty() && whole[0].type == cp::MessageType::Attach;
  for (size_t i = 0; i < bytes.size(); i += 512) {
    const std::string_view piece = bytes.substr(i, 512);
    if (send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) < 0) break;
    gNow += 20'000'000;
    server->Service();
    server->Flush();
    Drain(fd);
  }
  if (!attaches && kb.KeyPressed()) std::abort();
  if (server->Attached()) {
    std::string slave;
    if (server->OpenShell(slave)) server->CloseShell();
  }
  close(fd);
  server->Service();
  if (server->Attached()) std::abort();
  return 0;
}

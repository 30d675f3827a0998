// What the door tells the host side about the call it serves: its node and the caller's
// name, which the sysop's console socket shows to `zephyr-console list`.
#pragma once
#include <string>
#include <string_view>

namespace platform {

struct DoorCall {
  int node = -1;       // -1 until the door has read its switches
  bool local = false;  // a local call: nobody on a line
  std::string caller;  // the caller's name as the BBS gave it (CP437); "" when unknown
};

void SetDoorCall(int node, bool local, std::string_view caller);
const DoorCall& CurrentDoorCall();

}  // namespace platform

// The door's call as the host side shows it.
#include "platform/machine/door_call.h"

namespace platform {

namespace {

DoorCall gCall;

}  // namespace

void SetDoorCall(int node, bool local, std::string_view caller) {
  gCall.node = node;
  gCall.local = local;
  gCall.caller.assign(caller);
}

const DoorCall& CurrentDoorCall() {
  return gCall;
}

}  // namespace platform

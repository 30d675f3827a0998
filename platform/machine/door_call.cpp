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

void SetDoorActivity(DoorActivity activity, int slot) {
  if (activity != DoorActivity::Slot) slot = 0;
  if (activity == gCall.activity && slot == gCall.slot) return;
  gCall.activity = activity;
  gCall.slot = slot;
  ++gCall.statusGeneration;
}

void SetDoorMinutesLeft(int minutes) {
  if (minutes < -1) minutes = 0;
  if (minutes == gCall.minutesLeft) return;
  gCall.minutesLeft = minutes;
  ++gCall.statusGeneration;
}

const DoorCall& CurrentDoorCall() {
  return gCall;
}

DoorActivityScope::DoorActivityScope(DoorActivity activity, int slot)
    : previous_(gCall.activity), previousSlot_(gCall.slot) {
  SetDoorActivity(activity, slot);
}

DoorActivityScope::~DoorActivityScope() {
  // The exit path's Ending stays: the program ends from inside the scope.
  if (gCall.activity != DoorActivity::Ending) SetDoorActivity(previous_, previousSlot_);
}

}  // namespace platform

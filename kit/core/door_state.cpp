// The kit's one global record for the call.
#include "kit/core/door_state.h"

#include "platform/machine/machine.h"

DoorStateRec DoorState;

void ResetDoorState() { DoorState = DoorStateRec{}; }

void MarkCallStart() {
  const platform::DosDateTime now = platform::machine().Now();
  DoorState.StartHour = static_cast<uint16_t>(now.hour);
  DoorState.StartMinute = static_cast<uint16_t>(now.minute);
}

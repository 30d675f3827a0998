// The kit's one global record for the call.
#include "kit/core/door_state.h"

DoorStateRec DoorState;

void ResetDoorState() { DoorState = DoorStateRec{}; }

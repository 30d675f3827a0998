// The COM port a DOOR.SYS or DORINFO names ("COM1:", "COM0" for a local logon).
#pragma once
#include "tools/drop/drop_reader.h"

// Reads line n as COM0..COM8, the colon optional, any case: port 0 is a local logon.
bool ReadComPort(DropReader& reader, size_t n, DropCall& call);

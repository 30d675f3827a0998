// The modem object bound to the open port: hang-up by dropping DTR.
#pragma once
#include <cstdint>

struct ComPort;

struct ModemObject {
  ComPort* ModemPort = nullptr;
  int32_t ConnectBaud = 0;
};

// How long DTR stays down for a hang-up.
constexpr int32_t HangUpTicks = 8;

// Creates the modem object for port p; m is nil (and PortResult 8) when out of memory.
void ModemInit(ModemObject*& m, ComPort* p);
// Hangs up: DTR down for HangUpTicks, then up again.
void ModemHangUp(ModemObject* m);
// Frees the object; the caller's pointer is left as it is.
void ModemDone(ModemObject* m);

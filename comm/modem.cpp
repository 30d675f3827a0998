// The modem object and the DTR hang-up.
#include "comm/modem.h"

#include <new>

#include "comm/port.h"

// Wraps a port in a heap block that keeps the connect rate. Hanging up pulses DTR low, blocking
// the caller for HangUpTicks, and clears that rate. Freeing the object leaves the port open.
void ModemInit(ModemObject*& m, ComPort* p) {
  PortResult = PortOk;
  m = nullptr;
  void* block = nullptr;
  if (!MemAlloc(block, sizeof(ModemObject))) {
    PortError(p, PortOutOfMemory);
    return;
  }
  m = new (block) ModemObject;
  m->ModemPort = p;
  m->ConnectBaud = 0;
}

void ModemHangUp(ModemObject* m) {
  PortResult = PortOk;
  if (m == nullptr) return;
  PortSetDTR(m->ModemPort, false);
  PortDelayTicks(HangUpTicks);
  PortSetDTR(m->ModemPort, true);
  m->ConnectBaud = 0;
}

void ModemDone(ModemObject* m) {
  void* block = m;
  MemFree(block, sizeof(ModemObject));
}

// A caller's line behind the port driver table for kit tests: scripted received bytes,
// captured output, a carrier switch. Bind it with BindScriptedPort and point gLine at it.
#pragma once
#include <cstdint>
#include <deque>
#include <string>

#include "comm/port.h"
#include "kit/core/door_state.h"

namespace testsupport {

struct ScriptedPort {
  std::deque<uint8_t> rx;
  std::string tx;
  bool carrier = true;
  int charReadyCalls = 0;
  int inputFlushes = 0;
  uint16_t getCharResult = 0;  // PortResult left by the next PortGetChar
};
inline ScriptedPort* gLine = nullptr;

inline void BindScriptedPort() {
  PortDriverDefaults();
  PortDriver.PortModemStatus = [](ComPort*) -> uint8_t {
    PortResult = 0;
    return gLine->carrier ? 0x80 : 0x00;
  };
  PortDriver.PortCharReady = [](ComPort*) {
    ++gLine->charReadyCalls;
    PortResult = 0;
    return !gLine->rx.empty();
  };
  PortDriver.PortGetChar = [](ComPort*, uint8_t& c) {
    if (gLine->rx.empty()) {
      PortResult = PortNoChar;
      return;
    }
    c = gLine->rx.front();
    gLine->rx.pop_front();
    PortResult = gLine->getCharResult;
    gLine->getCharResult = 0;
  };
  PortDriver.PortPutChar = [](ComPort*, uint8_t c) {
    PortResult = 0;
    gLine->tx += static_cast<char>(c);
  };
  PortDriver.PortTransmitReady = [](ComPort*) { return true; };
  PortDriver.PortFlushBuffers = [](ComPort*, bool in, bool) {
    PortResult = 0;
    if (in) {
      gLine->rx.clear();
      ++gLine->inputFlushes;
    }
  };
}

// A remote call on the scripted line with carrier checking on, through `port`.
inline void GoRemoteOn(ComPort& port) {
  BindScriptedPort();
  DoorState.LocalMode = false;
  DoorState.CarrierCheck = true;
  DoorState.DoorPort = &port;
}

}  // namespace testsupport

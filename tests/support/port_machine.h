// A fresh emulated PC for the port and door tests: no serial ports, a manual clock at
// 2024-03-05 10:00, and the port drivers' tables as at program start.
#pragma once
#include <memory>

#include "comm/port.h"
#include "comm/uart.h"
#include "platform/bios/clock.h"
#include "platform/host/serial_ports.h"
#include "platform/machine/machine.h"

namespace testsupport {

// Resets the machine and the drivers as described; the clock, which the machine owns.
inline platform::ManualClock* ResetPortMachine() {
  platform::StopSerialPorts();
  platform::ResetMachine();
  auto clock =
      std::make_unique<platform::ManualClock>(platform::LocalMsFromDate(2024, 3, 5, 10, 0, 0));
  platform::ManualClock* const manual = clock.get();
  platform::machine().SetClock(std::move(clock));
  PortTable.fill(nullptr);
  UartDriverReset();
  PortDriverDefaults();
  PortResult = 0;
  return manual;
}

}  // namespace testsupport

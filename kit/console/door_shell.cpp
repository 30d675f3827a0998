// DoorShell with SuspendPort and ResumePort, and the Alt-J action.
#include "kit/console/door_shell.h"

#include "kit/core/door_state.h"
#include "kit/output/writer.h"
#include "kit/shell/environment.h"
#include "kit/shell/swap_exec.h"

UartState PortSaveArea{};

namespace {

// What the door passes SwapExec: EMS, XMS or a file, no pre-allocation on a network
// drive; always swap; the kit's environment copy.
constexpr uint16_t kShellMethod = 0x207;
constexpr uint16_t kShellNeed = 0xFFFF;
// Ticks the caller's pending output may take to leave before the port is put aside.
constexpr int32_t kDrainTicks = 18;

}  // namespace

void SuspendPort() {
  if (DoorState.LocalMode) return;
  // What the door wrote last ("SysOp has left the building...") still sits in the
  // transmit ring: it leaves before the interrupts stop, or it would be flushed unsent.
  PortDrainOutput(DoorState.DoorPort, kDrainTicks);
  PortSaveState(DoorState.DoorPort, PortSaveArea);
  PortDeactivate(DoorState.DoorPort, true);
}

void ResumePort() {
  if (DoorState.LocalMode) return;
  PortRestoreState(DoorState.DoorPort, PortSaveArea);
  PortActivate(DoorState.DoorPort, true);
}

uint16_t DoorShell(const Str255& command) {
  SuspendPort();
  const uint16_t result = command.empty() ? SwapExec("", "", kShellMethod, kShellNeed, true)
                                          : SwapExec("", "/C " + command, kShellMethod, kShellNeed, true);
  ResumePort();
  return result;
}

void DosShellHotKey() {
  DoorWrite("SysOp has left the building...");
  EnvSet("PROMPT=Type \"EXIT\" to return to ZEPHYR Version 2.67$_$p$g");
  DoorShell("");
  FlushAll();
  DoorWrite("Thnx for waiting.");
}

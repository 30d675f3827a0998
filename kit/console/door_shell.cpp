// DoorShell with SuspendPort and ResumePort, and the Alt-J action.
#include "kit/console/door_shell.h"

#include "kit/core/door_state.h"
#include "kit/output/writer.h"
#include "kit/shell/environment.h"
#include "kit/shell/program_search.h"
#include "kit/shell/swap_exec.h"
#include "platform/machine/door_call.h"
#include "platform/machine/log.h"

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

Str255 ShellFailureText(uint16_t result) {
  const std::string code = std::to_string(result & 0xFF);
  const Str255 comspec = ComspecPath.empty() ? Str255("COMSPEC") : ComspecPath;
  switch (result >> 8) {
    case 0x01:
      return result == 0x0101 ? "no swap medium: no EMS, no XMS and no folder a swap file can "
                                "be made in (TMP, TEMP, the current folder, the root)"
                              : "the swap code lies inside the resident part";
    case 0x02:
      if (result == 0x0207)
        return "no command processor: COMSPEC names none and COMMAND.COM is not found";
      return result == 0x0200
                 ? "the command processor " + comspec + " is not found"
                 : "the command processor's path " + comspec + " cannot be used (" + code + ")";
    case 0x03:
      return comspec + " could not be run (DOS error " + code + ")";
    case 0x04:
      return "no memory for the shell's environment";
    case 0x05:
      return "the swap medium failed while the door was written out";
    default:
      return "a redirection could not be opened (DOS error " + code + ")";
  }
}

void DosShellHotKey() {
  const platform::DoorActivityScope activity(platform::DoorActivity::Shell);
  DoorWrite("SysOp has left the building...");
  EnvSet("PROMPT=Type \"EXIT\" to return to ZEPHYR Version 2.67$_$p$g");
  const uint16_t result = DoorShell("");
  if (!LastSwap.childRan) {
    // Why, for the sysop only: the local screen and the log.
    Str255 text = "\r\nDOS shell not started: " + ShellFailureText(result) + "\r\n";
    Cut255(text);
    LocalWrite(text);
    platform::Log("shell: not started (result " + std::to_string(result) +
                  "): " + ShellFailureText(result));
  }
  FlushAll();
  DoorWrite("Thnx for waiting.");
}

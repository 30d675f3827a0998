// DoorStart: exit handler, video state, switches, host BBS records, the local/remote
// decision and the port opener.
#include "kit/core/door_start.h"

#include <cstdio>
#include <string>

#include "base/tick_timer.h"
#include "comm/fossil.h"
#include "comm/modem.h"
#include "comm/port.h"
#include "comm/uart.h"
#include "kit/console/ansi_emulator.h"
#include "kit/core/door_state.h"
#include "kit/core/records.h"
#include "kit/core/termination.h"
#include "kit/input/key_input.h"
#include "kit/output/colour_codes.h"
#include "kit/shell/environment.h"
#include "platform/dos/files.h"
#include "platform/dos/program.h"
#include "platform/dos/signals.h"
#include "platform/host/serial_ports.h"
#include "platform/machine/door_call.h"
#include "platform/machine/exit_notes.h"
#include "platform/machine/log.h"
#include "platform/machine/machine.h"
#include "platform/machine/program_name.h"

namespace {

constexpr size_t kBbsDirMax = 79;

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Node switch. Two forms are accepted: "-N3" (the digit is the third character) and
// "-N:3" (the form the error message names). A digit gives that node; a non-digit or no
// character at all ("-N") gives node 0. Anything longer than its form ("-N12", "-N:12",
// "-N3x") is error 2.
void ReadNodeSwitch(const std::string& arg) {
  char digit = 0;
  if (arg.size() == 3) {
    digit = arg[2];
  } else if (arg.size() == 4 && arg[2] == ':') {
    digit = arg[3];
  } else if (arg.size() > 2) {
    SwitchError(2);
  }
  DoorState.NodeNumber = digit >= '0' && digit <= '9' ? static_cast<uint8_t>(digit - '0') : 0;
}

// One walk over the switch arguments; every argument's form is checked on both passes.
void SwitchPass(int pass) {
  const int last = platform::dos::ParamCount();
  for (int i = DoorState.FirstSwitchParam; i <= last; ++i) {
    const std::string arg = platform::dos::ParamStr(i);
    if (arg.size() < 2 || (arg[0] != '-' && arg[0] != '/')) SwitchError(1);
    const char letter = UpperAscii(arg[1]);
    if (pass == 1) {
      switch (letter) {
        case '?': ShowSwitchHelp();
        case 'D':
          DoorState.DirectVideo = false;
          platform::machine().console.directVideo = false;
          break;
        case 'N': ReadNodeSwitch(arg); break;
        case 'Q': DoorState.QuietMode = true; break;
        default: break;
      }
    } else {
      switch (letter) {
        case 'A': DoorState.AnsiOn = false; break;
        case 'C': DoorState.CarrierCheck = false; break;
        case 'L': DoorState.LocalMode = true; break;
        case 'T': DoorState.TimeLimitOn = false; break;
        case 'I': break;  // the local screen always runs through the internal emulator
        default: break;
      }
    }
  }
}

// BbsDir from HARBOR: a backslash appended unless it ends in one, then cut to 79.
void ReadBbsDir() {
  std::string dir = EnvGet("HARBOR");
  if (!dir.empty() && dir.back() != '\\') dir += '\\';
  if (dir.size() > kBbsDirMax) dir.resize(kBbsDirMax);
  DoorState.BbsDir = dir;
}

// The switch arguments as given ("none" without any), for the log.
std::string SwitchesText() {
  std::string text;
  for (int i = DoorState.FirstSwitchParam; i <= platform::dos::ParamCount(); ++i)
    text += (text.empty() ? "" : " ") + platform::dos::ParamStr(i);
  return text.empty() ? "none" : text;
}

// Where the host BBS records are looked for, as HARBOR gave it and as a host folder.
void LogBbsDir() {
  const std::string harbor = EnvGet("HARBOR");
  const std::string folder =
      platform::dos::MapPath(DoorState.BbsDir.empty() ? "." : DoorState.BbsDir);
  uint8_t attr = 0;
  const bool exists = platform::dos::GetAttributes(folder, attr) == platform::dos::kOk &&
                      (attr & platform::dos::kAttrDirectory) != 0;
  const std::string where = "folder " + folder + (exists ? "" : ", which does not exist");
  if (harbor.empty())
    platform::Log("HARBOR is not set: the records are looked for in the current " + where);
  else
    platform::Log("HARBOR=" + platform::LogQuote(harbor) + " is BbsDir " + DoorState.BbsDir + ", " +
                  where);
}

// Why the call is local (DoorStart has just decided it is), for the log.
std::string LocalReason() {
  if (!DoorState.DoorInfoLoaded && !DoorState.BbsConfigLoaded)
    return "neither host record was read";
  if (!DoorState.DoorInfoLoaded) return "the door-info record was not read";
  if (!DoorState.BbsConfigLoaded) return "the configuration record was not read";
  if (DoorInfoNumber(DoorInfoField::LocalLogon) != 0)
    return "the door-info record marks a local logon";
  return "-L was given";
}

// A port result as text, for the log.
std::string PortResultText(uint16_t code) {
  static const struct {
    uint16_t code;
    const char* text;
  } kTexts[] = {
      {PortOutOfMemory, "out of memory"},          {PortNoFreeEntry, "no free port entry"},
      {PortNoFossil, "no FOSSIL driver answered"}, {PortBadSize, "a buffer size out of range"},
      {PortNoDriver, "no driver bound"},           {PortNoUart, "no UART at the port's address"}};
  for (const auto& t : kTexts)
    if (t.code == code) return "PortResult " + std::to_string(code) + " (" + t.text + ")";
  return "PortResult " + std::to_string(code);
}

// The door could not open COM<number>: the log and standard error (once the terminal is
// given back) get what happened and what to do; the local screen keeps the plain report.
void ReportPortFailure(int number, bool fossil, uint16_t base, uint16_t result) {
  const std::string hint = platform::SerialPortOpenHint(number, fossil, base);
  const std::string what =
      "COM" + std::to_string(number) + " could not be opened: " + PortResultText(result);
  platform::Log("port: " + what + (hint.empty() ? "" : "; " + hint));
  platform::AddExitNote(platform::ProgramName() + ": " + (hint.empty() ? what : hint));
}

}  // namespace

void DefaultColourStrings(uint8_t* bbsConfig) {
  rec::SetString(bbsConfig, BbsConfigField::ColourStrings1, SgrForeground(7) + "m");
  rec::SetString(bbsConfig, BbsConfigField::ColourStrings2, SgrForeground(9) + "m");
  rec::SetString(bbsConfig, BbsConfigField::ColourStrings3, SgrForeground(15) + "m");
  rec::SetString(bbsConfig, BbsConfigField::ColourStrings4, SgrForeground(1) + "m");
  rec::SetString(bbsConfig, BbsConfigField::ChatSysopColour, SgrForeground(14) + "m");
  rec::SetString(bbsConfig, BbsConfigField::ChatUserColour, SgrForeground(11) + "m");
}

void KitUnitsStart() {
  // The console was started by the program's entry before this runs.
  PortLayerStart();
  PortUseFossil();
  PortUseUart();
  CalibrateDelay();
  ShellUnitStart();
  AnsiPowerOn();
  DoorState.TwoMinuteWarned = false;
}

void DoorStart() {
  DoorState.SavedExitHandler = platform::dos::ExitProc;
  platform::dos::ExitProc = DoorExitHandler;
  // A hang-up signal is the line going away: the same end as a lost carrier. SIGTERM
  // and SIGINT keep the platform's orderly Halt through the exit-handler chain.
  platform::dos::OnHangupSignal = CarrierLostExit;

  platform::Console& con = platform::machine().console;
  DoorState.SavedTextAttr = con.textAttr;
  DoorState.SavedVideoMode = con.VideoMode();
  if (DoorState.SavedVideoMode == 7) DoorState.Monochrome = true;

  ReadCommandLine();

  if (DoorState.Monochrome) {
    DoorState.BarBackColour = 15;
    DoorState.BarTextColour = 0;
    DoorState.BarHighlightColour = 0;
  }
  if (!DoorState.DoorInfoLoaded || !DoorState.BbsConfigLoaded) {
    DoorState.LocalMode = true;
    DoorState.CarrierCheck = false;
  }
  // The node and the caller for the sysop's tools (a console socket's listing).
  platform::SetDoorCall(DoorState.NodeNumber, DoorState.LocalMode,
                        DoorState.DoorInfoLoaded ? DoorInfoString(DoorInfoField::UserName) : "");
  TellMinutesLeft();
  if (DoorState.LocalMode) {
    DoorState.CarrierCheck = false;
    if (platform::LogOn()) platform::Log("call: local: " + LocalReason());
  } else {
    if (platform::LogOn())
      platform::Log("call: remote on COM" +
                    std::to_string(DoorInfoNumber(DoorInfoField::ComPortNumber)));
    OpenDoorPort();
    // The caller's time starts when the caller is on the line: opening the port may have
    // waited for a `listen` line's caller.
    MarkCallStart();
  }
  if (!DoorState.BbsConfigLoaded) DefaultColourStrings(BbsConfig.data());
}

void ReadCommandLine() {
  SwitchPass(1);
  platform::SetLogNode(DoorState.NodeNumber);
  if (platform::LogOn())
    platform::Log("switches: " + SwitchesText() + "; node " + std::to_string(DoorState.NodeNumber));
  ReadBbsDir();
  if (platform::LogOn()) LogBbsDir();
  HoldNodeRecords();
  LoadDoorInfo();
  LoadBbsConfig();
  SwitchPass(2);
}

void ShowSwitchHelp() {
  ConsoleWriteLn("");
  ConsoleWriteLn(" Valid command line switches for all doors written with ZEPHYR Version 2.67");
  ConsoleWriteLn("");
  ConsoleWriteLn(" -A  Force no ANSI color switch");
  ConsoleWriteLn(" -C  Force no carrier checking switch");
  ConsoleWriteLn(" -D  Force no direct screen writes switch");
  ConsoleWriteLn(" -L  Force local mode switch");
  ConsoleWriteLn(" -I  Force internal ansi emulation switch");
  ConsoleWriteLn(" -N  Node number switch");
  ConsoleWriteLn(" -T  Time limit override switch");
  ConsoleWriteLn(" -Q  Local quiet mode switch");
  ConsoleWriteLn(" -?  This help screen switch");
  ConsoleWriteLn("");
  ConsoleWriteLn(" " + std::string(25, '\xC4') + "[ ZEPHYR 2.67 ]" + std::string(24, '\xC4'));
  platform::dos::Halt(0);
}

void SwitchError(uint8_t code) {
  const char* message = code == 1   ? "Unknown or incorrect argument on command line."
                        : code == 2 ? "Invalid or missing value in -N:x. \"x\" should be 0..9"
                                    : "";
  ConsoleWriteLn("");
  ConsoleWriteLn("ZEPHYR 2.67: Abnormal termination.");
  ConsoleWriteLn("ERROR #" + std::to_string(code) + " " + message);
  ConsoleWriteLn("");
  ConsoleWriteLn("Use /? or -? for help with command line switches...");
  ConsoleWriteLn("");
  platform::dos::Halt(code);
}

void OpenDoorPort() {
  DoorState.DoorPort = nullptr;
  const bool fossil = DoorInfoNumber(DoorInfoField::CommDriver) == 3;
  if (fossil)
    PortUseFossil();
  else
    PortUseUart();

  // A port number outside 1..8 has no port index: the open fails as "no UART at the
  // port's address" rather than guessing a port.
  const int32_t portNumber = DoorInfoNumber(DoorInfoField::ComPortNumber);
  if (portNumber < 1 || portNumber > 8) {
    ReportPortFailure(portNumber, fossil, 0, PortNoUart);
    FatalError(static_cast<uint8_t>(PortNoUart % 256), "Failed to open port...");
  }
  const uint8_t index = static_cast<uint8_t>(portNumber - 1);
  const std::string com = "COM" + std::to_string(portNumber);

  if (!fossil) {
    const uint8_t irq = static_cast<uint8_t>(BbsConfigNumber(BbsConfigField::PortIrq));
    const uint16_t base = static_cast<uint16_t>(BbsConfigNumber(BbsConfigField::PortBase));
    if (irq != 0 && base != 0) {
      // IRQ 1 (and anything above 15) has no vector: only the base address is taken.
      if (IrqVectors(irq) != 0)
        PortSetAddress(index, base, irq, IrqVectors(irq));
      else
        PortSetAddress(index, base, 0, 0);
    }
    // The chip at the port number's address is probed (its type is not needed) and its
    // FIFOs are switched on with an 8-byte receive trigger unless they already are.
    if (platform::LogOn()) {
      char where[32];
      std::snprintf(where, sizeof where, "0x%X IRQ %d", UartBase[index], UartIrq[index]);
      platform::Log("port: " + com + " through the UART driver at " + where + ", host line " +
                    platform::SerialPortSetting(portNumber));
    }
    const uint16_t chip = UartBase[index];
    DetectUart(chip, false);
    if (!UartFifoEnabled(chip)) UartFifoControl(chip, true, 8);
  } else if (platform::LogOn()) {
    platform::Log("port: " + com + " through the FOSSIL driver, host line " +
                  platform::SerialPortSetting(portNumber));
  }

  PortInitKeep(DoorState.DoorPort, index, DoorState.ReceiveBufferSize,
               DoorState.TransmitBufferSize);
  if (PortResult != 0) {
    ReportPortFailure(portNumber, fossil, fossil ? 0 : UartBase[index], PortResult);
    FatalError(static_cast<uint8_t>(PortResult % 256), "Failed to open port...");
  }
  if (DoorState.CarrierCheck && !PortCarrier(DoorState.DoorPort)) {
    platform::Log("port: " + com + " is open but has no carrier (" +
                  platform::SerialPortPeer(portNumber) + "): the caller is gone");
    FatalError(99, "No carrier...");
  }
  if (platform::LogOn())
    platform::Log("port: " + com + " is open: " + platform::SerialPortPeer(portNumber));

  if (fossil) PortSetOptions(DoorState.DoorPort, OptFossilWaitSend | OptFossilRingSlack);
  PortSetDTR(DoorState.DoorPort, true);
  PortSetRTS(DoorState.DoorPort, true);
  PortEnableHWFlow(DoorState.DoorPort, 4000, 500, 0x0A);
  ModemInit(DoorState.DoorModem, DoorState.DoorPort);
  if (PortHasOptions(DoorState.DoorPort, OptDropOnClose))
    PortClearOptions(DoorState.DoorPort, OptDropOnClose);
}

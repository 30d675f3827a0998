// The kit's exit handler, the ends it offers (hang-up, fatal error, lost carrier), the
// run-time error report and the console's plain messages.
#include "kit/core/termination.h"

#include <string>

#include "comm/modem.h"
#include "comm/port.h"
#include "kit/console/status_bar.h"
#include "kit/core/door_state.h"
#include "kit/core/host_records.h"
#include "kit/output/writer.h"
#include "platform/dos/files.h"
#include "platform/dos/program.h"
#include "platform/machine/door_call.h"
#include "platform/machine/log.h"
#include "platform/machine/machine.h"

namespace {

const std::string kRule196(65, '\xC4');

// The report of a pending run-time failure, to caller and local screen.
void ErrorReport() {
  SetPipeColour(7, 0);
  ClearScreen();
  DoorNewLine();
  DoorNewLine();
  DoorNewLine();
  DoorWriteLn("  * ZEPHYR has trapped a runtime error.");
  DoorNewLine();
  DoorWriteLn("  This is NOT a ZEPHYR error, ZEPHYR is just reporting the error so");
  DoorWriteLn("  you may inform the author of the error or take precautions not to");
  DoorWriteLn("  let an error in a door ruine your bbs.");
  DoorNewLine();
  DoorWriteLn("  " + std::string(7, '\xC4') + "[ ERROR INFORMATION ]" + std::string(37, '\xC4'));
  ErrorInfoLine(static_cast<uint8_t>(platform::dos::ErrorNumber));
  DoorWriteLn("  " + kRule196);
  DoorNewLine();
  // The failure has been reported: the program ends with exit code 0 and nothing after
  // this handler reports it again.
  platform::dos::ExitCode = 0;
  platform::dos::ErrorNumber = 0;
  platform::dos::ErrorSegment = 0;
  platform::dos::ErrorOffset = 0;
  platform::dos::ErrorPending = false;
  DoorNewLine();
}

}  // namespace

// The console's standard output: the platform's writer for plain messages.
void ConsoleWrite(const Str255& text) {
  if (platform::dos::StdoutWriter != nullptr)
    platform::dos::StdoutWriter(text);
  else
    platform::machine().console.Write(text);
}

void ConsoleWriteLn(const Str255& text) { ConsoleWrite(text + "\r\n"); }

void DoorExitHandler() {
  platform::SetDoorActivity(platform::DoorActivity::Ending);
  platform::dos::ExitProc = DoorState.SavedExitHandler;
  SaveHostRecords();
  if (platform::dos::ErrorPending) ErrorReport();
  if (!DoorState.LocalMode) {
    // A remote start whose open failed ends here with no port: there is nothing to
    // drain, flush or close, and a driver must not be handed a nil port.
    ComPort* port = DoorState.DoorPort;
    if (port != nullptr) {
      if (PortCarrier(port) && !PortTransmitterEmpty(port)) PortDrainOutput(port, 10);
      PortFlushInput(port);
      CloseDoorPort();
    }
    ModemDone(DoorState.DoorModem);
    DoorState.DoorModem = nullptr;
  }
  platform::dos::FileMode = platform::dos::kAccessReadWrite;
  platform::Console& con = platform::machine().console;
  if (DoorState.SavedVideoMode != con.VideoMode()) con.SetMode(DoorState.SavedVideoMode);
  con.textAttr = DoorState.SavedTextAttr;
  RestoreCursorShape();
}

void HangUpExit() {
  if (!DoorState.LocalMode) {
    platform::Log("hang-up: DTR dropped");
    ModemHangUp(DoorState.DoorModem);
  }
  platform::dos::Halt(0);
}

void FatalError(uint8_t code, const Str255& message) {
  platform::Log("fatal: " + platform::LogQuote(message) + ", exit code " + std::to_string(code));
  ConsoleWriteLn("\r\n" + message + "\a");
  ConsoleWriteLn("Error code: " + std::to_string(code));
  platform::dos::Halt(code);
}

void ErrorInfoLine(uint8_t number) {
  DoorWriteLn("  " + std::string(RunErrorCategory(number)) + ": " + RunErrorText(number) +
              " at " + HexWord(platform::dos::ErrorSegment) + ":" +
              HexWord(platform::dos::ErrorOffset));
}

void CloseDoorPort() {
  PortDone(DoorState.DoorPort);
  DoorState.CarrierCheck = false;
}

void CarrierLostExit() {
  // The line gets a row of its own even when the carrier dropped in the middle of a line
  // of output, so the sysop reads it whole instead of wrapped after the art.
  if (platform::machine().console.WhereX() != 1) ConsoleWrite("\r\n");
  platform::Log("carrier lost");
  ConsoleWriteLn("No carrier..., Exiting with error level 99.");
  platform::dos::Halt(99);
}

const char* RunErrorText(uint8_t number) {
  switch (number) {
    case 2: return "File not found";
    case 3: return "Path not found";
    case 4: return "Too many open files";
    case 5: return "File access denied";
    case 6: return "Bad file handle";
    case 12: return "Bad file access code";
    case 15: return "Bad drive number";
    case 16: return "Can't remove current dir";
    case 17: return "Can't rename across drives";
    case 100: return "Disk read error, read past eof on Typed File";
    case 101: return "Disk write error";
    case 102: return "File not assigned";
    case 103: return "File not open";
    case 104: return "File not open for input";
    case 105: return "File not open for output";
    case 106: return "Bad numeric format";
    case 150: return "Disk is write-protected";
    case 151: return "Unknown diskette unit";
    case 152: return "Drive not ready";
    case 153: return "Unknown command";
    case 154: return "CRC error in data";
    case 155: return "Bad drive request structure length";
    case 156: return "Disk seek error";
    case 157: return "Unknown diskette type";
    case 158: return "Sector not found";
    case 159: return "Printer out of paper";
    case 160: return "Device write fault";
    case 161: return "Device read fault";
    case 162: return "Hardware failure";
    case 200: return "Division by zero";
    case 201: return "Range check";
    case 202: return "Stack overflow";
    case 203: return "Heap overflow (Not enough memory to run)";
    case 204: return "Bad pointer operation";
    case 205: return "Floating point overflow";
    case 206: return "Floating point underflow";
    case 207: return "Bad floating point operation";
    default: return "Unkown.";
  }
}

const char* RunErrorCategory(uint8_t number) {
  if (number >= 1 && number <= 99) return "DOS ERROR";
  if (number >= 100 && number <= 149) return "I/O ERROR";
  if (number >= 150 && number <= 199) return "CRITICAL ERROR";
  if (number >= 200 && number <= 249) return "FATAL ERROR";
  return "UNKNOWN ERROR";
}

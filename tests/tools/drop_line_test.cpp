// The line `run` gives the door for each way a drop file hands the caller over.
#include <gtest/gtest.h>

#include <string>

#include "tools/drop/drop_command.h"

namespace {

// Builds DropArgs and a DropCall by hand for each case and compares the text DropLineSetting makes
// of them, with no drop file parsed. A local call gives an empty setting whatever the options say.
// Otherwise the sysop's own line or stdio takes the place of the handle or COM port, and telnet
// and pace are added after it.
TEST(DropLine, EachHandOverGetsItsSetting) {
  struct Case {
    DropLine kind;
    int handle, comPort;
    bool stdio, pace;
    const char* line;  // --line
    bool telnet;       // --telnet
    int32_t paceBaud, baud;
    const char* want;
  };
  // COM ports count from 1 and ttyS devices from 0, so COM4 is /dev/ttyS3. A paceBaud of 2400 wins
  // over the caller's 38400; with neither rate usable, pace stands without a number.
  const Case cases[] = {
      {DropLine::Telnet, 7, 0, false, false, "", false, 0, 38400, "fd:7,telnet"},
      {DropLine::Serial, 5, 0, false, false, "", false, 0, 19200, "fd:5"},
      {DropLine::Com, -1, 1, false, false, "", false, 0, 2400, "tty:/dev/ttyS0"},
      {DropLine::Com, -1, 4, false, false, "", false, 0, 2400, "tty:/dev/ttyS3"},
      {DropLine::Telnet, 7, 0, true, false, "", false, 0, 38400, "stdio"},
      {DropLine::Com, -1, 2, true, false, "", false, 0, 2400, "stdio"},
      {DropLine::Local, -1, 0, true, true, "", false, 0, 0, ""},
      {DropLine::Local, -1, 0, false, false, "", false, 0, 0, ""},
      {DropLine::Telnet, 3, 0, false, true, "", false, 0, 38400, "fd:3,telnet,pace=38400"},
      {DropLine::Telnet, 3, 0, false, true, "", false, 2400, 38400, "fd:3,telnet,pace=2400"},
      {DropLine::Com, -1, 1, true, true, "", false, 0, 0, "stdio,pace"},  // no rate: the UART's
      {DropLine::Serial, 4, 0, false, true, "", false, 0, 230400, "fd:4,pace"},  // beyond a UART
      // The sysop's own line, the caller's end speaking telnet on stdio, no handle used.
      {DropLine::Telnet, -1, 0, false, false, "connect:127.0.0.1:4000", false, 0, 0,
       "connect:127.0.0.1:4000"},
      {DropLine::Com, -1, 1, false, true, "connect:127.0.0.1:4000", false, 0, 9600,
       "connect:127.0.0.1:4000,pace=9600"},
      {DropLine::Telnet, -1, 0, true, false, "", true, 0, 0, "stdio,telnet"},
      {DropLine::Local, -1, 0, false, false, "connect:127.0.0.1:4000", false, 0, 0, ""},
  };
  for (const Case& c : cases) {
    DropArgs args;
    args.stdio = c.stdio;
    args.pace = c.pace;
    args.paceBaud = c.paceBaud;
    args.line = c.line;
    args.telnet = c.telnet;
    DropCall call;
    call.line = c.kind;
    call.handle = c.handle;
    call.comPort = c.comPort;
    // The caller's rate reaches DropLineSetting through the record, not through a member of
    // DropCall, so it is written there as the parser would.
    rec::SetNumber(call.doorInfo.data(), DoorInfoField::BaudRate, c.baud);
    EXPECT_EQ(DropLineSetting(args, call), c.want) << c.want;
  }
}

}  // namespace

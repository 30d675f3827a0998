// The line `run` gives the door for each way a drop file hands the caller over.
#include <gtest/gtest.h>

#include <string>

#include "tools/drop/drop_command.h"

namespace {

// Fills a DropArgs and a DropCall from each row and compares the text DropLineSetting returns. The
// rows fix what wins: stdio replaces a socket or COM port, yet a Local line gives an empty string
// even with stdio and pace set. COM ports count from 1 and the ttyS devices from 0, so port 4
// becomes tty:/dev/ttyS3.
TEST(DropLine, EachHandOverGetsItsSetting) {
  struct Case {
    DropLine line;
    int handle, comPort;
    bool stdio, pace;
    // A non-zero paceBaud wins over the drop file's baud: 2400 against 38400 gives pace=2400,
    // while 0 falls back to pace=38400.
    int32_t paceBaud, baud;
    const char* want;
  };
  const Case cases[] = {
      {DropLine::Telnet, 7, 0, false, false, 0, 38400, "fd:7,telnet"},
      {DropLine::Serial, 5, 0, false, false, 0, 19200, "fd:5"},
      {DropLine::Com, -1, 1, false, false, 0, 2400, "tty:/dev/ttyS0"},
      {DropLine::Com, -1, 4, false, false, 0, 2400, "tty:/dev/ttyS3"},
      {DropLine::Telnet, 7, 0, true, false, 0, 38400, "stdio"},
      {DropLine::Com, -1, 2, true, false, 0, 2400, "stdio"},
      {DropLine::Local, -1, 0, true, true, 0, 0, ""},
      {DropLine::Local, -1, 0, false, false, 0, 0, ""},
      {DropLine::Telnet, 3, 0, false, true, 0, 38400, "fd:3,telnet,pace=38400"},
      {DropLine::Telnet, 3, 0, false, true, 2400, 38400, "fd:3,telnet,pace=2400"},
      {DropLine::Com, -1, 1, true, true, 0, 0, "stdio,pace"},         // no rate: the UART's
      {DropLine::Serial, 4, 0, false, true, 0, 230400, "fd:4,pace"},  // beyond a UART
  };
  for (const Case& c : cases) {
    DropArgs args;
    args.stdio = c.stdio;
    args.pace = c.pace;
    args.paceBaud = c.paceBaud;
    DropCall call;
    call.line = c.line;
    call.handle = c.handle;
    call.comPort = c.comPort;
    rec::SetNumber(call.doorInfo.data(), DoorInfoField::BaudRate, c.baud);
    EXPECT_EQ(DropLineSetting(args, call), c.want) << c.want;
  }
}

}  // namespace

// ZEPHYR_COMn settings: accepted forms, the faults they report, and the text form.
#include "platform/host/line/line_config.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace platform {
namespace {

// The other fields keep their defaults, so a row that sets only a few of them also checks that the
// parser leaves the rest alone.
LineConfig Make(LineKind kind) {
  LineConfig c;
  c.kind = kind;
  return c;
}

// The whole struct is compared with want, so an option that sets a wrong or extra field fails its
// row.
struct Good {
  const char* text;
  LineConfig want;
};

// Each push_back stores a copy of c, so within a block a later row starts from the values of the
// one before it. After port 2323 is set, for example, the next row changes only the host.
std::vector<Good> GoodCases() {
  std::vector<Good> v;
  v.push_back({"", Make(LineKind::None)});
  v.push_back({"none", Make(LineKind::None)});
  v.push_back({"NONE", Make(LineKind::None)});
  {
    LineConfig c = Make(LineKind::Listen);
    c.port = 2323;
    v.push_back({"listen:2323", c});
    c.host = "0.0.0.0";
    v.push_back({"listen:0.0.0.0:2323", c});
    c.host = "::1";
    // Kind and option words match in any letter case. The brackets only keep the colons of an IPv6
    // address apart from the port and are not part of the host.
    c.telnet = true;
    v.push_back({"Listen:[::1]:2323,TELNET", c});
    // Starts fresh, without the host and telnet left in c. Port 0 is valid for listen, while
    // connect refuses it in the table of bad settings.
    LineConfig any = Make(LineKind::Listen);
    v.push_back({"listen:0", any});
  }
  {
    LineConfig c = Make(LineKind::Connect);
    c.host = "bbs.example";
    c.port = 23;
    c.telnet = true;
    c.uart = LineUartType::Uart16450;
    v.push_back({"connect:bbs.example:23,uart=16450,telnet", c});
  }
  {
    LineConfig c = Make(LineKind::Fd);
    c.fd = 0;
    v.push_back({"fd:0", c});
    c.fd = 17;
    c.base = 0x3F8;
    c.irq = 4;
    v.push_back({"fd:17,base=0x3f8,irq=4", c});
    // passive speaks telnet without offering: alone or with telnet, in either order.
    LineConfig passive = Make(LineKind::Fd);
    passive.fd = 3;
    // The word passive alone must set both flags, so both spellings below share one expected
    // value.
    passive.telnet = passive.passive = true;
    v.push_back({"fd:3,passive", passive});
    v.push_back({"fd:3,PASSIVE,telnet", passive});
  }
  {
    LineConfig c = Make(LineKind::Stdio);
    c.uart = LineUartType::Uart8250;
    v.push_back({"stdio,uart=8250", c});
  }
  {
    LineConfig c = Make(LineKind::Pty);
    c.uart = LineUartType::Uart16550;
    // A base without a prefix is read as hex too: 5228 means 0x5228, not decimal 5228.
    c.base = 0x5228;
    c.irq = 15;
    v.push_back({"pty,uart=16550,base=5228,irq=15", c});
  }
  {
    LineConfig c = Make(LineKind::Tty);
    c.path = "/dev/serial/by-id/usb-X:1.0";  // colons in a path stay
    c.uart = LineUartType::Uart16550A;
    c.irq = 2;
    v.push_back({"tty:/dev/serial/by-id/usb-X:1.0,uart=16550a,irq=2", c});
  }
  {
    LineConfig c = Make(LineKind::Fd);
    c.fd = 3;
    c.telnet = true;
    // A bare pace sets only the flag and leaves paceBaud at its default. The rows after it give a
    // rate, including 10 and 115200, the two ends of the accepted range; 9 and 115201 are refused
    // further down.
    c.pace = true;
    v.push_back({"fd:3,telnet,PACE", c});
    c.paceBaud = 2400;
    v.push_back({"fd:3,pace=2400,telnet", c});
    c.paceBaud = 10;
    v.push_back({"fd:3,telnet,pace=10", c});
    c.paceBaud = 115200;
    v.push_back({"fd:3,telnet,pace=115200", c});
  }
  return v;
}

TEST(LineConfig, AcceptsEveryKindAndOption) {
  for (const Good& g : GoodCases()) {
    SCOPED_TRACE(g.text);
    LineConfig got;
    got.kind = LineKind::Pty;  // must be overwritten
    std::string error;
    ASSERT_TRUE(ParseLineConfig(g.text, got, error)) << error;
    EXPECT_EQ(got, g.want);
    // The text form reads back as the same setting.
    LineConfig again;
    // Compared as a setting, not as text: base=5228 and base=0x5228 are the same setting, so the
    // written form may differ from the one that was read.
    ASSERT_TRUE(ParseLineConfig(FormatLineConfig(got), again, error)) << FormatLineConfig(got) << ": " << error;
    EXPECT_EQ(again, got) << FormatLineConfig(got);
  }
}

// messagePart needs to occur somewhere in the message, so a row fixes only the wording that
// matters to it.
struct Bad {
  const char* text;
  const char* messagePart;  // the message names the fault
};

TEST(LineConfig, RejectsMalformedSettingsWithAClearMessage) {
  // Numeric rows sit just outside their ranges: port 65536, irq 1 and 16, pace 9 and 115201. A
  // control byte in the input must show up as readable text, so byte 0x1B is reported as \x1B.
  const Bad cases[] = {
      {"modem", "unknown line kind \"modem\""},
      {"listen", "listen needs [HOST:]PORT"},
      {"listen:", "listen needs [HOST:]PORT"},
      {"listen:65536", "bad port \"65536\" (expected 0..65535)"},
      {"listen:-1", "bad port \"-1\""},
      {"listen:23x", "bad port \"23x\""},
      {"listen::23", "empty host"},
      {"listen:::1:23", "in brackets"},
      {"listen:[::1]23", "expected [IPV6]:PORT"},
      {"listen:[[]:0", "bad host \"[\""},
      {"connect:a b:23", "bad host \"a b\""},
      {"connect:h\x1b:23", "bad host \"h\\x1B\""},
      {"connect:2323", "missing host"},
      {"connect:host:0", "bad port \"0\" (expected 1..65535)"},
      {"fd:", "bad descriptor"},
      {"fd:x", "bad descriptor"},
      {"fd:99999999999", "bad descriptor"},
      {"tty:", "tty needs a device path"},
      {"tty", "tty needs a device path"},
      {"stdio:1", "takes no argument"},
      {"none,telnet", "\"none\" takes no options"},
      {"pty,", "empty option"},
      {"pty,fast", "unknown option \"fast\""},
      {"pty,telnet=1", "takes no value"},
      {"pty,telnet,telnet", "given twice"},
      {"fd:3,passive,passive", "given twice"},
      {"fd:3,passive=1", "takes no value"},
      {"pty,uart=16550,uart=8250", "given twice"},
      {"pty,uart=16650", "bad uart \"16650\""},
      {"pty,uart", "needs a value"},
      {"pty,base=0x3f9", "multiple of 8"},
      {"pty,base=0x0", "multiple of 8"},
      {"pty,base=0x10000", "bad base"},
      {"pty,base=zz", "bad base"},
      {"pty,irq=1", "bad irq \"1\" (expected 2..15)"},
      {"pty,irq=16", "bad irq"},
      {"pty,irq=", "bad irq"},
      {"pty,pace=9", "bad pace \"9\" (expected pace or pace=BAUD with BAUD 10..115200)"},
      {"pty,pace=115201", "bad pace"},
      {"pty,pace=", "bad pace"},
      {"pty,pace=fast", "bad pace"},
      {"pty,pace,pace=2400", "given twice"},
  };
  for (const Bad& b : cases) {
    SCOPED_TRACE(b.text);
    LineConfig c;
    // A preset kind makes an early write visible: a parser that stored "pty" before it found the
    // bad option would leave Pty here instead of Stdio.
    c.kind = LineKind::Stdio;
    std::string error;
    EXPECT_FALSE(ParseLineConfig(b.text, c, error));
    EXPECT_NE(error.find(b.messagePart), std::string::npos) << error;
    EXPECT_EQ(c.kind, LineKind::Stdio) << "config changed on failure";
  }
}

TEST(LineConfig, ReadsTheEnvironmentAndNamesTheVariableInErrors) {
  LineConfig c;
  std::string error;
  // The variable may be inherited from the shell that runs the test. Unset, it is no error and
  // gives kind None.
  unsetenv("ZEPHYR_COM3");
  ASSERT_TRUE(ReadLineConfig(3, c, error));
  EXPECT_EQ(c.kind, LineKind::None);

  setenv("ZEPHYR_COM3", "listen:2323,telnet", 1);
  ASSERT_TRUE(ReadLineConfig(3, c, error)) << error;
  EXPECT_EQ(c.kind, LineKind::Listen);
  EXPECT_TRUE(c.telnet);

  // The escape byte must be spelled out in the message, which would otherwise send a control
  // sequence to the terminal it is printed on. rfind with position 0 can match only at the start,
  // so the check pins the beginning of the message, variable name first.
  setenv("ZEPHYR_COM3", "listen:99999\x1b[2J", 1);
  EXPECT_FALSE(ReadLineConfig(3, c, error));
  EXPECT_EQ(error.rfind("ZEPHYR_COM3=\"listen:99999\\x1B[2J\": bad port", 0), 0u) << error;
  // The environment belongs to the whole process, so the value would otherwise stay for tests that
  // run later.
  unsetenv("ZEPHYR_COM3");

  EXPECT_FALSE(ReadLineConfig(9, c, error));
  EXPECT_NE(error.find("1..8"), std::string::npos);
}

}  // namespace
}  // namespace platform

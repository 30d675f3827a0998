/*
 * Checks the caller's side of a call: the bytes a keystroke becomes, and how the telnet client
 * separates received bytes into data and answers.
 */
#include <gtest/gtest.h>

#include <string>

#include "tools/call/caller_terminal.h"
#include "tools/call/telnet_client.h"

namespace {

TEST(CallerKeys, AsABbsTerminalSendsThem) {
  struct Case {
    platform::KeyStroke key;
    std::string bytes;
  };
  // Keys whose character is 0 or 0xE0 are told apart by scan code, and 0xB0 with scan 0 passes as
  // a plain character. Scan 0x99 has no mapping and must yield nothing.
  const Case cases[] = {
      {{'1', 0x02, 0}, "1"},      {{8, 0x0E, 0}, "\b"},        {{13, 0x1C, 0}, "\r"},
      {{27, 0x01, 0}, "\x1b"},    {{0xE0, 0x48, 0}, "\x1b[A"}, {{0, 0x50, 0}, "\x1b[B"},
      {{0, 0x4D, 0}, "\x1b[C"},   {{0, 0x4B, 0}, "\x1b[D"},    {{0, 0x47, 0}, "\x1b[H"},
      {{0, 0x4F, 0}, "\x1b[K"},   {{0, 0x3B, 0}, "\x1bOP"},    {{0, 0x3E, 0}, "\x1bOS"},
      {{0, 0x3F, 0}, "\x1b[15~"}, {{0, 0x44, 0}, "\x1b[21~"},  {{0, 0x86, 0}, "\x1b[24~"},
      {{0, 0x53, 0}, "\x7f"},     {{0xB0, 0, 0}, "\xB0"},      {{0, 0x99, 0}, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(zephyr_call::KeyBytes(c.key), c.bytes) << int(c.key.ch) << "/" << int(c.key.scan);
}

TEST(CallerTelnet, DataAnswersAndNoLoops) {
  zephyr_call::TelnetClient t(true);
  const std::string offer = t.Offer();
  // The length is given because the text contains zero bytes: five commands of three bytes make
  // 15.
  EXPECT_EQ(offer, std::string("\xFF\xFD\x00\xFF\xFD\x03\xFF\xFD\x01\xFF\xFB\x00\xFF\xFB\x03", 15));
  // The door's own offers of what was asked already get no answer; an unknown option is
  // refused once; IAC IAC is one data byte; a subnegotiation is skipped.
  const std::string in = std::string("\xFF\xFB\x01\xFF\xFB\x03\xFF\xFD\x00", 9) + "A\xFF\xFF" +
                         "\xFF\xFD\x18\xFF\xFA\x18\x01\xFF\xF0" + "B\xFF\xFD\x18";
  std::string data, answers;
  t.Receive(reinterpret_cast<const uint8_t*>(in.data()), in.size(), data, answers);
  // The literal is split so that B is not read as another hex digit of the escape.
  EXPECT_EQ(data,
            "A\xFF"
            "B");
  // Option 0x18 is requested twice in the input, yet only one refusal is expected.
  EXPECT_EQ(answers, "\xFF\xFC\x18");
  EXPECT_EQ(t.Escape("x\xFFy"), "x\xFF\xFFy");
  EXPECT_EQ(zephyr_call::TelnetClient(false).Escape("\xFF"), "\xFF");
}

}  // namespace

// Terminal key sequences to PC keystrokes, fed whole and split at every byte.
#include "platform/host/terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

// Turns keystrokes into text so that a mismatch prints every key in hex, character first, then
// scan code, then shift flags: an unshifted up arrow reads {00 48 00}. An empty list gives an
// empty string, which is how a dropped sequence compares equal.
std::string Show(const std::vector<KeyStroke>& keys) {
  std::string s;
  char buf[32];
  for (const KeyStroke& k : keys) {
    std::snprintf(buf, sizeof buf, "{%02X %02X %02X}", k.ch, k.scan, k.shift);
    s += buf;
  }
  return s;
}

struct Case {
  const char* name;
  // Built from a plain literal, so the text ends at the first zero byte and a case cannot contain
  // one this way.
  std::string bytes;
  std::vector<KeyStroke> keys;  // after a final Timeout()
};

// The flags are bits and can be joined, as A | S is for Alt-Shift-O.
const uint8_t S = kLeftShift, C = kCtrl, A = kAlt;

// Character 0 marks a key known by its scan code alone, and scan code 0 a byte with no key behind
// it, such as 0x82 from the UTF-8 pair C3 A9. In \x1b[1;5D the second parameter less one holds the
// modifier bits (1 Shift, 2 Alt, 4 Ctrl), so 5 means Ctrl, and Ctrl-Left expects 0x73 where plain
// Left expects 0x4B. Literals are split, as in "\x1b" "a", because a hex escape takes in the hex
// digits after it.
std::vector<Case> Cases() {
  return {
      {"printable", "aZ5 ~", {{'a', 0x1E, 0}, {'Z', 0x2C, S}, {'5', 0x06, 0}, {' ', 0x39, 0}, {'~', 0x29, S}}},
      {"enter", "\r", {{13, 0x1C, 0}}},
      {"backspace DEL and BS", "\x7f\x08", {{8, 0x0E, 0}, {8, 0x0E, 0}}},
      {"tab and shift-tab", "\t\x1b[Z", {{9, 0x0F, 0}, {0, 0x0F, S}}},
      {"ctrl letter", "\x03", {{3, 0x2E, C}}},
      {"lone esc after timeout", "\x1b", {{27, 0x01, 0}}},
      {"esc esc", "\x1b\x1b", {{27, 0x01, 0}, {27, 0x01, 0}}},
      {"esc then arrow", "\x1b\x1b[A", {{27, 0x01, 0}, {0, 0x48, 0}}},
      {"xterm F1-F4", "\x1bOP\x1bOQ\x1bOR\x1bOS", {{0, 0x3B, 0}, {0, 0x3C, 0}, {0, 0x3D, 0}, {0, 0x3E, 0}}},
      {"vt F1-F5", "\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~",
       {{0, 0x3B, 0}, {0, 0x3C, 0}, {0, 0x3D, 0}, {0, 0x3E, 0}, {0, 0x3F, 0}}},
      {"F6-F12", "\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~\x1b[23~\x1b[24~",
       {{0, 0x40, 0}, {0, 0x41, 0}, {0, 0x42, 0}, {0, 0x43, 0}, {0, 0x44, 0}, {0, 0x85, 0}, {0, 0x86, 0}}},
      {"linux console F1-F5", "\x1b[[A\x1b[[E", {{0, 0x3B, 0}, {0, 0x3F, 0}}},
      {"arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", {{0, 0x48, 0}, {0, 0x50, 0}, {0, 0x4D, 0}, {0, 0x4B, 0}}},
      {"application arrows", "\x1bOA\x1bOD", {{0, 0x48, 0}, {0, 0x4B, 0}}},
      {"home end forms", "\x1b[H\x1b[F\x1b[1~\x1b[4~\x1bOH\x1bOF\x1b[7~\x1b[8~",
       {{0, 0x47, 0}, {0, 0x4F, 0}, {0, 0x47, 0}, {0, 0x4F, 0}, {0, 0x47, 0}, {0, 0x4F, 0}, {0, 0x47, 0}, {0, 0x4F, 0}}},
      {"ins del pgup pgdn", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {{0, 0x52, 0}, {0, 0x53, 0}, {0, 0x49, 0}, {0, 0x51, 0}}},
      {"shift cursor block", "\x1b[1;2A\x1b[1;2F\x1b[2;2~\x1b[3;2~\x1b[5;2~\x1b[6;2~\x1b[1;2H",
       {{0, 0x48, S}, {0, 0x4F, S}, {0, 0x52, S}, {0, 0x53, S}, {0, 0x49, S}, {0, 0x51, S}, {0, 0x47, S}}},
      {"ctrl cursor block", "\x1b[1;5D\x1b[1;5C\x1b[1;5H\x1b[1;5F\x1b[5;5~\x1b[6;5~\x1b[1;5A",
       {{0, 0x73, C}, {0, 0x74, C}, {0, 0x77, C}, {0, 0x75, C}, {0, 0x84, C}, {0, 0x76, C}, {0, 0x48, C}}},
      {"alt arrow keeps scan", "\x1b[1;3B", {{0, 0x50, A}}},
      {"shift ctrl alt F keys", "\x1b[1;2P\x1b[15;2~\x1b[21;2~\x1b[1;5P\x1b[1;3Q\x1b[24;2~",
       {{0, 0x54, S}, {0, 0x58, S}, {0, 0x5D, S}, {0, 0x5E, C}, {0, 0x69, A}, {0, 0x88, S}}},
      {"rxvt shift forms", "\x1b[a\x1b[2$\x1b[25~", {{0, 0x48, S}, {0, 0x52, S}, {0, 0x56, S}}},
      {"alt letters", "\x1bq\x1bp\x1b" "a\x1bl\x1bz\x1bm\x1b" "c",
       {{0, 0x10, A}, {0, 0x19, A}, {0, 0x1E, A}, {0, 0x26, A}, {0, 0x2C, A}, {0, 0x32, A}, {0, 0x2E, A}}},
      {"alt digit", "\x1b" "1\x1b" "0", {{0, 0x78, A}, {0, 0x81, A}}},
      {"esc then punctuation", "\x1b.", {{27, 0x01, 0}, {'.', 0x34, 0}}},
      {"esc O alone is alt-shift-O", "\x1bO", {{0, 0x18, A | S}}},
      {"esc [ alone", "\x1b[", {{27, 0x01, 0}, {'[', 0x1A, 0}}},
      {"unknown and private sequences vanish", "\x1b[?1;2c\x1b[200~x\x1b[99~", {{'x', 0x2D, 0}}},
      {"cut-off sequence dropped", "\x1b[1;2", {}},
      {"overlong sequence dropped", "\x1b[11111111111111111111111111~k", {{'k', 0x25, 0}}},
      {"huge parameters do not overflow", "\x1b[9999999999~\x1b[99999999999;2~k", {{'k', 0x25, 0}}},
      {"utf-8 to cp437", "\xc3\xa9\xe2\x96\x88", {{0x82, 0, 0}, {0xDB, 0, 0}}},
      {"utf-8 without a glyph dropped", "\xe2\x82\xac!", {{'!', 0x02, S}}},
      {"broken utf-8 kept as bytes", "\xc3z", {{0xC3, 0, 0}, {'z', 0x2C, 0}}},
      {"keypad enter", "\x1bOM", {{13, 0x1C, 0}}},
  };
}

TEST(KeyDecoderTest, SequencesWholeAndSplit) {
  for (const Case& c : Cases()) {
    // Whole.
    {
      KeyDecoder d;
      std::vector<KeyStroke> got;
      d.Feed(c.bytes, got);
      // Settles whatever is still held: a lone ESC becomes the Esc key, ESC [ becomes two keys,
      // and the unfinished \x1b[1;2 yields none.
      d.Timeout(got);
      EXPECT_EQ(Show(got), Show(c.keys)) << c.name << " (whole)";
      EXPECT_FALSE(d.Pending()) << c.name;
    }
    // Split in two at every position: state carries across reads.
    for (size_t cut = 1; cut < c.bytes.size(); ++cut) {
      KeyDecoder d;
      std::vector<KeyStroke> got;
      d.Feed(std::string_view(c.bytes).substr(0, cut), got);
      // No timeout comes between the halves, so an ESC that ends the first one must stay held and
      // join the rest. For \x1b[A the cuts are 1 and 2; a one-byte case has none.
      d.Feed(std::string_view(c.bytes).substr(cut), got);
      d.Timeout(got);
      // Stops the test at the first bad cut, since the other cuts of the same sequence would
      // likely repeat the failure.
      ASSERT_EQ(Show(got), Show(c.keys)) << c.name << " (cut at " << cut << ")";
    }
  }
}

TEST(KeyDecoderTest, EscIsHeldUntilTimeoutOrMoreBytes) {
  KeyDecoder d;
  std::vector<KeyStroke> got;
  d.Feed("\x1b", got);
  EXPECT_TRUE(d.Pending());
  EXPECT_TRUE(got.empty());
  d.Feed("[", got);
  // Parameters alone do not end a sequence; the final byte A does, and parameter 2 then makes it
  // Shift-Up.
  d.Feed("1;2", got);
  EXPECT_TRUE(d.Pending());
  EXPECT_TRUE(got.empty());
  d.Feed("A", got);
  EXPECT_FALSE(d.Pending());
  EXPECT_EQ(Show(got), Show({{0, 0x48, S}}));
  got.clear();
  d.Timeout(got);
  EXPECT_TRUE(got.empty()) << "timeout with nothing held gives nothing";
  d.Feed("\x1b", got);
  // Without this timeout the ESC would join the next byte and give Alt-A, as the "alt letters"
  // case expects.
  d.Timeout(got);
  d.Feed("a", got);
  EXPECT_EQ(Show(got), Show({{27, 0x01, 0}, {'a', 0x1E, 0}})) << "ESC, pause, a is Esc then a";
}

}  // namespace
}  // namespace platform

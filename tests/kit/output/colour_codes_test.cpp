/*
 * Checks how colour codes in a text become terminal sequences, using a table of inputs and exact
 * outputs. A row picks the expanders to run and whether ANSI is on; they rewrite a Str255 in
 * place, so the loop works on a copy. Some codes are replaced by strings from the board's
 * configuration, which the fixture fills in. Further tests cover the cut at 255 characters and the
 * builders, which return a sequence without its closing m.
 */
#include "kit/output/colour_codes.h"

#include <gtest/gtest.h>

#include <string>

#include "kit/core/door_state.h"
#include "kit/core/records.h"

namespace {

const std::string E = "\x1b";

enum class Apply { Pipe, Colour, Both };

struct Case {
  Apply apply;
  bool ansi;
  std::string in;
  std::string out;
};

class ColourCodesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetDoorState();
    BbsConfig.fill(0);
    // The markers c1 to c4 show in the output which configured string a code picked, so a swapped
    // pair fails the test.
    SetBbsConfigString(BbsConfigField::ColourStrings1, E + "[c1m");
    SetBbsConfigString(BbsConfigField::ColourStrings2, E + "[c2m");
    SetBbsConfigString(BbsConfigField::ColourStrings3, E + "[c3m");
    SetBbsConfigString(BbsConfigField::ColourStrings4, E + "[c4m");
  }
  void TearDown() override { BbsConfig.fill(0); }
};

TEST_F(ColourCodesTest, ExpandsCodesAsTheTableSays) {
  // 80 codes are 240 characters and fit in a Str255, but each grows to 7, which makes 560. The cut
  // keeps 36 whole sequences (252) and the first 3 characters of the next.
  const std::string many07 = [] {
    std::string s;
    for (int i = 0; i < 80; ++i) s += "|07";
    return s;
  }();
  const std::string cut255 = [] {
    std::string s;
    for (int i = 0; i < 80; ++i) s += E + "[0;37m";
    return s.substr(0, 255);
  }();
  // In an @X code the first digit is the background and the second the foreground; 8 as first
  // digit adds a blink sequence. Pipe numbers up to 15 are foregrounds, 20 to 35 the same with
  // blink (|35 is 20 + 15), and 40 to 47 backgrounds. Numbers between the groups, such as |16 or
  // |59, are dropped, while |60 stays as text. With ANSI off, known codes vanish and the text
  // around them stays.
  const Case cases[] = {
      // @X codes from the table's rules and examples
      {Apply::Colour, true, "@X07", E + "[0m" + E + "[0;37m"},
      {Apply::Colour, true, "@X0F", E + "[0m" + E + "[1;37m"},
      {Apply::Colour, true, "@X1E", E + "[1;33;44m"},
      {Apply::Colour, true, "@X1F", E + "[0;1;44m"},
      {Apply::Colour, true, "@X4E", E + "[1;33;41m"},
      {Apply::Colour, true, "@X70", E + "[0;30;47m"},
      {Apply::Colour, true, "@X7F", E + "[0;1;47m"},
      {Apply::Colour, true, "@X84", E + "[0;31m" + E + "[5m"},
      {Apply::Colour, true, "@X88", E + "[1;30m" + E + "[5m"},
      {Apply::Colour, true, "@X8C", E + "[1;31m" + E + "[5m"},
      {Apply::Colour, true, "@X8F", E + "[1;37m" + E + "[5m"},
      {Apply::Colour, true, "@X90", E + "[00m"},
      {Apply::Colour, true, "@X91|@X92|@X93|@X94", E + "[c1m|" + E + "[c2m|" + E + "[c3m|" + E + "[c4m"},
      {Apply::Colour, true, "@x0A", E + "[0m" + E + "[1;32m"},  // lower-case X works
      {Apply::Colour, true, "a@X0Fb", "a" + E + "[0m" + E + "[1;37mb"},
      // text that is not a code, or a code without a sequence
      {Apply::Colour, true, "2 @ 5", "2 @ 5"},
      {Apply::Colour, true, "@@X01", "@" + E + "[0m" + E + "[0;34m"},
      {Apply::Colour, true, "end @X", "end @X"},
      {Apply::Colour, true, "end @X0", "end @X0"},
      {Apply::Colour, true, "@XA0", "@XA0"},
      {Apply::Colour, true, "@X0G", "@X0G"},
      {Apply::Colour, true, "ab@X0acd", "abcd"},  // key compared as written: dropped
      {Apply::Colour, true, "ab@X95cd", "abcd"},
      {Apply::Colour, true, "@X9F", ""},
      {Apply::Colour, false, "ab@X0acd", "abcd"},
      {Apply::Colour, false, "ab@X95cd", "abcd"},
      {Apply::Colour, false, "x@X1Ey@X91z", "xyz"},
      {Apply::Colour, false, "2 @ 5", "2 @ 5"},
      // pipe codes
      {Apply::Pipe, true, "|07", E + "[0;37m"},
      {Apply::Pipe, true, "|14", E + "[0;1;33m"},
      {Apply::Pipe, true, "|20", E + "[5;30m"},
      {Apply::Pipe, true, "|35", E + "[5;1;37m"},
      {Apply::Pipe, true, "|44", E + "[41m"},
      {Apply::Pipe, true, "|40|47", E + "[40m" + E + "[47m"},
      {Apply::Pipe, true, "|44|15", E + "[41m" + E + "[0;1;37m"},
      {Apply::Pipe, true, "|15|44", E + "[0;1;37m" + E + "[41m"},
      {Apply::Pipe, true, "|44|20", E + "[41m" + E + "[5;30m"},
      {Apply::Pipe, true, "|51|52|53|54", E + "[c1m" + E + "[c2m" + E + "[c3m" + E + "[c4m"},
      {Apply::Pipe, true, "a|16b|19c|36d|39e|48f|50g|55h|59i", "abcdefghi"},
      {Apply::Pipe, true, "50% | 60%", "50% | 60%"},
      {Apply::Pipe, true, "||07", "|" + E + "[0;37m"},
      {Apply::Pipe, true, "end |", "end |"},
      {Apply::Pipe, true, "end |0", "end |0"},
      {Apply::Pipe, true, "|60|7x|a1", "|60|7x|a1"},
      {Apply::Pipe, false, "a|07b|44c|16d", "abcd"},
      {Apply::Pipe, true, many07, cut255},  // cut at 255, inside a sequence
      // both, in the writer's order
      {Apply::Both, false, "@X1E Hello|07 there", " Hello there"},
      {Apply::Both, true, "|07@X1E", E + "[0;37m" + E + "[1;33;44m"},
  };
  for (const Case& c : cases) {
    DoorState.AnsiOn = c.ansi;
    Str255 t = c.in;
    // In the combined rows the pipe step comes first, and the colour step then works on its
    // result.
    if (c.apply != Apply::Colour) ExpandPipeCodes(t);
    if (c.apply != Apply::Pipe) ExpandColourCodes(t);
    EXPECT_EQ(t, c.out) << "input \"" << c.in << "\" ansi " << c.ansi;
    EXPECT_LE(t.size(), 255u);
  }
}

TEST_F(ColourCodesTest, ColourCodesCutAt255) {
  DoorState.AnsiOn = true;
  Str255 t;
  for (int i = 0; i < 60; ++i) t += "@X1E";  // 240 characters, 10 characters of sequence each
  ExpandColourCodes(t);
  ASSERT_EQ(t.size(), 255u);
  // 60 sequences of 10 characters make 600; the limit holds 25 of them and the first 5 characters
  // of the next, which starts at index 250.
  EXPECT_EQ(t.substr(0, 10), E + "[1;33;44m");
  EXPECT_EQ(t.substr(250), E + "[1;3");
}

TEST_F(ColourCodesTest, SgrBuilders) {
  // 128 is the blink bit and 8 to 15 are the bright colours: 132 is 128 + 4, blinking red, and
  // gives 5;31.
  const std::pair<int, std::string> fore[] = {
      {0, "[0;30"},  {1, "[0;34"},  {2, "[0;32"},   {3, "[0;36"},   {4, "[0;31"},
      {5, "[0;35"},  {6, "[0;33"},  {7, "[0;37"},   {9, "[0;1;34"}, {14, "[0;1;33"},
      {15, "[0;1;37"}, {128, "[5;30"}, {132, "[5;31"}, {143, "[5;1;37"},
  };
  for (const auto& [attr, seq] : fore)
    EXPECT_EQ(SgrForeground(static_cast<uint8_t>(attr)), E + seq) << attr;
  // The index is the colour number and the character its ANSI digit: red is 4 here and 1 in ANSI,
  // blue the other way round.
  const char* digits = "04261537";
  for (int c = 0; c < 8; ++c)
    EXPECT_EQ(SgrBackground(static_cast<uint8_t>(c)), E + "[4" + digits[c]) << c;
  // Values outside the builders' ranges stay inside the colour table.
  EXPECT_EQ(SgrForeground(20), E + "[0;1;31");
  // Background 8 wraps to 0, just as 20 above comes out as bright colour 4.
  EXPECT_EQ(SgrBackground(8), E + "[40");
}

}  // namespace

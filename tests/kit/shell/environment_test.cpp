// The environment copy: lookups before and after it exists, EnvSet's case and removal
// rules, and allocation failures.
#include "kit/shell/environment.h"

#include <gtest/gtest.h>

#include "comm/port.h"
#include "tests/kit/shell/shell_fixture.h"

namespace {

class EnvironmentTest : public shelltest::ShellTree {};

TEST_F(EnvironmentTest, LookupsFollowTheCaseRulesBeforeAndAfterTheCopy) {
  setenv("PATH", "C:\\BIN;C:\\DOS", 1);
  setenv("path", "lower-case entry", 1);
  // Before the copy: the name is upper-cased and must start an entry exactly.
  EXPECT_EQ(EnvGet("path"), "C:\\BIN;C:\\DOS");
  EXPECT_EQ(EnvGet("PAT"), "");
  EXPECT_EQ(EnvTable, nullptr);
  EnvSet("ZEPHYRTEST=1");
  ASSERT_NE(EnvTable, nullptr);
  // In the copy any case matches; the first entry that matches wins.
  const Str255 v = EnvGet("Path");
  EXPECT_TRUE(v == "C:\\BIN;C:\\DOS" || v == "lower-case entry") << v;
  EXPECT_EQ(EnvGet("zephyrtest"), "1");
  EXPECT_EQ(EnvGet("ZEPHYRTES"), "");
  unsetenv("path");
}

TEST_F(EnvironmentTest, SetAddsReplacesAndRemoves) {
  struct Step {
    const char* entry;
    const char* name;
    const char* want;  // EnvGet(name) afterwards
  };
  const Step steps[] = {
      {"prompt=$p$g", "PROMPT", "$p$g"},  // name upper-cased, value kept
      {"PROMPT=$n$g", "prompt", "$n$g"},  // replaced
      {"PROMPT=", "PROMPT", ""},          // removed
      {"NOEQUALS", "NOEQUALS", ""},       // no "=": nothing
      {"NEWVAR=", "NEWVAR", ""},          // empty value for a new name: nothing
      {"A=b=c", "a", "b=c"},              // the value runs after the first "="
  };
  const uint16_t before = EnvCount;
  uint16_t count = 0;
  for (const Step& s : steps) {
    EnvSet(s.entry);
    EXPECT_EQ(EnvGet(s.name), s.want) << s.entry;
    if (count == 0) count = EnvCount;
  }
  // PROMPT took one new entry (left empty when removed) and A another.
  EXPECT_EQ(EnvCount, count + 1);
  EXPECT_GE(count, before);
  bool sawUpper = false;
  for (uint16_t i = 0; i < EnvCount; ++i) sawUpper |= HeapText(EnvTable[i]) == "A=b=c";
  EXPECT_TRUE(sawUpper);
}

bool gFailAll = false;
bool FailAll(uint32_t) {
  return !gFailAll;
}

TEST_F(EnvironmentTest, AFullHeapLeavesNoTableOrAnEmptyEntry) {
  MemAllocFilter = FailAll;
  gFailAll = true;
  EnvSet("X=1");
  EXPECT_EQ(EnvTable, nullptr);
  gFailAll = false;
  EnvSet("X=1");
  ASSERT_NE(EnvTable, nullptr);
  EXPECT_EQ(EnvGet("X"), "1");
  gFailAll = true;
  EnvSet("X=2");  // the old entry is freed, the new one cannot be made: X is gone
  EXPECT_EQ(EnvGet("X"), "");
  EnvSet("Y=3");
  EXPECT_EQ(EnvGet("Y"), "");
  MemAllocFilter = nullptr;
}

}  // namespace

// ParseRedirection's notations and failures.
#include "kit/shell/redirection.h"

#include <gtest/gtest.h>

#include "tests/kit/shell/shell_fixture.h"

namespace {

// The fixture's TearDown compares the heap block count with the one taken in SetUp, so a string
// that ParseRedirection allocates and the loop does not free fails the test.
class RedirectionTest : public shelltest::ShellTree {};

TEST_F(RedirectionTest, ParseTable) {
  struct Row {
    const char* line;
    bool ok;
    const char* cmd;  // CmdLine afterwards (when ok)
    const char* in;
    const char* out;
    const char* err;
  };
  // A leading > kept in a name marks appending: >>out.txt gives ">out.txt", and >&>ERR.TXT gives
  // ">ERR.TXT" in err.
  const Row rows[] = {
      {"prog <in.txt >>out.txt", true, "prog ", "in.txt", ">out.txt", ""},
      {"prog >OUT.TXT", true, "prog ", "", "OUT.TXT", ""},
      {"prog >&ERR.TXT", true, "prog ", "", "", "ERR.TXT"},
      {"prog >&>ERR.TXT < IN.TXT", true, "prog ", "IN.TXT", "", ">ERR.TXT"},
      {"prog a b<in.txt", true, "prog a b", "in.txt", "", ""},
      {"prog >out.txt|more", true, "prog ", "", "out.txt", ""},
      {"prog <in.txt <again.txt", false, "", "in.txt", "", ""},  // a second "<"
      {"prog >", false, "", "", "", ""},                         // no name
      {"prog > <in.txt", false, "", "", "", ""},
  };
  for (const Row& r : rows) {
    Str255 line = r.line;
    HeapString in = nullptr, out = nullptr, err = nullptr;
    const size_t start = line.find_first_of("<>") + 1;
    EXPECT_EQ(ParseRedirection(line, start, in, out, err), r.ok) << r.line;
    if (r.ok) {
      EXPECT_EQ(line, r.cmd) << r.line;
    }
    // Checked for refused rows too: after the second < fails, in still holds in.txt, so the caller
    // has to free the strings whatever the result.
    EXPECT_EQ(HeapText(in), r.in) << r.line;
    EXPECT_EQ(HeapText(out), r.out) << r.line;
    EXPECT_EQ(HeapText(err), r.err) << r.line;
    FreeHeapString(in);
    FreeHeapString(out);
    FreeHeapString(err);
  }
}

}  // namespace

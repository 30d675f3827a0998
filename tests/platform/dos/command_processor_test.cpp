// The platform's command processor: its tail as the host shell's arguments, the words of
// a tail, PROMPT as the shell's prompt.
#include "platform/dos/command_processor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using platform::dos::CommandProcessorArguments;
using platform::dos::HostPrompt;
using platform::dos::SplitCommandTail;
using Words = std::vector<std::string>;

TEST(CommandProcessor, TailAsHostShellArguments) {
  char tmpl[] = "/tmp/comproXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path old = fs::current_path();
  fs::current_path(tmpl);
  std::ofstream("RUN.BAT") << "echo hi\n";
  const std::string bat = fs::current_path() / "RUN.BAT";
  struct Row {
    std::string tail;
    Words argv;
  };
  const Row rows[] = {
      {" /C echo hi \r", {"/bin/sh", "-c", "echo hi"}},
      {"/E:1024 /P C:\\ /c exit 3", {"/bin/sh", "-c", "exit 3"}},
      {"/C RUN.BAT one \"two words\"", {"/bin/sh", bat, "one", "two words"}},
      {"/C:x", {"/bin/sh", "-i"}},  // not a /C switch
      // The tail ends at a NUL, as the host's arguments would cut it.
      {std::string("/C echo safe\0; echo hidden", 25), {"/bin/sh", "-c", "echo safe"}},
      {std::string("\0/C echo hidden", 15), {"/bin/sh", "-i"}},
  };
  for (const Row& r : rows) {
    std::vector<std::string> env;
    EXPECT_EQ(CommandProcessorArguments(r.tail, "", env), r.argv) << r.tail;
    EXPECT_EQ(env.empty(), r.argv[1] != "-i") << r.tail;
  }
  fs::current_path(old);
  fs::remove_all(tmpl);
}

TEST(CommandProcessor, TailWords) {
  struct Row {
    std::string tail;
    Words words;
  };
  const Row rows[] = {
      {"  a \t b  ", {"a", "b"}},
      {"a \"b c\" d\"e f\"g", {"a", "b c", "de fg"}},
      {"\"\" x\r\n", {"", "x"}},
      {std::string("a\0b c", 5), {"a"}},  // nothing after a NUL
  };
  for (const Row& r : rows) EXPECT_EQ(SplitCommandTail(r.tail), r.words) << r.tail;
}

TEST(CommandProcessor, PromptTextGoesThroughVariables) {
  std::vector<std::string> env;
  EXPECT_EQ(HostPrompt("$$(rm x)`id`$_$P$g", 'C', env),
            "${ZEPHYR_PROMPT_1}${PWD}${ZEPHYR_PROMPT_2}");
  EXPECT_EQ(env, (Words{"ZEPHYR_PROMPT_1=$(rm x)`id`\n", "ZEPHYR_PROMPT_2=>"}));
}

}  // namespace

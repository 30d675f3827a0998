// Fuzzes how the platform's command processor reads a command tail. Splitting: the words
// hold no quotes or line ends, keep every other character that is not an unquoted blank,
// and split back the same when written quoted. The host shell's arguments: an interactive
// shell only when no word is a /C switch, else "-c" with the rest of the tail after the
// switch (or a batch file with its words); no argument holds a NUL, which the host's exec
// would cut it at (the tail ends at its first NUL). Batch names resolve on a scratch drive C.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "fuzz/scratch_dir.h"
#include "platform/dos/command_processor.h"

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// The scratch folder as drive C, with a batch file in it.
void EnterScratchDir() {
  static bool done = false;
  if (done) return;
  const std::string& dir = fuzzing::EnterScratchDir("tail-fuzz");
  FILE* f = std::fopen("RUN.BAT", "w");
  fuzzing::Check(f != nullptr);
  std::fclose(f);
  setenv("ZEPHYR_DRIVES", ("C=" + dir).c_str(), 1);
  done = true;
}

size_t Kept(std::string_view tail) {
  size_t n = 0;
  bool quoted = false;
  for (char c : tail) {
    if (c == '"')
      quoted = !quoted;
    else if (c != '\r' && c != '\n' && (quoted || !IsBlank(c)))
      ++n;
  }
  return n;
}

void CheckSplit(std::string_view tail) {
  const std::vector<std::string> words = platform::dos::SplitCommandTail(tail);
  size_t chars = 0;
  std::string quoted;
  for (const std::string& w : words) {
    for (char c : w) fuzzing::Check(c != '"' && c != '\r' && c != '\n' && c != '\0');
    chars += w.size();
    quoted += "\"" + w + "\" ";
  }
  fuzzing::Check(chars == Kept(tail.substr(0, tail.find('\0'))));
  fuzzing::Check(platform::dos::SplitCommandTail(quoted) == words);
}

// Where the first /C switch of the tail starts, or npos: a blank-separated word that
// starts with "/C" (either case) not followed by ":".
size_t SwitchAt(std::string_view tail) {
  size_t i = 0;
  while (i < tail.size()) {
    while (i < tail.size() && IsBlank(tail[i])) ++i;
    if (i + 1 < tail.size() && tail[i] == '/' && (tail[i + 1] == 'C' || tail[i + 1] == 'c') &&
        (i + 2 == tail.size() || tail[i + 2] != ':'))
      return i;
    while (i < tail.size() && !IsBlank(tail[i])) ++i;
  }
  return std::string_view::npos;
}

void CheckArguments(std::string_view tail) {
  std::vector<std::string> env;
  const std::vector<std::string> argv = platform::dos::CommandProcessorArguments(tail, "$p$g", env);
  fuzzing::Check(argv.size() >= 2 && argv[0] == platform::dos::kHostShell);
  for (const std::string& a : argv) fuzzing::Check(a.find('\0') == std::string::npos);
  tail = tail.substr(0, tail.find('\0'));
  const size_t at = SwitchAt(tail);
  if (argv[1] == "-i") {
    fuzzing::Check(argv.size() == 2 && at == std::string_view::npos);
    fuzzing::Check(!env.empty() && env.back().compare(0, 4, "PS1=") == 0);
    return;
  }
  fuzzing::Check(at != std::string_view::npos && env.empty());
  if (argv[1] == "-c") {
    fuzzing::Check(argv.size() == 3);
    const std::string& command = argv[2];
    fuzzing::Check(command.empty() ||
          (!IsBlank(command.front()) && !IsBlank(command.back()) && command.back() != '\r'));
    fuzzing::Check(tail.substr(at + 2).find(command) != std::string_view::npos);
    return;
  }
  // A batch file: its host path, then its words.
  fuzzing::Check(argv[1].front() == '/');
  std::string_view command = tail.substr(at + 2);
  while (!command.empty() && (IsBlank(command.back()) || command.back() == '\r'))
    command.remove_suffix(1);
  const std::vector<std::string> words = platform::dos::SplitCommandTail(command);
  fuzzing::Check(!words.empty() && argv.size() == words.size() + 1);
  for (size_t k = 1; k < words.size(); ++k) fuzzing::Check(argv[k + 1] == words[k]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  EnterScratchDir();
  const std::string_view tail(reinterpret_cast<const char*>(data), size);
  CheckSplit(tail);
  CheckArguments(tail);
  return 0;
}

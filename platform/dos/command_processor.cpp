// COMMAND.COM's tail and PROMPT turned into the host shell's arguments and prompt.
#include "platform/dos/command_processor.h"

#include "platform/dos/paths.h"
#include "platform/dos/version.h"
#include "platform/machine/ascii.h"

namespace platform::dos {

namespace {

constexpr char kDefaultPrompt[] = "$p$g";

// A tail ends at a NUL: the host passes its arguments as zero-terminated strings, so
// anything after one would never reach the child as it was split here.
std::string_view UpToNul(std::string_view tail) {
  return tail.substr(0, tail.find('\0'));
}

bool EndsWithBat(std::string_view word) {
  return word.size() >= 4 && SameIgnoringCase(word.substr(word.size() - 4), ".BAT");
}

}  // namespace

std::vector<std::string> SplitCommandTail(std::string_view tail) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false, quoted = false;
  for (char c : UpToNul(tail)) {
    if (c == '"') {
      quoted = !quoted;
      inWord = true;
    } else if (IsBlank(c) && !quoted) {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else if (c != '\r' && c != '\n') {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

std::string HostPrompt(std::string_view prompt, char drive, std::vector<std::string>& env) {
  std::string ps1, literal;
  int pieces = 0;
  auto flush = [&] {
    if (literal.empty()) return;
    const std::string name = "ZEPHYR_PROMPT_" + std::to_string(++pieces);
    env.push_back(name + "=" + literal);
    ps1 += "${" + name + "}";
    literal.clear();
  };
  for (size_t i = 0; i < prompt.size(); ++i) {
    if (prompt[i] != '$') {
      literal += prompt[i];
      continue;
    }
    if (++i >= prompt.size()) break;
    switch (AsciiUpper(prompt[i])) {
      case 'P':
        flush();
        ps1 += "${PWD}";
        break;
      case 'G':
        literal += '>';
        break;
      case 'L':
        literal += '<';
        break;
      case 'B':
        literal += '|';
        break;
      case 'Q':
        literal += '=';
        break;
      case '$':
        literal += '$';
        break;
      case '_':
        literal += '\n';
        break;
      case 'E':
        literal += '\x1b';
        break;
      case 'H':
        literal += '\b';
        break;
      case 'N':
        literal += drive;
        break;
      case 'V': {
        const DosVersionNumber v = DosVersion();
        literal += "DOS Version " + std::to_string(v.major) + "." + (v.minor < 10 ? "0" : "") +
                   std::to_string(v.minor);
        break;
      }
      case 'T':
        flush();
        ps1 += "$(date +%H:%M:%S.00)";
        break;
      case 'D':
        flush();
        ps1 += "$(date '+%a %m-%d-%Y')";
        break;
      default:
        break;  // an unknown code shows nothing, as in DOS
    }
  }
  flush();
  return ps1;
}

std::vector<std::string> CommandProcessorArguments(std::string_view tail, std::string_view prompt,
                                                   std::vector<std::string>& env) {
  std::vector<std::string> argv{kHostShell};
  std::string_view rest = TrimLeadingBlanks(UpToNul(tail));
  while (!rest.empty()) {
    if (rest[0] == '/' && rest.size() >= 2 && AsciiUpper(rest[1]) == 'C' &&
        (rest.size() == 2 || IsBlank(rest[2]) || rest[2] != ':')) {
      std::string_view command = TrimLeadingBlanks(rest.substr(2));
      while (!command.empty() && (command.back() == '\r' || IsBlank(command.back())))
        command.remove_suffix(1);
      // A batch file named first runs as a shell script with the rest as its arguments.
      std::vector<std::string> words = SplitCommandTail(command);
      std::string host;
      if (!words.empty() && EndsWithBat(words[0]) && MapDosPath(words[0], host)) {
        argv.push_back(host);
        argv.insert(argv.end(), words.begin() + 1, words.end());
      } else {
        argv.push_back("-c");
        argv.emplace_back(command);
      }
      return argv;
    }
    // Another switch or the directory COMMAND.COM was started from: skip the word.
    size_t end = 0;
    while (end < rest.size() && !IsBlank(rest[end])) ++end;
    rest = TrimLeadingBlanks(rest.substr(end));
  }
  argv.push_back("-i");
  const std::string ps1 =
      HostPrompt(prompt.empty() ? std::string_view(kDefaultPrompt) : prompt, CurrentDrive(), env);
  env.push_back("PS1=" + ps1);
  return argv;
}

}  // namespace platform::dos

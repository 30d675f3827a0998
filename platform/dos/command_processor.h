// The platform's command processor, COMMAND.COM on the command drive: the host shell
// (/bin/sh). Its command tail is read as COMMAND.COM's: switches /E:n, /P, /MSG and a
// leading directory are taken and ignored; "/C command" runs the command through the
// host shell ("-c"), and a first word naming a batch file (.BAT) runs that file with the
// shell; no /C gives an interactive shell whose prompt is PROMPT translated. A tail ends at
// its first NUL, as the host's arguments do.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace platform::dos {

constexpr char kHostShell[] = "/bin/sh";

// The host shell's arguments (argv[0] first) for a command tail; `env` gets the extra
// variables the prompt needs (interactive shells only).
std::vector<std::string> CommandProcessorArguments(std::string_view tail, std::string_view prompt,
                                                   std::vector<std::string>& env);
// PROMPT's codes as a host shell prompt (PS1) and the variables it reads: $p path, $g >,
// $l <, $b |, $q =, $$ $, $_ line break, $t time, $d date, $n drive, $e ESC, $h backspace,
// $v version; any other "$x" shows nothing. Literal text goes through variables, so
// nothing in it is expanded by the shell.
std::string HostPrompt(std::string_view prompt, char drive, std::vector<std::string>& env);
// A DOS command tail split into words as a C start-up does it: blanks separate, double
// quotes group (and are dropped).
std::vector<std::string> SplitCommandTail(std::string_view tail);

}  // namespace platform::dos

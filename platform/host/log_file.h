// The sysop's log on the host (ZEPHYR_LOG): one time-stamped line per write call,
// appended, so several nodes can share one file. A line that cannot be written at once
// (a full disk, a pipe nobody reads) is dropped: the log never holds the door up.
// Also the end-of-program writer of the lines kept for standard error.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Opens the log and installs its sink: "-" is standard error, anything else a file
// opened for appending (created when missing). False with a message naming the setting
// when the file cannot be opened; nothing is installed then.
bool StartLog(const std::string& target, std::string& error);
// Removes the sink and closes the file (tests, program end).
void StopLog();

// While the console is drawn on a terminal and standard error is a terminal too, lines
// for standard error (a "-" log's and the exit notes) are kept and written at the end;
// letting go writes the log's kept lines at once.
void HoldStderrLines(bool hold);
// Shutdown step: writes the kept log lines, then the exit notes, to standard error.
void WriteHeldStderrLines();

// A log line as written: local time to the millisecond, program and process, the node
// when known, the text with control bytes shown as '?', the line end.
std::string FormatLogLine(int64_t epochMs, int pid, int node, std::string_view text);
// The program's name on each line ("glyphbox" unless set; zephyr-drop names itself).
void SetLogProgram(std::string_view name);

}  // namespace platform

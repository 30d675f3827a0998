// The sysop's log: one line per decision that matters when a node is set up (records,
// local or remote, the port, screen files, the end). The platform's host side installs
// the sink when ZEPHYR_LOG is set; without it nothing is built or written.
#pragma once
#include <string>
#include <string_view>

namespace platform {

// Writes one finished line (without its time stamp); installed by the host side.
extern void (*LogSink)(std::string_view text);

// A log is being written: callers test this before building a line.
inline bool LogOn() {
  return LogSink != nullptr;
}
// One line for the log; nothing without a log.
inline void Log(std::string_view text) {
  if (LogSink != nullptr) LogSink(text);
}

// The node the door serves, shown on every later line (-1 before the switches are read).
void SetLogNode(int node);
int LogNode();

// Text with control bytes shown as \xNN: names and paths as given, safe on one line.
std::string LogText(std::string_view text);
// The same in double quotes: settings as given.
std::string LogQuote(std::string_view text);

}  // namespace platform

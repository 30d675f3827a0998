// zephyr-drop's messages for the sysop: each refusal on standard error and in ZEPHYR_LOG
// (in the door's format, under zephyr-drop's own name), each decision in the log, so a
// sysop whose BBS hides standard error can still read why a door did not start.
#pragma once
#include <string>

// Opens ZEPHYR_LOG when it is set; false with a message on standard error when it cannot
// be opened. `command` is the command line, the log's first line.
bool StartDropLog(const std::string& command);
// "zephyr-drop: TEXT" on standard error, and TEXT in the log.
void DropSay(const std::string& text);
// TEXT in the log only: what zephyr-drop decided.
void DropNote(const std::string& text);

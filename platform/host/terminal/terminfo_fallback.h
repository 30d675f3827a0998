// The console's own terminal description, for a terminal type the host does not know
// (TERM unset, misspelt, or one without cursor addressing such as "dumb"): the ANSI
// sequences that every terminal emulator in use understands (cursor moves, erase, eight
// colours, bold, blink, reverse, cursor show and hide).
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <ncursesw/curses.h>

namespace platform {

// The description in the compiled terminfo format (legacy storage format), named `name`.
std::vector<uint8_t> FallbackTerminfo(const std::string& name);

// Starts curses on `out`/`in` with that description: it is written to a private folder
// for the moment ncurses reads it and removed again. nullptr when that fails.
SCREEN* NewFallbackTerm(FILE* out, FILE* in);

// The name the description goes by.
constexpr const char* kFallbackTermName = "zephyr-ansi";

}  // namespace platform

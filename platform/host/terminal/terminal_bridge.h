// The local console on the host: renders the console model to a terminal with ncursesw
// (terminal_renderer.h) and turns the terminal's key sequences into BIOS keystrokes;
// headless when there is no terminal for it, or when the console is served on a socket.
//
// Settings: ZEPHYR_CONSOLE (auto | tty | none | socket:PATH), ZEPHYR_VIDEO (vga | ega | cga | mono),
// ZEPHYR_SCREEN_DUMP (file that receives the final screen as text at exit).
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "platform/bios/console.h"

namespace platform {

struct TerminalBridgeOptions {
  // Use /dev/tty and leave standard input and output alone (a serial line runs on them).
  bool useDevTty = false;
};

// Asks for /dev/tty instead of standard input/output; call before StartTerminalBridge.
// (A ZEPHYR_COMn=stdio setting has the same effect by itself.)
void ConsoleUseDevTty();

// Reads the settings, sets the console's adapter and start mode, opens the terminal,
// adds the bridge to machine() and registers the shutdown step. Runs once; later calls
// do nothing.
void StartTerminalBridge(const TerminalBridgeOptions& options = {});

// True when no terminal shows the console (also before StartTerminalBridge).
bool ConsoleHeadless();

// The console's standard output: writes text to the console model and, when headless,
// also to stderr (CP437 shown as UTF-8 glyphs; CR, BEL, BS and ^Z left out).
void ConsoleStdoutWrite(std::string_view text);

// Shutdown step: last render, terminal back to normal, final screen printed on it as
// plain text, screen dump written. Safe to call more than once.
void StopTerminalBridge();

// Hands the terminal to a child program (normal mode) and takes it back afterwards,
// redrawing the whole screen.
void TerminalSuspend();
void TerminalResume();
// The terminal's input and output descriptors; false when headless.
bool TerminalFds(int& in, int& out);

// Adapter named by a ZEPHYR_VIDEO value (case-insensitive); nullopt for anything else.
std::optional<VideoAdapter> ParseVideoAdapter(std::string_view value);

}  // namespace platform

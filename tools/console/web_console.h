// zephyr-console web DIR [--listen HOST:PORT]: every door whose console socket is under DIR
// (found and trusted as `list` finds and trusts them) as live screens in one browser page,
// each one full size with its keyboard on a click. Listens on loopback unless told
// otherwise; every request and WebSocket upgrade must carry the run's random token (given
// once in the URL, then kept as an HttpOnly, SameSite=Strict cookie) and a Host and an
// Origin of the address served, or nothing is served to it.
#pragma once
#include <string>

namespace console_tool {

// The address served without --listen.
inline constexpr const char* kWebListen = "127.0.0.1:8023";

// Runs the web console until SIGINT or SIGTERM; the exit code (door_socket.h).
int RunWeb(const std::string& folder, const std::string& listen);

}  // namespace console_tool

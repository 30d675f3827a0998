// The standard drop files today's BBS packages write for a door (DOOR32.SYS, DOOR.SYS,
// DORINFOn.DEF), read into the node's door-info and configuration records. Every field the
// formats share is mapped; what a format lacks gets a new caller's value (see
// docs/drop-files.md). DOOR.SYS's password line is never read.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/core/records.h"
#include "platform/bios/clock.h"

enum class DropFormat : uint8_t { Door32, DoorSys, DorInfo };

// "door32", "doorsys", "dorinfo" (any case); nullopt for anything else.
std::optional<DropFormat> DropFormatByName(std::string_view name);
const char* DropFormatName(DropFormat format);

// How the BBS hands the caller over.
enum class DropLine : uint8_t {
  Local,   // a local logon at the BBS's console
  Serial,  // an open serial device (DOOR32 comm type 1), `handle`
  Telnet,  // an open telnet socket (DOOR32 comm type 2), `handle`
  Com,     // a COM port by number (DOOR.SYS, DORINFO), `comPort`
};

struct DropOptions {
  std::string fileName;       // as given, for messages; DORINFO's node digit comes from it
  int doorNode = -1;          // the door's node number 0..9, or -1 when not given
  bool alias = false;         // UserName from the alias line where the format has one
  platform::DosDateTime now;  // a new caller's first and last call
  // Whether a DOS drive letter names a folder on this host (ZEPHYR_DRIVES); unset: the
  // door's own drive mapping.
  std::function<bool(char letter)> driveMapped;
};

struct DropCall {
  std::array<uint8_t, kDoorInfoSize> doorInfo{};
  std::array<uint8_t, kBbsConfigSize> bbsConfig{};
  DropLine line = DropLine::Local;
  int handle = -1;  // Serial, Telnet; -1 when the BBS passes no handle
  int comPort = 0;  // Com: 1..8
  int bbsNode = 0;  // the caller's node as the BBS numbers it, 0..255
  // What the reading decided on its own (a value left as a new caller's), for the log.
  std::vector<std::string> notes;
};

// A new caller's minutes when the drop file gives none (an empty minutes line).
constexpr int kNewCallerMinutes = 60;

// Largest drop file read: the formats are a few hundred bytes.
constexpr size_t kDropFileMaxBytes = 64 * 1024;

// Reads a drop file's text into `call`. On failure returns false with a message naming the
// file and the line ("DOOR32.SYS line 9: ...") in `error`; `call` is then unspecified.
bool ParseDropFile(DropFormat format, std::string_view text, const DropOptions& options,
                   DropCall& call, std::string& error);

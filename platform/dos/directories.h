// DOS directories: the current directory of each drive (47h, 3Bh), the disk transfer
// area (1Ah, 2Fh) and the directory search (4Eh, 4Fh) as DOS sees a host directory, and
// the platform's own command drive.
//
// What a search sees of a host directory: entries whose names fit 8.3 (in the case the
// host has them), "." and ".." below a root, and every executable host file without an
// extension whose name has at most 8 characters as NAME.EXE (so the program search finds
// host programs; the name opens for lookups only, never for writing). Other names are
// not seen.
//
// The command drive: a drive of the platform's own (Z:, unless ZEPHYR_DRIVES maps Z)
// whose root holds the platform's command processor, COMMAND.COM.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::dos {

// The command drive's letter; 0 when ZEPHYR_DRIVES maps Z itself.
char CommandDriveLetter();
// Full DOS name of the platform's command processor ("Z:\COMMAND.COM"); empty when the
// command drive is mapped away.
std::string CommandProcessorPath();
// True when a DOS path names the platform's command processor.
bool IsCommandProcessor(std::string_view dosPath);
// True when the part of a command-drive path after "Z:" names the drive's root ("", "\\"
// or "/"), the only folder that drive has.
bool IsCommandDriveRoot(std::string_view rest);

// 19h: the current drive as a number (0 = A).
uint8_t CurrentDriveNumber();
// 47h: the current directory of a drive (0 = current, 1 = A) without drive and leading
// backslash, components separated by "\"; 15 for a drive that is not mapped, 83 when
// the drive cannot be reached and the critical-error handler fails the call.
int GetCurrentDirectory(uint8_t drive, std::string& dir);
// 3Bh: changes the current directory of the drive the path names (the host working
// directory for the current drive); 3 when it is not a directory.
int ChangeDirectory(std::string_view dosPath);

// 1Ah / 2Fh: the disk transfer area as a far pointer into emulated memory.
void SetDta(uint32_t farAddress);
uint32_t GetDta();

// Layout of a search result in the transfer area (43 bytes).
namespace DtaField {
constexpr int Reserved = 0;    // 21 bytes: the search's own state
constexpr int Attribute = 21;  // byte
constexpr int Time = 22;       // word, DOS packed
constexpr int Date = 24;       // word
constexpr int Size = 26;       // dword
constexpr int Name = 30;       // 13 bytes, zero-terminated 8.3 name
constexpr int Length = 43;
}  // namespace DtaField

constexpr int kNoMoreFiles = 18;

// 4Eh: the first entry matching a path whose last part may hold "?" and "*"; `attr`
// adds hidden (02h), system (04h) and directory (10h) entries to the normal ones. Writes
// the result into the transfer area. 2/3 when the directory is missing, 18 when nothing
// matches.
int FindFirst(std::string_view dosPattern, uint8_t attr);
// 4Fh: the next entry of the search in the transfer area; 18 at the end.
int FindNext();

// True when `name` (an 8.3 name, no path) matches a pattern of the same form.
bool MatchesPattern(std::string_view name, std::string_view pattern);

}  // namespace platform::dos

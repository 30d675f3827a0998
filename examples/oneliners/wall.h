// The wall's file: one line per one-liner, "NAME<TAB>TEXT" and CR LF, shared by every node
// of the door. A reader opens it denying writers and a writer denying everyone (the DOS
// sharing modes, enforced between the nodes' processes), so a line is never lost or cut
// into another; each call makes one attempt and says Busy while another node has it.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

// Room of a name and of a text on the wall, in bytes (a text's colour codes included).
constexpr size_t kWallNameRoom = 30;
constexpr size_t kWallTextRoom = 60;

struct WallLine {
  std::string name;
  std::string text;
};

// What became of a read or an append.
enum class WallResult { Ok, Busy, Failed };

// The last `count` lines of the wall at `path` (a DOS or host path), oldest first, each
// cleaned as WallClean does (the file is other callers' text, and may have been edited);
// an absent file is an empty wall.
WallResult ReadWall(const std::string& path, size_t count, std::vector<WallLine>& lines);

// Appends one line in a single write, the file held by this node alone.
WallResult AppendWall(const std::string& path, const WallLine& line);

// A caller's name or text as the wall stores it: control bytes, tabs and 0xFF removed,
// cut to `room` bytes.
std::string WallClean(const std::string& text, size_t room);

// Fuzz target: arbitrary bytes as the one-liner wall's file (other callers' text, or a
// file edited by hand). What is read back must be at most the lines asked for, each name
// and text within its room and free of control bytes; a line appended after them must come
// back as the last line, whole, whatever the file ended with.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "examples/oneliners/wall.h"
#include "fuzz/check.h"

namespace {

char ScratchDir[] = "/tmp/glyphbox-wall-fuzz-XXXXXX";
std::string WallPath;

void RemoveScratchDir() {
  std::remove(WallPath.c_str());
  rmdir(ScratchDir);
}

void MakeScratchDir() {
  static bool done = false;
  if (done) return;
  fuzzing::Check(mkdtemp(ScratchDir) != nullptr);
  WallPath = std::string(ScratchDir) + "/ONELINER.DAT";
  std::atexit(RemoveScratchDir);
  done = true;
}

bool Clean(const std::string& s, size_t room) {
  if (s.size() > room) return false;
  for (const char c : s) {
    const auto b = static_cast<uint8_t>(c);
    if (b < 32 || b == 127 || b == 255) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MakeScratchDir();
  FILE* f = std::fopen(WallPath.c_str(), "wb");
  fuzzing::Check(f != nullptr);
  if (size > 0) fuzzing::Check(std::fwrite(data, 1, size, f) == size);
  std::fclose(f);

  std::vector<WallLine> lines;
  fuzzing::Check(ReadWall(WallPath, 10, lines) == WallResult::Ok);
  fuzzing::Check(lines.size() <= 10);
  for (const WallLine& l : lines)
    fuzzing::Check(Clean(l.name, kWallNameRoom) && Clean(l.text, kWallTextRoom));

  const WallLine mine{"Fuzz Caller", WallClean("|12the |14last line @USERNAME@", kWallTextRoom)};
  fuzzing::Check(AppendWall(WallPath, mine) == WallResult::Ok);
  fuzzing::Check(ReadWall(WallPath, 10, lines) == WallResult::Ok);
  fuzzing::Check(!lines.empty() && lines.back().name == mine.name &&
                 lines.back().text == mine.text);
  return 0;
}

#include "wall.h"

#include <zephyr/platform/dos/files.h>

#include <cstdint>

namespace dos = platform::dos;

std::string WallClean(const std::string& text, size_t room) {
  std::string out;
  for (const char c : text) {
    const auto b = static_cast<uint8_t>(c);
    if (b < 32 || b == 127 || b == 255) continue;
    if (out.size() >= room) break;
    out += c;
  }
  return out;
}

WallResult ReadWall(const std::string& path, size_t count, std::vector<WallLine>& lines) {
  lines.clear();
  uint16_t h = 0;
  const int rc = dos::Open(path, dos::kAccessRead | dos::kDenyWrite, h);
  if (rc == dos::kFileNotFound) return WallResult::Ok;
  if (rc == dos::kAccessDenied) return WallResult::Busy;
  if (rc != dos::kOk) return WallResult::Failed;
  // Read in pieces, keeping only the last `count` lines and at most kRowMax bytes of a row,
  // so a wall of any size (or a file with no line ends) costs little memory.
  constexpr size_t kRowMax = 1024;
  std::string row;
  const auto endRow = [&] {
    if (!row.empty() && row.back() == '\r') row.pop_back();
    const size_t tab = row.find('\t');
    if (tab != std::string::npos) {
      lines.push_back({WallClean(row.substr(0, tab), kWallNameRoom),
                       WallClean(row.substr(tab + 1), kWallTextRoom)});
      if (lines.size() > count) lines.erase(lines.begin());
    }
    row.clear();
  };
  char buf[4096];
  uint32_t got = 0;
  bool ok = true;
  while ((ok = dos::Read(h, buf, sizeof buf, got) == dos::kOk) && got > 0) {
    for (uint32_t i = 0; i < got; ++i) {
      if (buf[i] == '\n')
        endRow();
      else if (row.size() < kRowMax)
        row += buf[i];
    }
  }
  if (!row.empty()) endRow();
  dos::Close(h);
  return ok ? WallResult::Ok : WallResult::Failed;
}

WallResult AppendWall(const std::string& path, const WallLine& line) {
  const std::string row = line.name + "\t" + line.text + "\r\n";
  for (int attempt = 0; attempt < 2; ++attempt) {
    uint16_t h = 0;
    const int rc = dos::Open(path, dos::kAccessReadWrite | dos::kDenyAll, h);
    if (rc == dos::kFileNotFound) {
      // A new wall: created empty (never truncating one another node just made), then
      // opened as any other.
      uint16_t created = 0;
      const int made = dos::CreateNew(path, created);
      if (made == dos::kOk)
        dos::Close(created);
      else if (made != dos::kFileExists)
        return WallResult::Failed;
      continue;
    }
    if (rc == dos::kAccessDenied) return WallResult::Busy;
    if (rc != dos::kOk) return WallResult::Failed;
    // A file whose last line has no line end (an editor's) gets one first, so the new
    // line stays a line of its own.
    int64_t end = 0;
    char last = '\n';
    uint32_t got = 0;
    bool ok = dos::Seek(h, 0, 2, end) == dos::kOk;
    if (ok && end > 0)
      ok = dos::Seek(h, -1, 2, end) == dos::kOk && dos::Read(h, &last, 1, got) == dos::kOk;
    const std::string text = (last == '\n' ? "" : "\r\n") + row;
    uint32_t written = 0;
    ok = ok &&
         dos::Write(h, text.data(), static_cast<uint32_t>(text.size()), written) == dos::kOk &&
         written == text.size();
    return dos::Close(h) == dos::kOk && ok ? WallResult::Ok : WallResult::Failed;
  }
  return WallResult::Failed;
}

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
  std::string data;
  char buf[4096];
  uint32_t got = 0;
  bool ok = true;
  while ((ok = dos::Read(h, buf, sizeof buf, got) == dos::kOk) && got > 0) data.append(buf, got);
  dos::Close(h);
  if (!ok) return WallResult::Failed;
  size_t start = 0;
  while (start < data.size()) {
    size_t end = data.find('\n', start);
    if (end == std::string::npos) end = data.size();
    std::string row = data.substr(start, end - start);
    start = end + 1;
    if (!row.empty() && row.back() == '\r') row.pop_back();
    const size_t tab = row.find('\t');
    if (tab == std::string::npos) continue;
    lines.push_back({row.substr(0, tab), row.substr(tab + 1)});
    if (lines.size() > count) lines.erase(lines.begin());
  }
  return WallResult::Ok;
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
    int64_t end = 0;
    uint32_t written = 0;
    const bool ok =
        dos::Seek(h, 0, 2, end) == dos::kOk &&
        dos::Write(h, row.data(), static_cast<uint32_t>(row.size()), written) == dos::kOk &&
        written == row.size();
    return dos::Close(h) == dos::kOk && ok ? WallResult::Ok : WallResult::Failed;
  }
  return WallResult::Failed;
}

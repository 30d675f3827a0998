// ANSI art of the usual kind for the display benchmarks (colour changes, block
// characters, cursor moves, CR LF), written once to a temporary folder removed at exit.
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace bench {

// `size` bytes from `seed`; `lastBlock` is the tenth character drawn among the blocks
// (0xFF puts bytes telnet must double into the stream).
inline std::string GenerateArt(size_t size, unsigned seed, unsigned char lastBlock) {
  std::mt19937 rng(seed);
  std::string s;
  s.reserve(size + 128);
  const char* seqs[] = {"\x1b[0;1;33m",  "\x1b[44m", "\x1b[0m",
                        "\x1b[1;31;40m", "\x1b[5C",  "\x1b[0;36m"};
  const unsigned char blocks[] = {0xDB, 0xDC, 0xDF, 0xB0, 0xB1, 0xB2, ' ', 'A', 'z', lastBlock};
  size_t col = 0;
  while (s.size() < size) {
    if (rng() % 8 == 0) {
      s += seqs[rng() % std::size(seqs)];
    } else {
      s += static_cast<char>(blocks[rng() % std::size(blocks)]);
      ++col;
    }
    if (col >= 79) {
      s += "\r\n";
      col = 0;
    }
  }
  s.resize(size);
  return s;
}

// The path of ART.ANS holding GenerateArt(size, seed, lastBlock), made at the first call.
inline const std::string& GeneratedArtFile(size_t size, unsigned seed, unsigned char lastBlock) {
  static const std::string path = [&] {
    char tmpl[] = "/tmp/zephyr-bench-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    const std::string p = std::string(dir ? dir : "/tmp") + "/ART.ANS";
    std::ofstream(p, std::ios::binary) << GenerateArt(size, seed, lastBlock);
    return p;
  }();
  static const bool cleanup = [] {
    std::atexit([] { std::filesystem::remove_all(std::filesystem::path(path).parent_path()); });
    return true;
  }();
  (void)cleanup;
  return path;
}

}  // namespace bench

// Whole files read and written for the tool: never half a file on a failure.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Reads a regular file of at most `maxBytes`; false with a message naming it otherwise (a
// FIFO, a device or a folder is refused at once, never waited on). With `pipesToo` a pipe
// is read too (`show /dev/stdin`), to its end.
bool ReadWholeFile(const std::string& path, size_t maxBytes, std::vector<uint8_t>& bytes,
                   std::string& error, bool pipesToo = false);

struct FileImage {
  std::string path;
  const uint8_t* data;
  size_t size;
};
// Writes each file through a temporary name beside it (unpredictable, created exclusively,
// no link followed) and renames them into place once all are written, so a failure leaves the old
// files (or none); false with a message naming it. Only regular files are replaced: a device, FIFO,
// folder or link at a path is refused.
bool WriteWholeFiles(const std::vector<FileImage>& files, std::string& error);
bool WriteWholeFile(const std::string& path, const uint8_t* data, size_t size, std::string& error);

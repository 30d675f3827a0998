// Files of fixed-size records, opened without truncating in the process-wide open mode.
#pragma once
#include <cstdint>
#include <string_view>

#include "platform/dos/files.h"

namespace platform::dos {

struct RecordFile {
  uint16_t handle = 0xFFFF;
  uint32_t recSize = 0;
  bool isOpen = false;
};

// Opens an existing file with FileMode (access and sharing) as recSize-byte records,
// positioned at record 0. Returns the DOS error (0 = success); a recSize of 0 gives 1.
int RecordOpen(RecordFile& f, std::string_view path, uint32_t recSize);
// Moves to record n (beyond the end is allowed; a read there fails).
int RecordSeek(RecordFile& f, uint32_t n);
// Reads record n into out (recSize bytes) and moves past it. A record the file does not
// hold completely gives 100; out then holds the bytes that were there, the rest as it was.
int RecordRead(RecordFile& f, uint32_t n, uint8_t* out);
// Writes record n from in and moves past it; 101 when the disk is full, 5 without write
// access.
int RecordWrite(RecordFile& f, uint32_t n, const uint8_t* in);
// Number of whole records in the file.
int RecordCount(RecordFile& f, uint32_t& count);
int RecordClose(RecordFile& f);

}  // namespace platform::dos

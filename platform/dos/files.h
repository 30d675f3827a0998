// DOS files by handle: DOS paths mapped to host paths, open-mode bytes with sharing
// enforced between processes, record and byte I/O, attributes.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::dos {

// DOS error codes.
enum DosError : int {
  kOk = 0,
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kInvalidHandle = 6,
  kInvalidAccessCode = 12,
};

// Open-mode byte: bits 0..2 access, bits 4..6 sharing.
enum OpenMode : uint8_t {
  kAccessRead = 0x00,
  kAccessWrite = 0x01,
  kAccessReadWrite = 0x02,
  kShareCompat = 0x00,
  kDenyAll = 0x10,
  kDenyWrite = 0x20,
  kDenyRead = 0x30,
  kDenyNone = 0x40,
};

enum Attribute : uint8_t {
  kAttrReadOnly = 0x01,
  kAttrHidden = 0x02,
  kAttrSystem = 0x04,
  kAttrVolume = 0x08,
  kAttrDirectory = 0x10,
  kAttrArchive = 0x20,
};

// The process-wide open mode used by record-file opens (2 at start).
extern uint8_t FileMode;

// Maps a DOS path (drive letter, \ or /, any case) to a host path: drives from
// ZEPHYR_DRIVES (C = / by default), relative names from the current directory, each
// existing component matched case-insensitively. Host paths pass through.
std::string MapPath(std::string_view dosPath);

// Handle calls; each returns a DosError. Handles are small integers >= 5.
int Open(std::string_view dosPath, uint8_t mode, uint16_t& handle);
int Create(std::string_view dosPath, uint16_t& handle);  // truncates, read-write, compat
int Read(uint16_t handle, void* buf, uint32_t count, uint32_t& got);
int Write(uint16_t handle, const void* buf, uint32_t count, uint32_t& written);
int Seek(uint16_t handle, int64_t pos, int whence, int64_t& newPos);
int Close(uint16_t handle);
int Delete(std::string_view dosPath);
int GetAttributes(std::string_view dosPath, uint8_t& attr);

}  // namespace platform::dos

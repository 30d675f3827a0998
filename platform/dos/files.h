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
  kInvalidFunction = 1,  // bad seek origin, or a seek before the start of the file
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kInvalidHandle = 6,
  kInvalidAccessCode = 12,
  kFileExists = 80,
  // I/O results of the record and text files.
  kDiskReadError = 100,  // read beyond the end of the file
  kDiskWriteError = 101,
  kFileNotAssigned = 102,
  kFileNotOpen = 103,
  kFileNotOpenForInput = 104,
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

// Handle calls; each returns a DosError. Handles 0, 1 and 2 are standard input, output
// and error (the CON device until redirected: it writes to the console's standard output
// and gives no input); files get handles >= 5; 3 and 4 are not provided.
constexpr uint16_t kStandardHandles = 3;
// Open: only regular files open; a directory (or a device, a pipe) gives 5, and so does
// write access to a read-only file or a conflict with another open's sharing mode.
int Open(std::string_view dosPath, uint8_t mode, uint16_t& handle);
// Create: makes or truncates the file, read-write, compatibility mode; a file that other
// opens hold in a conflicting mode gives 5 and is left as it was.
int Create(std::string_view dosPath, uint16_t& handle);
// CreateNew (5Bh): a new file only (80 when the name exists), never through a symbolic
// link, with owner-only permissions.
int CreateNew(std::string_view dosPath, uint16_t& handle);
// CreateUnique (5Ah): a new file of a name made up in the directory (eight hexadecimal
// digits), as CreateNew; `dosName` gets the directory and that name.
int CreateUnique(std::string_view dosDirectory, uint16_t& handle, std::string& dosName);
// DupHandle (45h): a new handle for the same open file; ForceDupHandle (46h): `target`
// (closed first when open) becomes one for the file of `handle`.
int DupHandle(uint16_t handle, uint16_t& duplicate);
int ForceDupHandle(uint16_t handle, uint16_t target);
// The host descriptor behind a handle: -1 for the console device, -2 when not open.
int HostDescriptor(uint16_t handle);
// A descriptor of its own for a child's copy of a handle, which the caller closes: one
// opened read-only (at the same offset) for a handle with read access only, so a child
// cannot write through it, else a duplicate; -1 for the console, -2 when not open.
int ChildDescriptor(uint16_t handle);
// IOCTL 440Ah: true when the file lies on a network file system.
int IoctlIsRemote(uint16_t handle, bool& remote);
// Read: got < count at the end of the file; 5 on a handle without read access.
int Read(uint16_t handle, void* buf, uint32_t count, uint32_t& got);
// Write: written < count when the disk is full; 5 on a handle without write access.
// A count of 0 writes nothing (it does not truncate). Writing after a seek past the end
// first fills the gap with allocated zeros (no holes, as on a FAT disk).
int Write(uint16_t handle, const void* buf, uint32_t count, uint32_t& written);
// Seek: whence 0 start, 1 current, 2 end; 1 for another whence or a negative result.
int Seek(uint16_t handle, int64_t pos, int whence, int64_t& newPos);
int Close(uint16_t handle);
// Delete: 5 for a directory, a read-only file or a file that another open holds.
int Delete(std::string_view dosPath);
// Removes the name of a file the program holds open by `handle`, when the name still
// stands for that very file: the file lives on through the handle and goes with its
// close, or with the process. 0 or a DOS error code.
int DeleteWhileOpen(std::string_view dosPath, uint16_t handle);
// GetAttributes (43h): looks names up as a search does (NAME.EXE finds a host program;
// the command drive's COMMAND.COM); a drive that cannot be reached raises the critical
// error (83 when it fails the call). directory 0x10; archive 0x20 for a regular file; read-only
// 0x01 when the file is not writable for this user. 2 when missing, 3 when its directory is.
int GetAttributes(std::string_view dosPath, uint8_t& attr);

}  // namespace platform::dos

// Record files on DOS handles, and the process-wide open mode that their opens use.
#include "platform/dos/record_file.h"

namespace platform::dos {

// Read at each RecordOpen, so a change affects later opens only.
uint8_t FileMode = kAccessReadWrite;

int RecordOpen(RecordFile& f, std::string_view path, uint32_t recSize) {
  // Cleared before any check, so a failed open leaves isOpen false.
  f = RecordFile{};
  if (recSize == 0) return kInvalidFunction;
  uint16_t h = 0;
  int err = Open(path, FileMode, h);
  if (err != kOk) return err;
  f.handle = h;
  f.recSize = recSize;
  f.isOpen = true;
  return kOk;
}

int RecordSeek(RecordFile& f, uint32_t n) {
  if (!f.isOpen) return kFileNotOpen;
  int64_t pos = 0;
  // Widened before multiplying so large offsets don't wrap: record 70000 of 65536 bytes starts at
  // 4587520000.
  return Seek(f.handle, static_cast<int64_t>(n) * f.recSize, 0, pos);
}

int RecordRead(RecordFile& f, uint32_t n, uint8_t* out) {
  int err = RecordSeek(f, n);
  if (err != kOk) return err;
  uint32_t got = 0;
  err = Read(f.handle, out, f.recSize, got);
  if (err != kOk) return err;
  // Read reports success on a short count: in a 300-byte file of 128-byte records, record 2 yields
  // 44 bytes and fails here.
  return got == f.recSize ? kOk : kDiskReadError;
}

int RecordWrite(RecordFile& f, uint32_t n, const uint8_t* in) {
  int err = RecordSeek(f, n);
  if (err != kOk) return err;
  uint32_t written = 0;
  err = Write(f.handle, in, f.recSize, written);
  if (err != kOk) return err;
  return written == f.recSize ? kOk : kDiskWriteError;
}

int RecordCount(RecordFile& f, uint32_t& count) {
  count = 0;
  if (!f.isOpen) return kFileNotOpen;
  int64_t here = 0, end = 0;
  int err = Seek(f.handle, 0, 1, here);
  if (err == kOk) err = Seek(f.handle, 0, 2, end);
  // Puts the position back, since finding the size moved it to the end.
  if (err == kOk) err = Seek(f.handle, here, 0, here);
  // Division drops a partial last record: 300 / 128 gives 2.
  if (err == kOk) count = static_cast<uint32_t>(end / f.recSize);
  return err;
}

int RecordClose(RecordFile& f) {
  if (!f.isOpen) return kFileNotOpen;
  int err = Close(f.handle);
  // Cleared even when Close fails, so a second RecordClose never reuses the old handle.
  f = RecordFile{};
  return err;
}

}  // namespace platform::dos

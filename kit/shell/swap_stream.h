// The swap stream on its medium, read and written in order: through page 0 of the EMS
// page frame one 16 KB logical page at a time, with the XMS driver's move at a running
// offset, or sequentially in a swap file in 32 KB pieces. Everything it needs is read
// from the SwapParams in the door's resident part, so the resident stub can use it with
// the rest of the door gone.
#pragma once
#include <cstdint>

class SwapStream {
 public:
  explicit SwapStream(uint16_t psp);
  // Moves `bytes` (a multiple of 16) between the stream and emulated memory at `linear`.
  bool Write(uint32_t linear, uint32_t bytes) { return Move(linear, bytes, true); }
  bool Read(uint32_t linear, uint32_t bytes) { return Move(linear, bytes, false); }
  // After the last write: the swap file (whose name went at its creation) stays open and
  // goes back to its start, EMS page 0 is unmapped. False when the seek fails.
  bool FinishWrite();
  // Before the first read: a swap file already closed (handle FFFFh) is opened again,
  // read-only, by its name; an open one is read through its handle.
  bool StartRead();
  // Gives the medium back: EMS pages deallocated, the XMS block freed, the swap file
  // closed (a closed one deleted by its name).
  void Release();
  int Method() const { return method_; }

 private:
  // To the medium (`write`) or from it, by the method.
  bool Move(uint32_t linear, uint32_t bytes, bool write);
  bool EmsMove(uint32_t linear, uint32_t bytes, bool write);
  bool XmsMove(uint32_t linear, uint32_t bytes, bool write);
  bool FileMove(uint32_t linear, uint32_t bytes, bool write);
  uint32_t params_;  // linear address of SwapParams
  uint16_t psp_;
  int method_;
  uint32_t pos_ = 0;         // bytes of the stream done
  int32_t mappedPage_ = -1;  // EMS logical page in physical page 0
};

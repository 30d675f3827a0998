// The swap stream over EMS, XMS and a swap file.
#include "kit/shell/swap_stream.h"

#include <algorithm>
#include <string>

#include "kit/shell/swap_exec.h"
#include "platform/dos/files.h"
#include "platform/machine/interrupts.h"
#include "platform/memory/ems.h"
#include "platform/memory/real_memory.h"
#include "platform/memory/xms.h"

namespace {

// A remainder of up to 36848 bytes goes out as one piece, so a tail only slightly above 32768
// bytes is not split into a large and a tiny transfer. For example, 69600 bytes move as 32768 and
// then 36832. Both sizes stay below 64 KB, so each count fits the 16-bit register of a DOS read or
// write.
constexpr uint32_t kFilePiece = 0x800 * 16;
constexpr uint32_t kFileLastPiece = 0x8FF * 16;

platform::RealMemory& Mem() {
  return platform::realMemory();
}

}  // namespace

// params_ is declared before method_ and so is set first; method_ is read through it. The byte is
// taken as signed: FFh becomes -1, which matches no case in Move or Release, so transfers fail and
// nothing is freed.
SwapStream::SwapStream(uint16_t psp)
    : params_(platform::Linear(psp, Resident::Params)),
      psp_(psp),
      method_(static_cast<int8_t>(Mem().Byte(params_ + SwapParam::Method))) {}

bool SwapStream::EmsMove(uint32_t linear, uint32_t bytes, bool write) {
  const uint16_t handle = Mem().Word(params_ + SwapParam::Handle);
  const uint32_t frame = platform::Linear(Mem().Word(params_ + SwapParam::PageFrame), 0);
  while (bytes > 0) {
    const int32_t page = static_cast<int32_t>(pos_ / platform::kEmsPageBytes);
    // Logical pages are mapped only when the stream enters another one, so consecutive small moves
    // within a page cost one EMS call in total. mappedPage_ changes only after the call succeeds
    // and therefore names what the frame really shows.
    if (page != mappedPage_) {
      platform::Regs r;
      r.ax = 0x4400;  // physical page 0
      r.bx = static_cast<uint16_t>(page);
      r.dx = handle;
      platform::Intr(platform::kEmsVector, r);
      if (r.ah() != 0) return false;
      mappedPage_ = page;
    }
    const uint32_t at = pos_ % platform::kEmsPageBytes;
    // A piece ends at the page boundary at the latest. At pos_ 16000, a move of 1000 bytes copies
    // 384 bytes at the end of page 0, then maps page 1 and copies the other 616 from its start.
    const uint32_t n = std::min(bytes, platform::kEmsPageBytes - at);
    if (write)
      Mem().Move(frame + at, linear, n);
    else
      Mem().Move(linear, frame + at, n);
    pos_ += n;
    linear += n;
    bytes -= n;
  }
  return true;
}

bool SwapStream::XmsMove(uint32_t linear, uint32_t bytes, bool write) {
  // The move block lies in the resident part because the driver reads it through DS:SI, here
  // psp_:XmsMove. It is filled in anew for each call, and one call carries the whole length.
  const uint32_t move = platform::Linear(psp_, Resident::XmsMove);
  const uint16_t handle = Mem().Word(params_ + SwapParam::Handle);
  const uint32_t farConventional = platform::FarOfLinear(linear);
  Mem().SetDword(move + platform::XmsMove::Length, bytes);
  // Handle 0 tells the XMS driver that the offset beside it is a segment:offset pointer into
  // conventional memory. With a real handle the offset is linear within the block, which is why
  // pos_ goes there unconverted.
  Mem().SetWord(move + platform::XmsMove::SourceHandle, write ? 0 : handle);
  Mem().SetDword(move + platform::XmsMove::SourceOffset, write ? farConventional : pos_);
  Mem().SetWord(move + platform::XmsMove::DestHandle, write ? handle : 0);
  Mem().SetDword(move + platform::XmsMove::DestOffset, write ? pos_ : farConventional);
  platform::Regs r;
  r.ax = 0x0B00;
  r.ds = psp_;
  r.si = Resident::XmsMove;
  platform::CallFar(Mem().Dword(params_ + SwapParam::XmsEntry), r);
  if (r.ax != 1) return false;
  pos_ += bytes;
  return true;
}

bool SwapStream::FileMove(uint32_t linear, uint32_t bytes, bool write) {
  const uint16_t handle = Mem().Word(params_ + SwapParam::Handle);
  while (bytes > 0) {
    const uint32_t n = bytes <= kFileLastPiece ? bytes : kFilePiece;
    uint32_t done = 0;
    const int err = write ? platform::dos::Write(handle, Mem().At(linear), n, done)
                          : platform::dos::Read(handle, Mem().At(linear), n, done);
    // DOS reports a full disk as a short count without an error, and a read past the end likewise,
    // so the count must be checked too. pos_ is only a tally here: the position that matters is
    // the one DOS keeps for the handle.
    if (err != 0 || done != n) return false;
    pos_ += n;
    linear += n;
    bytes -= n;
  }
  return true;
}

bool SwapStream::Move(uint32_t linear, uint32_t bytes, bool write) {
  switch (method_) {
    case 1:
      return EmsMove(linear, bytes, write);
    case 2:
      return XmsMove(linear, bytes, write);
    case 4:
      return FileMove(linear, bytes, write);
    default:
      return false;
  }
}

bool SwapStream::FinishWrite() {
  pos_ = 0;
  if (method_ == 1) {
    platform::Regs r;
    r.ax = 0x4400;
    r.bx = 0xFFFF;
    r.dx = Mem().Word(params_ + SwapParam::Handle);
    platform::Intr(platform::kEmsVector, r);
    // Forgetting the mapping forces the first read to map its page again. If the whole stream
    // fitted in page 0, EmsMove would otherwise take that page as still mapped and copy from an
    // unmapped frame.
    mappedPage_ = -1;
  } else if (method_ == 4) {
    // The file's name is gone already (PrepareSwap): it stays open, back at its start.
    int64_t at = 0;
    if (platform::dos::Seek(Mem().Word(params_ + SwapParam::Handle), 0, 0, at) != 0) return false;
  }
  return true;
}

bool SwapStream::StartRead() {
  // EMS and XMS address the medium by pos_, so resetting it is all the rewinding they need. An
  // open file relies on the seek done in FinishWrite, and a newly opened one starts at 0.
  pos_ = 0;
  if (method_ != 4) return true;
  if (Mem().Word(params_ + SwapParam::Handle) != 0xFFFF) return true;  // still open
  const std::string name(reinterpret_cast<const char*>(Mem().At(params_ + SwapParam::FileName)));
  uint16_t handle = 0;
  if (platform::dos::Open(name, platform::dos::kAccessRead | platform::dos::kDenyWrite, handle) !=
      0)
    return false;
  // The handle is stored only after a successful open, so a failure leaves FFFFh in place and
  // FileMove finds the new handle in the parameters.
  Mem().SetWord(params_ + SwapParam::Handle, handle);
  return true;
}

void SwapStream::Release() {
  const uint16_t handle = Mem().Word(params_ + SwapParam::Handle);
  platform::Regs r;
  switch (method_) {
    case 1:
      r.ax = 0x4500;
      r.dx = handle;
      platform::Intr(platform::kEmsVector, r);
      break;
    case 2:
      r.ax = 0x0A00;
      r.dx = handle;
      platform::CallFar(Mem().Dword(params_ + SwapParam::XmsEntry), r);
      break;
    case 4: {
      // An open swap file has no name any more: closing it is its end. Only a closed one
      // is deleted by the name it was created with.
      if (handle != 0xFFFF) {
        platform::dos::Close(handle);
      } else {
        const std::string name(
            reinterpret_cast<const char*>(Mem().At(params_ + SwapParam::FileName)));
        platform::dos::Delete(name);
      }
      // FFFFh is the mark for a closed file that StartRead tests as well. The old number must not
      // stay behind, since DOS may give it to another file.
      Mem().SetWord(params_ + SwapParam::Handle, 0xFFFF);
      break;
    }
    default:
      break;
  }
}

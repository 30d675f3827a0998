// The extended memory driver: kilobyte blocks in a lazily reserved store and the move.
#include "platform/memory/xms.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/machine/machine.h"
#include "platform/memory/real_memory.h"

namespace platform {

namespace {

std::unique_ptr<XmsDriver> gXms;

void XmsEntry(Regs& r) {
  if (gXms == nullptr) {
    r.ax = 0;
    r.bx = (r.bx & 0xFF00) | XmsError::NotImplemented;
    return;
  }
  gXms->Call(r);
}

// Calls not handled here leave the registers alone. Without a driver, 4300h returns AL as it came,
// 00h, which is how a program learns that there is none.
void Int2FEntry(Regs& r) {
  switch (r.ax) {
    case 0x4300:
      if (gXms != nullptr) r.set_al(0x80);
      return;
    case 0x4310: {
      if (gXms == nullptr) return;
      const uint32_t entry = RegisterSoftInt(XmsEntry);
      r.es = static_cast<uint16_t>(entry >> 16);
      r.bx = static_cast<uint16_t>(entry);
      return;
    }
    case 0x1680:
      // The multitasker's idle call: give up the time slice.
      machine().Idle();
      r.set_al(0);
      return;
    default:
      return;
  }
}

// The code replaces BL only; BH keeps the caller's value.
void Fail(Regs& r, uint8_t code) {
  r.ax = 0;
  r.bx = static_cast<uint16_t>((r.bx & 0xFF00) | code);
}

}  // namespace

XmsDriver::XmsDriver(uint32_t kb) : store_(static_cast<size_t>(kb) * 1024), totalKb_(kb) {}

uint32_t XmsDriver::FreeKb() const {
  uint32_t used = 0;
  for (const auto& [h, b] : blocks_) used += b.sizeKb;
  return totalKb_ - used;
}

// blocks_ is ordered by handle, so the blocks are sorted by start first. Of 100 KB with blocks at
// 0 (10 KB) and 30 (20 KB), the gaps are 0 KB at 0, 20 KB at 10 and 50 KB at 50.
std::vector<XmsDriver::Block> XmsDriver::FreeGaps() const {
  std::map<uint32_t, uint32_t> byStart;
  for (const auto& [h, b] : blocks_) byStart[b.startKb] = b.sizeKb;
  std::vector<Block> gaps;
  uint32_t at = 0;
  for (const auto& [start, size] : byStart) {
    gaps.push_back({at, start - at});
    at = start + size;
  }
  gaps.push_back({at, totalKb_ - at});
  return gaps;
}

// Can be less than FreeKb when blocks split the free space; a block needs one gap that holds it
// whole.
uint32_t XmsDriver::LargestFreeKb() const {
  uint32_t largest = 0;
  for (const Block& gap : FreeGaps()) largest = std::max(largest, gap.sizeKb);
  return largest;
}

void XmsDriver::Call(Regs& r) {
  switch (r.ah()) {
    case 0x00:
      r.ax = kXmsVersion;
      r.bx = 0x0100;
      r.dx = 0;  // no high memory area
      return;
    case 0x08:
      r.ax = static_cast<uint16_t>(LargestFreeKb());
      r.dx = static_cast<uint16_t>(FreeKb());
      r.bx &= 0xFF00;
      return;
    case 0x09: {
      if (blocks_.size() >= kXmsHandles) return Fail(r, XmsError::NoHandles);
      // First fit by start address.
      const std::vector<Block> gaps = FreeGaps();
      const auto fit = std::find_if(gaps.begin(), gaps.end(),
                                    [&](const Block& gap) { return gap.sizeKb >= r.dx; });
      if (fit == gaps.end()) return Fail(r, XmsError::AllAllocated);
      const uint32_t at = fit->startKb;
      while (blocks_.count(nextHandle_) != 0 || nextHandle_ == 0) ++nextHandle_;
      // The loop above has skipped live handles and 0, which a move takes as conventional memory.
      // It must end, since fewer than kXmsHandles blocks are open here.
      const uint16_t h = nextHandle_++;
      blocks_[h] = {at, r.dx};
      r.ax = 1;
      r.dx = h;
      return;
    }
    case 0x0A: {
      const auto it = blocks_.find(r.dx);
      if (it == blocks_.end()) return Fail(r, XmsError::BadHandle);
      // Runs before the erase, which would invalidate `it`. The range is zeroed, so a later block
      // there starts out clear.
      store_.Release(static_cast<size_t>(it->second.startKb) * 1024,
                     static_cast<size_t>(it->second.sizeKb) * 1024);
      blocks_.erase(it);
      r.ax = 1;
      return;
    }
    case 0x0B:
      Move(r);
      return;
    case 0x0E: {
      const auto it = blocks_.find(r.dx);
      if (it == blocks_.end()) return Fail(r, XmsError::BadHandle);
      r.ax = 1;
      // BH, the lock count, is 0 as no function here locks blocks. BL is the number of free
      // handles: 29 with three blocks open.
      r.bx = static_cast<uint16_t>((0 << 8) | (kXmsHandles - blocks_.size()));
      r.dx = static_cast<uint16_t>(it->second.sizeKb);
      return;
    }
    default:
      Fail(r, XmsError::NotImplemented);
      return;
  }
}

// On nullptr, badHandle tells the caller which error to report: true for an unknown handle, false
// for a range that does not fit. For handle 0 the offset is segment:offset, so B8000010h means
// linear B8010h.
uint8_t* XmsDriver::Side(uint16_t handle, uint32_t offset, uint32_t length, bool& badHandle) {
  badHandle = false;
  if (handle == 0) {
    const uint32_t linear = LinearOfFar(offset);
    if (!RealMemory::InRange(linear, length)) return nullptr;
    return realMemory().At(linear);
  }
  const auto it = blocks_.find(handle);
  if (it == blocks_.end()) {
    badHandle = true;
    return nullptr;
  }
  const uint64_t size = static_cast<uint64_t>(it->second.sizeKb) * 1024;
  // Testing the length against what remains avoids a wrapping sum: in a 1 KB block at offset 1000,
  // 24 bytes pass and 26 do not.
  if (offset > size || length > size - offset) return nullptr;
  return store_.Data() + static_cast<size_t>(it->second.startKb) * 1024 + offset;
}

// Both sides are resolved before any byte is copied, so a failed move changes only AX and BL. A
// move structure that runs past the address space is reported as a bad length.
void XmsDriver::Move(Regs& r) {
  const RealMemory& m = realMemory();
  const uint32_t s = Linear(r.ds, r.si);
  if (!RealMemory::InRange(s, XmsMove::Size)) return Fail(r, XmsError::BadLength);
  const uint32_t length = m.Dword(s + XmsMove::Length);
  if ((length & 1) != 0) return Fail(r, XmsError::BadLength);
  bool badHandle = false;
  const uint8_t* src = Side(m.Word(s + XmsMove::SourceHandle), m.Dword(s + XmsMove::SourceOffset),
                            length, badHandle);
  if (src == nullptr)
    return Fail(r, badHandle ? XmsError::BadSourceHandle : XmsError::BadSourceOffset);
  uint8_t* dst =
      Side(m.Word(s + XmsMove::DestHandle), m.Dword(s + XmsMove::DestOffset), length, badHandle);
  if (dst == nullptr) return Fail(r, badHandle ? XmsError::BadDestHandle : XmsError::BadDestOffset);
  // Source and destination may overlap, within one block or in conventional memory, so memcpy
  // would not do.
  std::memmove(dst, src, length);
  r.ax = 1;
}

void InstallXms(uint32_t kb) {
  // Replacing the driver discards the old one with its blocks and handles.
  gXms = kb == 0 ? nullptr : std::make_unique<XmsDriver>(kb);
  // Set even when kb is 0, because the idle call is answered without a driver.
  SetIntVec(kMultiplexVector, RegisterSoftInt(Int2FEntry));
}

XmsDriver* xms() {
  return gXms.get();
}

}  // namespace platform

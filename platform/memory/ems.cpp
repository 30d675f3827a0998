// The expanded memory manager: page store, handles and the copying page frame.
#include "platform/memory/ems.h"

#include <cstring>
#include <memory>

#include "platform/memory/real_memory.h"

namespace platform {

namespace {

std::unique_ptr<EmsManager> gEms;

void Int67Entry(Regs& r) {
  // With no manager installed, the caller's registers come back unchanged.
  if (gEms == nullptr) return;
  gEms->Call(r);
}

// Frame pages lie back to back from E000:0000, so physical page 2 starts at E0000h + 2 * 4000h =
// E8000h.
uint32_t FrameAddress(int physical) {
  return Linear(kEmsFrameSegment, 0) + physical * kEmsPageBytes;
}

}  // namespace

// Only whole 16 KB pages count: 100 KB gives 6 pages, and the last 4 KB are dropped.
EmsManager::EmsManager(uint32_t kb)
    : store_(static_cast<size_t>(kb / 16) * kEmsPageBytes), owner_(kb / 16, -1) {
  open_[0] = true;  // handle 0 belongs to the system
}

uint16_t EmsManager::FreePages() const {
  uint16_t n = 0;
  for (int16_t o : owner_) n = static_cast<uint16_t>(n + (o < 0 ? 1 : 0));
  return n;
}

int EmsManager::OpenHandles() const {
  int n = 0;
  for (bool o : open_) n += o ? 1 : 0;
  return n;
}

// Does no range check: the handle must be open and `logical` below its page count, which Call
// tests before mapping.
uint8_t* EmsManager::PageData(int handle, uint16_t logical) {
  return store_.Data() + static_cast<size_t>(pages_[handle][logical]) * kEmsPageBytes;
}

// Programs write straight into the frame, so until this copy runs the stored page is out of date.
void EmsManager::WriteBack(int physical) {
  Mapping& m = mapped_[physical];
  if (m.handle < 0) return;
  std::memcpy(PageData(m.handle, m.logical), realMemory().At(FrameAddress(physical)),
              kEmsPageBytes);
}

// WriteBack has to come first: it finds the page to save through the old mapping, which the next
// line overwrites.
void EmsManager::Map(int physical, int handle, uint16_t logical) {
  WriteBack(physical);
  mapped_[physical] = {handle, logical};
  if (handle < 0) {
    // An unmapped frame page shows nothing that was stored.
    realMemory().Fill(FrameAddress(physical), kEmsPageBytes, 0xFF);
    return;
  }
  std::memcpy(realMemory().At(FrameAddress(physical)), PageData(handle, logical), kEmsPageBytes);
}

void EmsManager::Call(Regs& r) {
  const uint16_t dx = r.dx;
  // The range test guards the index into open_. Handle 0 is open but refused here, so a program
  // can neither map nor free it.
  const bool handleOk = dx <= kEmsHandles && open_[dx] && dx != 0;
  switch (r.ah()) {
    case 0x40:
      r.set_ah(EmsStatus::Ok);
      return;
    case 0x41:
      r.bx = kEmsFrameSegment;
      r.set_ah(EmsStatus::Ok);
      return;
    case 0x42:
      r.bx = FreePages();
      r.dx = TotalPages();
      r.set_ah(EmsStatus::Ok);
      return;
    case 0x43: {
      if (r.bx == 0) return r.set_ah(EmsStatus::ZeroPages);
      if (r.bx > TotalPages()) return r.set_ah(EmsStatus::MoreThanTotal);
      if (r.bx > FreePages()) return r.set_ah(EmsStatus::MoreThanFree);
      int h = 1;
      while (h <= kEmsHandles && open_[h]) ++h;
      if (h > kEmsHandles) return r.set_ah(EmsStatus::NoHandles);
      open_[h] = true;
      pages_[h].clear();
      // Takes the lowest free store pages, which need not be adjacent: with 0 and 2 free, a
      // request for two gives logical pages 0 and 1 those places. The FreePages test above ensures
      // the loop finds enough.
      for (size_t p = 0; p < owner_.size() && pages_[h].size() < r.bx; ++p) {
        if (owner_[p] >= 0) continue;
        owner_[p] = static_cast<int16_t>(h);
        pages_[h].push_back(static_cast<uint16_t>(p));
      }
      r.dx = static_cast<uint16_t>(h);
      r.set_ah(EmsStatus::Ok);
      return;
    }
    case 0x44: {
      if (!handleOk) return r.set_ah(EmsStatus::BadHandle);
      if (r.al() >= kEmsPhysicalPages) return r.set_ah(EmsStatus::BadPhysicalPage);
      // Logical page FFFFh unmaps the physical page.
      if (r.bx == 0xFFFF) {
        Map(r.al(), -1, 0);
      } else {
        if (r.bx >= pages_[dx].size()) return r.set_ah(EmsStatus::BadLogicalPage);
        Map(r.al(), dx, r.bx);
      }
      r.set_ah(EmsStatus::Ok);
      return;
    }
    case 0x45: {
      if (!handleOk) return r.set_ah(EmsStatus::BadHandle);
      // Mappings of the dying handle go without a write-back. One left behind would make a later
      // WriteBack index the page list emptied below.
      for (Mapping& m : mapped_)
        if (m.handle == dx) m = Mapping{};
      for (uint16_t p : pages_[dx]) {
        owner_[p] = -1;
        // Zeroes the page, so its next owner sees nothing of this one's data.
        store_.Release(static_cast<size_t>(p) * kEmsPageBytes, kEmsPageBytes);
      }
      pages_[dx].clear();
      open_[dx] = false;
      r.set_ah(EmsStatus::Ok);
      return;
    }
    case 0x46:
      r.set_al(kEmsVersion);
      r.set_ah(EmsStatus::Ok);
      return;
    case 0x4B:
      // The system's handle 0 is counted too, so the answer is 1 before any allocation.
      r.bx = static_cast<uint16_t>(OpenHandles());
      r.set_ah(EmsStatus::Ok);
      return;
    case 0x4C:
      if (!handleOk) return r.set_ah(EmsStatus::BadHandle);
      r.bx = static_cast<uint16_t>(pages_[dx].size());
      r.set_ah(EmsStatus::Ok);
      return;
    default:
      r.set_ah(EmsStatus::BadFunction);
      return;
  }
}

void InstallEms(uint32_t kb) {
  // The entry is needed even for removal: its segment locates the header to wipe, and its value
  // shows whether the vector is still ours.
  const uint32_t entry = RegisterSoftInt(Int67Entry);
  const uint32_t header = Linear(static_cast<uint16_t>(entry >> 16), 0);
  RealMemory& m = realMemory();
  if (kb / 16 == 0) {
    gEms.reset();
    m.Fill(header, 18, 0);
    // A vector that has since been pointed elsewhere is left alone.
    if (GetIntVec(kEmsVector) == entry) SetIntVec(kEmsVector, 0);
    return;
  }
  gEms = std::make_unique<EmsManager>(kb);
  // A character device header: next driver, attributes, strategy and interrupt, name.
  m.SetDword(header, 0xFFFFFFFF);
  m.SetWord(header + 4, 0xC000);
  m.SetWord(header + 6, 0);
  m.SetWord(header + 8, 0);
  m.Write(header + 10, "EMMXXXX0", 8);
  SetIntVec(kEmsVector, entry);
}

EmsManager* ems() {
  return gEms.get();
}

}  // namespace platform

// The resident stub: memory out to DOS, exec, memory back, swap-in, block re-creation.
#include "kit/shell/resident_stub.h"

#include <cstring>

#include "kit/shell/swap_exec.h"
#include "kit/shell/swap_stream.h"
#include "platform/dos/exec.h"
#include "platform/dos/files.h"
#include "platform/dos/memory.h"
#include "platform/dos/program.h"
#include "platform/memory/real_memory.h"

namespace {

namespace dos = platform::dos;

// Exit codes of a door that cannot be brought back.
constexpr int kLostDoor = 255;
constexpr int kLostDoorXms = 0;

platform::RealMemory& Mem() {
  return platform::realMemory();
}

constexpr char kStubMark[] = "ZEPHYR resident stub";
constexpr char kSwapInMark[] = "ZEPHYR swap-in ";

// Byte `i` of a marked area: the mark's text, then a pattern salted per area.
uint8_t MarkByte(uint16_t i, const char* mark, size_t markLength, uint8_t salt) {
  // Each byte follows from its index, so checking a mark needs no stored copy. The stub's text has
  // 20 characters, so with salt 0x5A byte 20 is 20 * 31 + 90 = 710, cut to 198.
  return i < markLength ? static_cast<uint8_t>(mark[i]) : static_cast<uint8_t>(i * 31 + salt);
}

void WriteMark(uint32_t at, uint16_t length, const char* mark, uint8_t salt) {
  const size_t n = std::strlen(mark);
  for (uint16_t i = 0; i < length; ++i) Mem().SetByte(at + i, MarkByte(i, mark, n, salt));
}

bool MarkIntact(uint32_t at, uint16_t length, const char* mark, uint8_t salt) {
  const size_t n = std::strlen(mark);
  for (uint16_t i = 0; i < length; ++i)
    if (Mem().Byte(at + i) != MarkByte(i, mark, n, salt)) return false;
  return true;
}

uint16_t Word(uint16_t psp, uint16_t offset) {
  return Mem().Word(platform::Linear(psp, offset));
}

// The swap-in: the main block's data, then each following block re-created and read back
// with its MCB. Ends the door when the medium or the chain fails it.
void SwapIn(uint16_t psp) {
  const uint32_t params = platform::Linear(psp, Resident::Params);
  const uint32_t desc = platform::Linear(psp, Resident::Descriptor);
  SwapStream stream(psp);
  const int lostCode = stream.Method() == 2 ? kLostDoorXms : kLostDoor;
  // Release comes before termination because nothing here runs afterwards to do it. The code
  // behind each lost() call counts on TerminateProgram not returning.
  auto lost = [&] {
    stream.Release();
    dos::TerminateProgram(lostCode);
  };
  if (!stream.StartRead()) dos::TerminateProgram(kLostDoor);
  const uint16_t ownMcb = Mem().Word(desc + Descriptor::Mcb);
  // Sizes are in paragraphs of 16 bytes. The reads are sequential, so their order is fixed: main
  // data first, then a descriptor and its data for each further block.
  if (!stream.Read(platform::Linear(ownMcb, Mem().Word(desc + Descriptor::DataOffset)),
                   Mem().Word(desc + Descriptor::DataParas) * 16u))
    lost();
  uint16_t walkFrom = Mem().Word(params + SwapParam::FirstExtra);
  const uint16_t envMcb = Mem().Word(params + SwapParam::EnvMcb);
  // Each descriptor read overwrites the previous one at desc, so Following tells whether another
  // block comes after the one just restored.
  while (Mem().Word(desc + Descriptor::Following) != 0) {
    if (!stream.Read(desc, Descriptor::Bytes)) lost();
    const uint16_t mcb = Mem().Word(desc + Descriptor::Mcb);
    // The block must exist in the DOS chain before its data is read, or the read could overwrite
    // memory that belongs to another owner.
    if (!RestoreBlock(walkFrom, mcb, Mem().Word(desc + Descriptor::Size), psp)) lost();
    // ResidentStub zeroes this word when it frees the environment block; the segment, one
    // paragraph past the MCB, is valid again from here.
    if (mcb == envMcb)
      Mem().SetWord(platform::Linear(psp, dos::Psp::Environment), static_cast<uint16_t>(mcb + 1));
    if (!stream.Read(platform::Linear(mcb, Mem().Word(desc + Descriptor::DataOffset)),
                     Mem().Word(desc + Descriptor::DataParas) * 16u))
      lost();
  }
  stream.Release();
}

}  // namespace

// Has to run before ResidentStub, which ends the program when the stub's mark is not intact. The
// method salts the swap-in mark, so its pattern depends on the method.
void WriteResidentCode(uint16_t psp, int method) {
  WriteMark(platform::Linear(psp, Resident::Stub), Resident::StubBytes, kStubMark, 0x5A);
  WriteMark(platform::Linear(psp, Resident::SwapIn), Resident::SwapInBytes, kSwapInMark,
            static_cast<uint8_t>(method));
  Mem().SetWord(platform::Linear(psp, Resident::RestoreRoutine), Resident::Stub);
}

void RestoreStandardHandles(uint16_t psp, uint16_t count) {
  for (uint16_t h = 0; h < count; ++h) {
    const uint16_t kept = Word(psp, static_cast<uint16_t>(Resident::KeptHandles + 2 * h));
    // 0xFFFF is the value OpenRedirection uses for "no duplicate kept", so there is nothing to put
    // back on h.
    if (kept == 0xFFFF) continue;
    dos::ForceDupHandle(kept, h);
    dos::Close(kept);
  }
}

// Claims a block at exactly segment `mcb` for `owner` by walking the chain and splitting, joining
// and trimming free blocks. walkFrom must be an MCB at or below mcb and moves up to it on success,
// so successive calls need ascending segments. False means the chain is broken, or the room is
// taken or too small.
bool RestoreBlock(uint16_t& walkFrom, uint16_t mcb, uint16_t size, uint16_t owner) {
  uint16_t at = walkFrom;
  for (;;) {
    const uint8_t sig = dos::McbSignature(at);
    if (sig != dos::kMcbMiddle && sig != dos::kMcbLast) return false;
    const uint32_t next = at + 1u + dos::McbSize(at);
    if (at == mcb) break;
    if (at > mcb) return false;  // the walk passed the wanted segment
    if (next > mcb) {
      // The wanted segment lies inside this block: a free block starts there from now.
      if (dos::McbOwner(at) != dos::kMcbFree) return false;
      // With a free block at 0x2000 of size 0xFF and mcb 0x2080, next is 0x2100 and both halves
      // get size 0x7F. The upper half inherits sig, so a last block stays last.
      dos::SetMcb(mcb, sig, dos::kMcbFree, static_cast<uint16_t>(next - mcb - 1));
      dos::SetMcb(at, dos::kMcbMiddle, dos::kMcbFree, static_cast<uint16_t>(mcb - at - 1));
      break;
    }
    if (sig == dos::kMcbLast) return false;
    at = static_cast<uint16_t>(next);
  }
  if (dos::McbOwner(mcb) != dos::kMcbFree) return false;
  while (dos::McbSize(mcb) < size && dos::McbSignature(mcb) == dos::kMcbMiddle) {
    const uint16_t next = static_cast<uint16_t>(mcb + 1 + dos::McbSize(mcb));
    if (dos::McbOwner(next) != dos::kMcbFree) break;
    // Joining gains one paragraph more than the neighbour's size, because its MCB becomes data.
    dos::SetMcb(mcb, dos::McbSignature(next), dos::kMcbFree,
                static_cast<uint16_t>(dos::McbSize(mcb) + 1 + dos::McbSize(next)));
  }
  if (dos::McbSize(mcb) < size) return false;
  if (dos::McbSize(mcb) > size) {
    const uint16_t rest = static_cast<uint16_t>(mcb + 1 + size);
    // Written before mcb itself, whose signature and size are still needed: 0x7F trimmed to 0x40
    // leaves a free block at mcb + 0x41 of size 0x3E.
    dos::SetMcb(rest, dos::McbSignature(mcb), dos::kMcbFree,
                static_cast<uint16_t>(dos::McbSize(mcb) - size - 1));
    dos::SetMcb(mcb, dos::kMcbMiddle, dos::kMcbFree, size);
  }
  dos::SetMcbOwner(mcb, owner);
  walkFrom = mcb;
  return true;
}

void ResidentStub(uint16_t psp, uint32_t envSource, uint16_t envWords) {
  const uint32_t params = platform::Linear(psp, Resident::Params);
  if (!MarkIntact(platform::Linear(psp, Resident::Stub), Resident::StubBytes, kStubMark, 0x5A))
    dos::TerminateProgram(kLostDoor);
  const int method = static_cast<int8_t>(Mem().Byte(params + SwapParam::Method));
  const bool swapping = method > 0;
  const uint16_t ownMcb = static_cast<uint16_t>(psp - 1);
  // Read before the shrink below, since it is the size to grow back to after the child.
  const uint16_t ownSize = dos::McbSize(ownMcb);
  // Eight words fill a paragraph, rounded up: 100 words give 107 / 8 = 13.
  const uint16_t envParas = static_cast<uint16_t>((envWords + 7) / 8);

  // Copied while the block still has its full size, as the source may lie in memory that is
  // released below.
  if (envSource != 0 && swapping)
    Mem().Move(platform::Linear(psp, Resident::SaveEnd), envSource, envWords * 2u);
  if (swapping) {
    uint16_t largest = 0;
    dos::ResizeMemory(psp, static_cast<uint16_t>(ResidentParas + envParas), largest);
    const uint16_t kept = Mem().Word(params + SwapParam::KeptMcb);
    const uint16_t envMcb = Mem().Word(params + SwapParam::EnvMcb);
    const uint16_t first = Mem().Word(params + SwapParam::FirstExtra);
    if (first != 0) {
      for (const dos::McbInfo& b : dos::MemoryChain()) {
        if (b.mcb < first || b.owner != psp || b.mcb == ownMcb || b.mcb == kept) continue;
        dos::FreeMemory(static_cast<uint16_t>(b.mcb + 1));
        if (b.mcb == envMcb) Mem().SetWord(platform::Linear(psp, dos::Psp::Environment), 0);
      }
    }
  }

  const std::string path(
      reinterpret_cast<const char*>(Mem().At(platform::Linear(psp, Resident::ProgramPath))));
  const int err = dos::Exec(path, static_cast<uint32_t>(psp) << 16 | Resident::ExecBlock);
  Mem().SetWord(platform::Linear(psp, Resident::ResultAx), static_cast<uint16_t>(err));
  // Bit 0 is the carry flag, which DOS sets on error.
  Mem().SetWord(platform::Linear(psp, Resident::ResultFlags), err != 0 ? 1 : 0);

  RestoreStandardHandles(psp, 3);

  if (swapping) {
    uint16_t largest = 0;
    // The main block needs its full size again before SwapIn reads into it; if the memory above is
    // no longer free, the door cannot come back.
    if (dos::ResizeMemory(psp, ownSize, largest) != 0) dos::TerminateProgram(kLostDoor);
    SwapIn(psp);
  }
}

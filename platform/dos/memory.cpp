// DOS conventional memory: the MCB chain in emulated memory and the services over it.
#include "platform/dos/memory.h"

#include <algorithm>
#include <string>

#include "platform/dos/heap.h"
#include "platform/dos/paths.h"
#include "platform/dos/program.h"
#include "platform/machine/ascii.h"
#include "platform/memory/real_memory.h"

// Builds a chain of memory control blocks (MCBs) inside emulated memory and allocates, frees and
// resizes blocks by rewriting it. The chain itself is the only record of the blocks; the host side
// keeps just the start flag and two PSP segments. Most entry points start the memory on first use,
// which lays out the system block, a parent command processor, the program's environment and the
// program's own block, then hands the part after the PSP to the heap. The heap comes back through
// AllocateMemory when it needs more. Sizes and addresses are in 16-byte paragraphs.
extern char** environ;

namespace platform::dos {

namespace {

// Blocks of the start layout below the program's own.
constexpr uint16_t kSystemParas = 0x00FF;
// The parent's MCB sits one paragraph lower, at 0x200, and the system block before it must end
// exactly there or a walk of the chain misses it. From here the fixed blocks follow on: 0x200 + 1
// + 0xBF puts the parent's environment MCB at 0x2C0, and 0x2C0 + 1 + 0x3F puts the program's
// environment MCB at 0x300.
constexpr uint16_t kParentPsp = 0x0201;
constexpr uint16_t kParentParas = 0x00BF;
constexpr uint16_t kParentEnvParas = 0x003F;
constexpr uint16_t kPspParas = 0x10;

// Guards against a second layout. AllocateMemory, MemoryChain and the PSP getters test it and
// start the memory themselves.
bool gStarted = false;
uint16_t gCurrentPsp = 0;
uint16_t gProgramPsp = 0;

RealMemory& Mem() {
  return realMemory();
}
uint32_t McbAddress(uint16_t mcb) {
  return Linear(mcb, 0);
}
bool ValidSignature(uint8_t s) {
  return s == kMcbMiddle || s == kMcbLast;
}
// A size does not count the MCB's own paragraph, hence the extra 1: an MCB at 0x200 of size 0xBF
// is followed by one at 0x2C0.
uint16_t NextMcb(uint16_t mcb) {
  return static_cast<uint16_t>(mcb + 1 + McbSize(mcb));
}

// Merges the free blocks that follow a free block into it.
void MergeFreeAfter(uint16_t mcb) {
  while (McbSignature(mcb) == kMcbMiddle) {
    const uint16_t next = NextMcb(mcb);
    if (!ValidSignature(McbSignature(next)) || McbOwner(next) != kMcbFree) return;
    // Taking over the follower's signature keeps the end mark when the last block is absorbed. The
    // added 1 is the follower's MCB, which becomes usable space: free blocks of 5 and 3 paragraphs
    // merge into one of 9.
    SetMcb(mcb, McbSignature(next), kMcbFree,
           static_cast<uint16_t>(McbSize(mcb) + 1 + McbSize(next)));
  }
}

// Cuts a block down to `paragraphs`, the rest becoming a free block of the old signature.
void Split(uint16_t mcb, uint16_t paragraphs) {
  const uint16_t size = McbSize(mcb);
  if (paragraphs >= size) return;
  const uint16_t rest = static_cast<uint16_t>(mcb + 1 + paragraphs);
  // Written before the block's own MCB, because the rest inherits the old signature that the next
  // line overwrites. The new MCB costs a paragraph: cutting 10 down to 4 leaves 5 free, and
  // cutting 5 down to 4 leaves a free block of size 0, a bare MCB that a later merge can absorb.
  SetMcb(rest, McbSignature(mcb), kMcbFree, static_cast<uint16_t>(size - paragraphs - 1));
  SetMcb(mcb, kMcbMiddle, McbOwner(mcb), paragraphs);
}

// The MCB of a block address when it is one of the chain's; 0 otherwise.
uint16_t ChainMcbOf(uint16_t segment) {
  // Segment 0 wraps to 0xFFFF, which MemoryChain never lists, so it is rejected like any unknown
  // address. Blocks ahead of a damaged spot are still found, since the chain's state is not
  // consulted here.
  const uint16_t wanted = static_cast<uint16_t>(segment - 1);
  bool ok = true;
  for (const McbInfo& b : MemoryChain(&ok))
    if (b.mcb == wanted) return wanted;
  return 0;
}

void WriteName(uint16_t mcb, const std::string& name) {
  for (int i = 0; i < 8; ++i)
    Mem().SetByte(McbAddress(mcb) + 8 + i,
                  i < static_cast<int>(name.size()) ? static_cast<uint8_t>(name[i]) : 0);
}

// The environment block's bytes: NAME=value strings, a zero, the word 1, the program's name.
std::string EnvironmentBlock(const std::string& programName) {
  std::string block;
  // Space kept back for what must follow the strings: the final zero, the two-byte word, the name
  // and its zero.
  const size_t tail = 1 + 2 + programName.size() + 1;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string entry = *e;
    // An entry that would not fit is skipped whole rather than cut, and shorter ones after it can
    // still go in.
    if (entry.empty() || block.size() + entry.size() + 1 + tail > kEnvironmentMax) continue;
    block += entry;
    block += '\0';
  }
  if (block.empty()) block += '\0';  // an empty environment is one zero before the final one
  block += '\0';
  block += '\x01';
  block += '\0';
  block += programName;
  block += '\0';
  return block;
}

// Cuts at the first dot, not the last, and keeps eight characters to fill the MCB's name field:
// "/opt/my.tool.bin" gives "MY".
std::string UpperBaseName(std::string path) {
  const size_t slash = path.find_last_of("/\\");
  if (slash != std::string::npos) path = path.substr(slash + 1);
  const size_t dot = path.find('.');
  if (dot != std::string::npos) path.resize(dot);
  path = AsciiUpperString(path);
  if (path.size() > 8) path.resize(8);
  return path;
}

void WritePsp(uint16_t psp, uint16_t parent, uint16_t env, uint16_t top) {
  RealMemory& m = Mem();
  const uint32_t p = Linear(psp, 0);
  // Clearing the whole PSP first matters: fields not set below stay zero, among them the length
  // byte of the command tail, so the lone carriage return written at the end makes an empty tail.
  m.Fill(p, 0x100, 0);
  m.SetByte(p, 0xCD);
  m.SetByte(p + 1, 0x20);
  m.SetWord(p + Psp::TopOfMemory, top);
  m.SetWord(p + Psp::ParentPsp, parent);
  static constexpr uint8_t kJft[5] = {1, 1, 1, 0, 2};  // CON, CON, CON, AUX, PRN
  for (int i = 0; i < 20; ++i) m.SetByte(p + Psp::HandleTable + i, i < 5 ? kJft[i] : 0xFF);
  m.SetWord(p + Psp::Environment, env);
  m.SetWord(p + Psp::HandleCount, 20);
  m.SetDword(p + Psp::HandlePointer, static_cast<uint32_t>(psp) << 16 | Psp::HandleTable);
  m.SetByte(p + 0x50, 0xCD);
  m.SetByte(p + 0x51, 0x21);
  m.SetByte(p + 0x52, 0xCB);
  for (uint16_t fcb : {Psp::Fcb1, Psp::Fcb2}) m.Fill(p + fcb + 1, 11, ' ');
  m.SetByte(p + Psp::CommandTail + 1, '\r');
}

void WriteCommandTail(uint16_t psp) {
  std::string tail;
  for (int i = 1; i <= ParamCount(); ++i) tail += " " + ParamStr(i);
  // The length byte, 126 characters and the carriage return fill 128 bytes, the second half of the
  // PSP. The length leaves out the carriage return: arguments "a" and "b" give " a b" and length
  // 4.
  if (tail.size() > 126) tail.resize(126);
  const uint32_t p = Linear(psp, Psp::CommandTail);
  Mem().SetByte(p, static_cast<uint8_t>(tail.size()));
  Mem().Write(p + 1, tail.data(), tail.size());
  Mem().SetByte(p + 1 + static_cast<uint32_t>(tail.size()), '\r');
}

}  // namespace

uint8_t McbSignature(uint16_t mcb) {
  return Mem().Byte(McbAddress(mcb));
}
uint16_t McbOwner(uint16_t mcb) {
  return Mem().Word(McbAddress(mcb) + 1);
}
uint16_t McbSize(uint16_t mcb) {
  return Mem().Word(McbAddress(mcb) + 3);
}
void SetMcb(uint16_t mcb, uint8_t signature, uint16_t owner, uint16_t size) {
  Mem().SetByte(McbAddress(mcb), signature);
  Mem().SetWord(McbAddress(mcb) + 1, owner);
  Mem().SetWord(McbAddress(mcb) + 3, size);
}
void SetMcbOwner(uint16_t mcb, uint16_t owner) {
  Mem().SetWord(McbAddress(mcb) + 1, owner);
}

std::vector<McbInfo> MemoryChain(bool* ok) {
  std::vector<McbInfo> chain;
  if (ok != nullptr) *ok = true;
  if (!gStarted) StartDosMemory();
  // Held in 32 bits so that a size leading past 0xFFFF is caught below instead of wrapping round
  // to low memory. On damage the caller still gets the blocks read so far, with ok set to false.
  uint32_t mcb = Mem().Word(LinearOfFar(ListOfLists()) - 2);
  for (int guard = 0; guard < 0x10000; ++guard) {
    const uint8_t s = McbSignature(static_cast<uint16_t>(mcb));
    if (!ValidSignature(s) || mcb >= 0xFFFF) {
      if (ok != nullptr) *ok = false;
      return chain;
    }
    const uint16_t m = static_cast<uint16_t>(mcb);
    chain.push_back({m, s, McbOwner(m), McbSize(m)});
    if (s == kMcbLast) return chain;
    mcb = mcb + 1 + McbSize(m);
  }
  if (ok != nullptr) *ok = false;
  return chain;
}

// First fit from the start of the chain. Neighbouring free blocks are joined as the walk meets
// them, so even a failed call may tidy the chain, and `largest` then holds the biggest free block
// after joining. The block goes to the current PSP.
int AllocateMemory(uint16_t paragraphs, uint16_t& segment, uint16_t& largest) {
  if (!gStarted) StartDosMemory();
  segment = 0;
  largest = 0;
  uint16_t mcb = Mem().Word(LinearOfFar(ListOfLists()) - 2);
  for (;;) {
    if (!ValidSignature(McbSignature(mcb))) return kMcbDestroyed;
    if (McbOwner(mcb) == kMcbFree) {
      MergeFreeAfter(mcb);
      const uint16_t size = McbSize(mcb);
      if (size >= paragraphs) {
        Split(mcb, paragraphs);
        SetMcbOwner(mcb, gCurrentPsp);
        segment = static_cast<uint16_t>(mcb + 1);
        largest = paragraphs;
        return 0;
      }
      largest = std::max(largest, size);
    }
    if (McbSignature(mcb) == kMcbLast) return kInsufficientMemory;
    mcb = NextMcb(mcb);
  }
}

int FreeMemory(uint16_t segment) {
  const uint16_t mcb = ChainMcbOf(segment);
  if (mcb == 0) return kInvalidBlock;
  // Only the owner changes; joining with free neighbours waits until AllocateMemory next walks
  // past or ResizeMemory grows into the block.
  SetMcbOwner(mcb, kMcbFree);
  return 0;
}

int ResizeMemory(uint16_t segment, uint16_t paragraphs, uint16_t& largest) {
  const uint16_t mcb = ChainMcbOf(segment);
  largest = 0;
  if (mcb == 0) return kInvalidBlock;
  // Counts what the block could reach before changing anything, so a refused request leaves it at
  // its old size. With 0x10 paragraphs and a free block of 0x20 behind it, 0x31 are available; a
  // request for 0x18 grows to 0x31, then splits off a free block of 0x18.
  uint32_t available = McbSize(mcb);
  for (uint16_t next = mcb; McbSignature(next) == kMcbMiddle;) {
    next = NextMcb(next);
    if (!ValidSignature(McbSignature(next))) return kMcbDestroyed;
    if (McbOwner(next) != kMcbFree) break;
    available += 1u + McbSize(next);
  }
  if (available > 0xFFFF) available = 0xFFFF;
  if (paragraphs > available) {
    largest = static_cast<uint16_t>(available);
    return kInsufficientMemory;
  }
  // Grow over the free blocks that follow, then give back what is more than asked.
  while (McbSize(mcb) < paragraphs) {
    const uint16_t next = NextMcb(mcb);
    SetMcb(mcb, McbSignature(next), McbOwner(mcb),
           static_cast<uint16_t>(McbSize(mcb) + 1 + McbSize(next)));
  }
  Split(mcb, paragraphs);
  largest = paragraphs;
  return 0;
}

uint32_t ListOfLists() {
  return static_cast<uint32_t>(kListOfListsSegment) << 16 | kListOfListsOffset;
}

uint16_t CurrentPsp() {
  if (!gStarted) StartDosMemory();
  return gCurrentPsp;
}
// Decides who owns later allocations. A value set before the memory starts is replaced by the
// program's PSP.
void SetCurrentPsp(uint16_t psp) {
  gCurrentPsp = psp;
}

void StartDosMemory(const MemoryLayout& layout) {
  if (gStarted) return;
  // Set before the layout is built, so a service reached from below does not start it again. The
  // first layout stands until ResetDosMemory.
  gStarted = true;
  RealMemory& m = Mem();
  m.SetWord(LinearOfFar(ListOfLists()) - 2, kFirstMcbSegment);

  // The system's own block, then the command processor that started the program.
  SetMcb(kFirstMcbSegment, kMcbMiddle, kMcbSystem, kSystemParas);
  WriteName(kFirstMcbSegment, "SD");
  const uint16_t parentMcb = static_cast<uint16_t>(kParentPsp - 1);
  SetMcb(parentMcb, kMcbMiddle, kParentPsp, kParentParas);
  WriteName(parentMcb, "COMMAND");
  const uint16_t parentEnvMcb = static_cast<uint16_t>(parentMcb + 1 + kParentParas);
  SetMcb(parentEnvMcb, kMcbMiddle, kParentPsp, kParentEnvParas);
  // The written zero and the literal's own one end the string and the environment; sizeof counts
  // both.
  static constexpr char kParentEnv[] = "COMSPEC=Z:\\COMMAND.COM\0";
  m.Fill(Linear(parentEnvMcb + 1, 0), kParentEnvParas * 16u, 0);
  m.Write(Linear(parentEnvMcb + 1, 0), kParentEnv, sizeof kParentEnv);
  WritePsp(kParentPsp, kParentPsp, static_cast<uint16_t>(parentEnvMcb + 1), kTopOfMemory);

  // The program's environment block and its own block.
  const std::string name = UpperBaseName(ParamStr(0).empty() ? "PROGRAM" : ParamStr(0));
  std::string dosName;
  if (!HostToDosPath(ParamStr(0), dosName)) dosName = "C:\\" + name + ".EXE";
  const std::string env = EnvironmentBlock(dosName);
  const uint16_t envMcb = static_cast<uint16_t>(parentEnvMcb + 1 + kParentEnvParas);
  const uint16_t envParas = static_cast<uint16_t>((env.size() + 15) / 16);
  const uint16_t ownMcb = static_cast<uint16_t>(envMcb + 1 + envParas);
  const uint16_t psp = static_cast<uint16_t>(ownMcb + 1);
  SetMcb(envMcb, kMcbMiddle, psp, envParas);
  m.Fill(Linear(envMcb + 1, 0), envParas * 16u, 0);
  m.Write(Linear(envMcb + 1, 0), env.data(), env.size());

  const uint32_t room = kTopOfMemory - psp;  // paragraphs from the PSP to the top
  uint32_t own = kPspParas + static_cast<uint32_t>(layout.heapParagraphs);
  // A free block behind the program needs an MCB and at least one paragraph, so a smaller
  // remainder goes to the program: with room for 1000, 999 becomes 1000, while 998 leaves a free
  // block of 1.
  if (layout.heapParagraphs == 0xFFFF || own + 1 >= room) own = room;
  if (own == room) {
    SetMcb(ownMcb, kMcbLast, psp, static_cast<uint16_t>(own));
  } else {
    SetMcb(ownMcb, kMcbMiddle, psp, static_cast<uint16_t>(own));
    const uint16_t freeMcb = static_cast<uint16_t>(psp + own);
    SetMcb(freeMcb, kMcbLast, kMcbFree, static_cast<uint16_t>(kTopOfMemory - freeMcb - 1));
  }
  WriteName(ownMcb, name);
  WritePsp(psp, kParentPsp, static_cast<uint16_t>(envMcb + 1), static_cast<uint16_t>(psp + own));
  WriteCommandTail(psp);
  gProgramPsp = psp;
  gCurrentPsp = psp;
  // The heap begins after the PSP. With no heap paragraphs the range is empty, and the first
  // allocation takes a DOS block.
  HeapStart(static_cast<uint16_t>(psp + kPspParas), static_cast<uint16_t>(psp + own));
}

// Heap blocks handed out earlier are forgotten too, because the restart ends in HeapStart, which
// clears the heap's records; pointers to them must not be used afterwards.
void ResetDosMemory(const MemoryLayout& layout) {
  realMemory().Release(0, Linear(kTopOfMemory, 0));
  gStarted = false;
  StartDosMemory(layout);
}

bool DosMemoryStarted() {
  return gStarted;
}

uint16_t ProgramPsp() {
  if (!gStarted) StartDosMemory();
  return gProgramPsp;
}

}  // namespace platform::dos

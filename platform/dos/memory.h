// DOS conventional memory: the chain of memory control blocks (MCB) from the first
// block to the top of memory at A000h, the door's program segment prefix (PSP) and
// environment block, and the memory services 48h, 49h, 4Ah and 52h over the chain.
// A pure model on realMemory(); the MCB fields are the bytes in emulated memory.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace platform::dos {

// An MCB: signature byte ('M' a block follows, 'Z' the last), owner PSP (0 = free) at
// byte 1, size in paragraphs at byte 3, the owner's name (DOS 4 and later) at byte 8.
constexpr uint8_t kMcbMiddle = 'M';
constexpr uint8_t kMcbLast = 'Z';
constexpr uint16_t kMcbFree = 0;
constexpr uint16_t kMcbSystem = 0x0008;
constexpr uint16_t kTopOfMemory = 0xA000;  // 640 KB
constexpr uint16_t kFirstMcbSegment = 0x0100;
constexpr uint16_t kListOfListsSegment = 0x0070;
constexpr uint16_t kListOfListsOffset = 0x0026;  // the first MCB's segment is the word before
constexpr uint16_t kEnvironmentMax = 0x8000;     // bytes of an environment block

// PSP offsets.
namespace Psp {
constexpr uint16_t TopOfMemory = 0x02;    // word: first segment after the program's memory
constexpr uint16_t ParentPsp = 0x16;      // word
constexpr uint16_t HandleTable = 0x18;    // 20 bytes: job file table
constexpr uint16_t Environment = 0x2C;    // word: environment segment
constexpr uint16_t HandleCount = 0x32;    // word
constexpr uint16_t HandlePointer = 0x34;  // far pointer to the job file table
constexpr uint16_t Fcb1 = 0x5C;
constexpr uint16_t Fcb2 = 0x6C;
constexpr uint16_t CommandTail = 0x80;  // length byte, text, CR
}  // namespace Psp

uint8_t McbSignature(uint16_t mcb);
uint16_t McbOwner(uint16_t mcb);
uint16_t McbSize(uint16_t mcb);
void SetMcb(uint16_t mcb, uint8_t signature, uint16_t owner, uint16_t size);
void SetMcbOwner(uint16_t mcb, uint16_t owner);

// DOS error codes of the memory services.
constexpr int kMcbDestroyed = 7;
constexpr int kInsufficientMemory = 8;
constexpr int kInvalidBlock = 9;

// 48h: a block of `paragraphs` for the current PSP (first fit, free neighbours merged as
// the walk meets them). On error 8 `largest` is the largest free block.
int AllocateMemory(uint16_t paragraphs, uint16_t& segment, uint16_t& largest);
// 49h: frees the block whose data starts at `segment`.
int FreeMemory(uint16_t segment);
// 4Ah: grows (over the free blocks that follow) or shrinks a block; on error 8 the block
// is unchanged and `largest` is the most it can have.
int ResizeMemory(uint16_t segment, uint16_t paragraphs, uint16_t& largest);
// 52h: far address of the DOS list of lists; the word before it is the first MCB.
uint32_t ListOfLists();
// 62h / 50h: the PSP of the running program.
uint16_t CurrentPsp();
void SetCurrentPsp(uint16_t psp);

// One block of the chain as a walk sees it.
struct McbInfo {
  uint16_t mcb;
  uint8_t signature;
  uint16_t owner;
  uint16_t size;
};
// The chain from the first MCB; `ok` false when a signature is broken or the chain runs
// past the top of memory.
std::vector<McbInfo> MemoryChain(bool* ok = nullptr);

// How the program's memory is laid out at start.
struct MemoryLayout {
  // Paragraphs of heap in the program's own block after its PSP; 0xFFFF (the default)
  // takes all the conventional memory there is, as a program with the largest heap does.
  uint16_t heapParagraphs = 0xFFFF;
};

// Builds conventional memory as the program finds it at start: the system's block, the
// parent command processor with its environment, the program's environment block (the
// process environment at this moment, at most 32 KB, then the program's name), the
// program's block with its PSP (command tail from the command line) and the free rest.
// Also starts the heap over the program's block. Runs once; later calls do nothing.
void StartDosMemory(const MemoryLayout& layout = {});
// Starts anew with another layout (unit tests); heap blocks handed out before are gone.
void ResetDosMemory(const MemoryLayout& layout = {});
bool DosMemoryStarted();
// The program's own PSP segment (starts memory first when it has not started).
uint16_t ProgramPsp();

}  // namespace platform::dos

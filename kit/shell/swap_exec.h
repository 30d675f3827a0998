// The swap-out exec: runs a child while the door's memory above a small resident part
// is written out to EMS, XMS or a swap file and given back to DOS, and afterwards puts
// every block back at its old segment with its old contents.
#pragma once
#include <array>
#include <cstdint>

#include "base/str255.h"
#include "kit/shell/heap_string.h"

// Method flags.
constexpr uint16_t SwapEms = 0x0001;
constexpr uint16_t SwapXms = 0x0002;
constexpr uint16_t SwapFile = 0x0004;
constexpr uint16_t SwapXmsFirst = 0x0010;
constexpr uint16_t SwapHidden = 0x0040;
constexpr uint16_t SwapDosTemp = 0x0080;
constexpr uint16_t SwapNoPrealloc = 0x0100;
constexpr uint16_t SwapNetCheck = 0x0200;
constexpr uint16_t SwapInheritEnv = 0x4000;

// Paragraphs of the door's block, from the PSP, that stay in memory.
constexpr uint16_t ResidentParas = 0x58;
// Byte offsets of the resident part, from the PSP.
namespace Resident {
constexpr uint16_t SaveStart = 0x05C;  // bytes 5Ch..57Fh are saved and put back
constexpr uint16_t SaveEnd = 0x580;
constexpr uint16_t Fcb1 = 0x060;
constexpr uint16_t Fcb2 = 0x070;
constexpr uint16_t EmptyTail = 0x080;
constexpr uint16_t ExecBlock = 0x082;
constexpr uint16_t DivideVector = 0x092;
constexpr uint16_t KeptHandles = 0x0B6;  // 3 words, FFFFh = not redirected
constexpr uint16_t ProgramPath = 0x0BC;  // zero-terminated, 81 characters at most
constexpr uint16_t CommandTail = 0x10E;  // length byte, text, CR
constexpr uint16_t Params = 0x28F;       // SwapParams, 100 bytes
constexpr uint16_t Descriptor = 0x2F3;   // current BlockDescriptor, 16 bytes
constexpr uint16_t XmsMove = 0x303;      // 16 bytes
constexpr uint16_t ResultAx = 0x313;
constexpr uint16_t ResultFlags = 0x315;
constexpr uint16_t RestoreRoutine = 0x317;
constexpr uint16_t Stub = 0x31A;    // 438 bytes
constexpr uint16_t SwapIn = 0x4D0;  // 168 bytes
constexpr uint16_t StubBytes = 438;
constexpr uint16_t SwapInBytes = 168;
}  // namespace Resident

// SwapParams field offsets (inside Resident::Params).
namespace SwapParam {
constexpr int XmsEntry = 0;    // far pointer
constexpr int FirstExtra = 4;  // MCB of the first extra block, 0 = none
constexpr int OwnMcb = 6;
constexpr int EnvMcb = 8;
constexpr int KeptMcb = 10;
constexpr int PageFrame = 12;
constexpr int Handle = 14;  // EMS, XMS or file handle; FFFFh a closed swap file
constexpr int ExtraCount = 16;
constexpr int Method = 18;    // 1 EMS, 2 XMS, 4 file, FFh none
constexpr int FileName = 19;  // 81 bytes, zero-terminated
constexpr int Size = 100;
}  // namespace SwapParam

// BlockDescriptor field offsets (16 bytes).
namespace Descriptor {
constexpr int Mcb = 0;
constexpr int Size = 2;        // paragraphs to re-create the block with
constexpr int DataOffset = 4;  // byte offset from the MCB where saved data starts
constexpr int DataParas = 6;
constexpr int Following = 8;  // blocks that follow this one
constexpr int Bytes = 16;
}  // namespace Descriptor

// Runs ProgPath (empty: the command processor) with CmdLine. Needed: the child's need in
// paragraphs (0xFFFF: always swap). PassEnv: the child gets the kit's environment copy.
// Results: the child's (type << 8 | exit code), or 0x0101..0x06nn as documented.
uint16_t SwapExec(Str255 progPath, Str255 cmdLine, uint16_t method, uint16_t needed, bool passEnv);
// Prepares the first medium that works: 1 EMS, 2 XMS, 4 file; -1 none; -2 the resident
// part cannot be kept.
int PrepareSwap(uint16_t mode, Str255& swapName);
// Swaps out, runs the child, swaps in.
uint16_t DoSpawn(uint16_t mode, const Str255& progPath, const Str255& cmdLine, uint16_t envSize,
                 const uint8_t* envBlock, HeapString inName, HeapString outName,
                 HeapString errName);

// The medium and the numbers of the last PrepareSwap (tests and the shell's report).
struct SwapReport {
  int method = 0;
  uint32_t paragraphs = 0;  // Total: the swap stream's length
  uint16_t extraBlocks = 0;
  Str255 file;  // the swap file's name (method 4)
  bool childRan = false;  // the exec started the program (whatever became of it)
};
extern SwapReport LastSwap;
// Test seam: called just before the door is written out (false) and just after it has
// been read back (true); tests take their checksums of the door's memory there.
extern void (*SwapImageHook)(bool swappedIn);

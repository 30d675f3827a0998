// The program's heap inside its own DOS memory block: blocks handed out in whole
// paragraphs from the block's free space, first fit; when that is used up, more DOS
// blocks are taken (48h) and the heap goes on in them. The bookkeeping lives on the host
// side; the blocks themselves are emulated memory, so a swap of the program's memory
// moves their contents.
#pragma once
#include <cstdint>

namespace platform::dos {

// A block of `size` bytes (16-byte aligned, contents undefined); nullptr when neither
// the heap nor DOS can supply it.
void* HeapAllocate(uint32_t size);
// Frees a block HeapAllocate gave; false (nothing changed) for anything else.
bool HeapFree(void* block);
// Blocks handed out and not freed.
int32_t HeapBlocksInUse();
// Sets the heap over the program's block [firstSegment, endSegment) (memory start).
void HeapStart(uint16_t firstSegment, uint16_t endSegment);

}  // namespace platform::dos

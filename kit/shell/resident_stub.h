// The part of the door that stays in memory while the child runs: it copies the child's
// environment into place, gives the door's memory to DOS, runs the exec, puts the
// standard handles back, takes the memory back and runs the medium's swap-in. It works
// only from the resident part's bytes (SwapParams, the descriptors, the exec block), as
// everything else of the door is gone meanwhile.
#pragma once
#include <cstdint>

// The stub's image marker at Resident::Stub and the swap-in routine's at Resident::SwapIn:
// DoSpawn writes them, the stub refuses to run (exit 255) when they are not intact.
void WriteResidentCode(uint16_t psp, int method);

// Runs the stub for the door whose PSP is `psp`. `envSource`: linear address of the
// environment block to copy to PSP + 58h paragraphs (0: none), `envWords` its size.
// Returns into DoSpawn with the exec's result at Resident::ResultAx / ResultFlags, or ends
// the door at once when its memory cannot be brought back.
void ResidentStub(uint16_t psp, uint32_t envSource, uint16_t envWords);

// Puts standard handles 0..count-1 back from the duplicates kept at Resident::KeptHandles
// (FFFFh: that handle was not redirected) and closes the duplicates.
void RestoreStandardHandles(uint16_t psp, uint16_t count);

// Re-creates a block of `size` paragraphs at MCB `mcb`, walking the chain from `walkFrom`
// (moved to `mcb` on success): splits a free block the segment lies in, merges following
// free blocks, cuts the rest off as free. False when that cannot be done.
bool RestoreBlock(uint16_t& walkFrom, uint16_t mcb, uint16_t size, uint16_t owner);

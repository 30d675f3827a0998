// The interrupt vector table and the handlers behind it. A vector holds a far pointer
// (segment:offset as 32 bits); handlers written in C++ are registered at addresses of
// their own so that drivers can save, replace and restore vectors as on a PC.
#pragma once
#include <cstdint>

#include "platform/chips/cpu_regs.h"

namespace platform {

using IsrProc = void (*)();            // a hardware interrupt handler
using SoftIntProc = void (*)(Regs&);   // a software interrupt service

// Registers a handler and returns the far address it lives at (never 0).
uint32_t RegisterIsr(IsrProc proc);
uint32_t RegisterSoftInt(SoftIntProc proc);

uint32_t GetIntVec(uint8_t vector);
void SetIntVec(uint8_t vector, uint32_t farAddress);

// Runs the handler a hardware vector points to (with IF cleared, restored after).
void DispatchHardwareInterrupt(uint8_t vector);
// A software interrupt: runs the service the vector points to; a vector pointing at
// nothing registered returns with the registers unchanged (an IRET stub).
void Intr(uint8_t vector, Regs& regs);
// A far call to a registered service (a driver's entry point, such as the extended
// memory driver's); an address with nothing registered returns with the registers as
// they were.
void CallFar(uint32_t farAddress, Regs& regs);

// Little memory words at a registered address (a driver's signature after its entry
// point, such as a resident service's identification word at vector + 6).
void SetFarWord(uint32_t farAddress, uint16_t value);
uint16_t GetFarWord(uint32_t farAddress);

}  // namespace platform

// Interrupt vectors and the registry of handlers behind them. The vector table and the
// memory words live in machine() (a fresh machine has a fresh table); registered
// handlers keep their addresses for the life of the process.
#include "platform/machine/interrupts.h"

#include <vector>

#include "platform/machine/machine.h"

namespace platform {

namespace {

// Handlers live at F100:0000, F101:0000, ...: one segment each, far from 0 (the IRET stub).
constexpr uint32_t kFirstHandlerSegment = 0xF100;
constexpr size_t kMaxHandlers = 0x0E00;

struct Handler {
  IsrProc isr = nullptr;
  SoftIntProc soft = nullptr;
};

std::vector<Handler>& Registry() {
  static std::vector<Handler> handlers;
  return handlers;
}

uint32_t AddressOf(size_t index) { return static_cast<uint32_t>((kFirstHandlerSegment + index) << 16); }

// The handler at a far address, or nullptr for anything not registered.
const Handler* HandlerAt(uint32_t farAddress) {
  if ((farAddress & 0xFFFF) != 0) return nullptr;
  const uint32_t segment = farAddress >> 16;
  if (segment < kFirstHandlerSegment) return nullptr;
  const size_t index = segment - kFirstHandlerSegment;
  const std::vector<Handler>& handlers = Registry();
  return index < handlers.size() ? &handlers[index] : nullptr;
}

uint32_t Register(const Handler& h) {
  std::vector<Handler>& handlers = Registry();
  // The same procedure registered again keeps its address.
  for (size_t i = 0; i < handlers.size(); ++i)
    if (handlers[i].isr == h.isr && handlers[i].soft == h.soft) return AddressOf(i);
  if (handlers.size() >= kMaxHandlers) return 0;
  handlers.push_back(h);
  return AddressOf(handlers.size() - 1);
}

}  // namespace

uint32_t RegisterIsr(IsrProc proc) {
  if (proc == nullptr) return 0;
  return Register({proc, nullptr});
}

uint32_t RegisterSoftInt(SoftIntProc proc) {
  if (proc == nullptr) return 0;
  return Register({nullptr, proc});
}

uint32_t GetIntVec(uint8_t vector) { return machine().vectors[vector]; }

void SetIntVec(uint8_t vector, uint32_t farAddress) { machine().vectors[vector] = farAddress; }

void DispatchHardwareInterrupt(uint8_t vector) {
  Machine& m = machine();
  const Handler* h = HandlerAt(m.vectors[vector]);
  if (h == nullptr) {
    // The vector points at the BIOS's default: mask the stray IRQ and end it.
    m.pic.DefaultHandler(vector);
    return;
  }
  const bool saved = m.interruptsEnabled;
  m.interruptsEnabled = false;
  struct Restore {
    bool saved;
    ~Restore() { machine().interruptsEnabled = saved; }
  } restore{saved};
  if (h->isr != nullptr) {
    h->isr();
  } else {
    Regs regs;
    h->soft(regs);
  }
}

void Intr(uint8_t vector, Regs& regs) {
  const Handler* h = HandlerAt(machine().vectors[vector]);
  if (h == nullptr) return;  // IRET stub: registers unchanged
  if (h->soft != nullptr) {
    h->soft(regs);
  } else {
    // A software INT to a hardware handler runs it as the CPU would, interrupts off.
    InterruptGuard cli;
    h->isr();
  }
}

void CallFar(uint32_t farAddress, Regs& regs) {
  const Handler* h = HandlerAt(farAddress);
  if (h != nullptr && h->soft != nullptr) h->soft(regs);
}

void SetFarWord(uint32_t farAddress, uint16_t value) { machine().farWords[farAddress] = value; }

uint16_t GetFarWord(uint32_t farAddress) {
  const auto& words = machine().farWords;
  const auto it = words.find(farAddress);
  return it == words.end() ? 0 : it->second;
}

}  // namespace platform

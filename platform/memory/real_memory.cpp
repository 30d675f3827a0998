// The process's one real-mode address space.
#include "platform/memory/real_memory.h"

namespace platform {

RealMemory& realMemory() {
  static RealMemory* memory = new RealMemory();  // never freed: heap blocks point into it
  return *memory;
}

}  // namespace platform

// The memory start: conventional memory, EMS and XMS.
#include "platform/dos/memory_services.h"

#include "platform/dos/memory.h"
#include "platform/memory/ems.h"
#include "platform/memory/xms.h"

namespace platform {

void StartMemoryServices(uint32_t emsKb, uint32_t xmsKb) {
  dos::StartDosMemory();
  InstallEms(emsKb);
  InstallXms(xmsKb);
}

}  // namespace platform

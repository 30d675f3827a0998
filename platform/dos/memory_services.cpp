// The memory start: conventional memory, EMS and XMS.
#include "platform/memory_services.h"

#include "platform/dos/memory.h"
#include "platform/ems.h"
#include "platform/xms.h"

namespace platform {

void StartMemoryServices(uint32_t emsKb, uint32_t xmsKb) {
  dos::StartDosMemory();
  InstallEms(emsKb);
  InstallXms(xmsKb);
}

}  // namespace platform

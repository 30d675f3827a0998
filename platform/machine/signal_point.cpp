// The machine's signal flag and its delivery hook.
#include "platform/machine/signal_point.h"

namespace platform {

volatile std::sig_atomic_t gSignalArrived = 0;
void (*SignalDelivery)() = nullptr;

}  // namespace platform

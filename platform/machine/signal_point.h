// A terminating signal as the machine sees it: a flag the host's signal handler sets, and
// the delivery that ends the program, tested at every service point and around idle waits.
#pragma once
#include <csignal>

namespace platform {

// Set by a signal handler: a terminating signal arrived and is not yet delivered.
extern volatile std::sig_atomic_t gSignalArrived;
// Turns the arrived signal into its end of the program; installed with the signal
// handlers (DOS's program end), null while none are installed.
extern void (*SignalDelivery)();

// Only a flag test unless a signal came.
inline void DeliverPendingSignals() {
  if (gSignalArrived != 0 && SignalDelivery != nullptr) SignalDelivery();
}

}  // namespace platform

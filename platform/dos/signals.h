// Host signals as program ends: SIGHUP, SIGTERM and SIGINT end the program from the
// main line through the exit-handler chain; SIGSEGV, SIGBUS and SIGFPE, allocation
// failure and uncaught C++ exceptions become run-time errors.
#pragma once
#include <csignal>

namespace platform::dos {

// Installs the handlers (SIGPIPE ignored; the flags, delivered through the machine's
// SignalDelivery; the fault handlers on an alternate stack; new handler; terminate
// handler). Safe to call more than once.
void InstallSignalHandlers();
// Puts back what InstallSignalHandlers replaced (unit tests).
void UninstallSignalHandlers();

// Turns a received SIGHUP / SIGTERM / SIGINT into its end of the program. Called by
// the machine at every service point and around idle waits; cheap when nothing came.
// While the exit-handler chain runs it does nothing: the end under way is not replaced.
void DeliverSignalsNow();
// True when a terminating signal has arrived and not yet been delivered.
bool SignalPending();

// What a delivered signal does. SIGHUP: OnHangupSignal, default Halt(99).
// SIGTERM and SIGINT: OnTerminateSignal, default Halt(1). Settable; null means default.
extern void (*OnHangupSignal)();
extern void (*OnTerminateSignal)();

}  // namespace platform::dos

// Host signals as program ends: SIGHUP, SIGTERM, SIGINT, SIGQUIT and every other signal
// whose default would end the process (SIGUSR1, SIGUSR2, SIGALRM, the real-time signals
// ...) end the program from the main line through the exit-handler chain; SIGPIPE is
// ignored; SIGSEGV, SIGBUS and SIGFPE, allocation failure and uncaught C++ exceptions
// become run-time errors.
#pragma once
#include <csignal>
#include <string>

namespace platform::dos {

// Installs the handlers (SIGPIPE ignored; the flags, delivered through the machine's
// SignalDelivery; the fault handlers on an alternate stack; new handler; terminate
// handler). Safe to call more than once.
void InstallSignalHandlers();
// Puts back what InstallSignalHandlers replaced (unit tests).
void UninstallSignalHandlers();

// True for the signals the handlers turn into an orderly end (SIGHUP, SIGTERM, SIGQUIT
// ...); a launcher passes exactly these on to the door.
bool EndsThroughExitPath(int sig);
// "SIGQUIT", "SIGRTMIN+3": the signal's name for the log.
std::string SignalName(int sig);

// Turns a received ending signal into its end of the program. Called by
// the machine at every service point and around idle waits; cheap when nothing came.
// While the exit-handler chain runs it does nothing: the end under way is not replaced.
void DeliverSignalsNow();
// True when a terminating signal has arrived and not yet been delivered.
bool SignalPending();

// What a delivered signal does. SIGHUP: OnHangupSignal, default Halt(99).
// Every other one: OnTerminateSignal, default Halt(1). Settable; null means default.
// When several arrive before a service point, SIGHUP goes first, then the first other.
extern void (*OnHangupSignal)();
extern void (*OnTerminateSignal)();

}  // namespace platform::dos

// Host signals as program ends and run-time errors.
#include "platform/dos/signals.h"

#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <exception>
#include <new>
#include <string>

#include "platform/dos/program.h"
#include "platform/machine/log.h"
#include "platform/machine/signal_point.h"

namespace platform::dos {

namespace {

volatile sig_atomic_t gHangupFlag = 0;
volatile sig_atomic_t gTerminateFlag = 0;

bool gInstalled = false;
// Every signal whose default action would end the process without its exit path, but
// for SIGPIPE (ignored) and the faults below: SIGHUP is a hang-up, the rest end the door
// as SIGTERM does. The real-time signals (all of them end a process by default) follow.
constexpr int kFlagSignals[] = {SIGHUP,    SIGTERM, SIGINT,  SIGQUIT, SIGUSR1, SIGUSR2,   SIGALRM,
                                SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGPWR,  SIGSTKFLT, SIGIO};
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE};
struct sigaction gSavedFlag[NSIG], gSavedFault[3], gSavedPipe;
std::new_handler gSavedNewHandler = nullptr;
std::terminate_handler gSavedTerminate = nullptr;

// The alternate stack: big enough for the whole exit-handler chain to run on it after
// the main stack overflowed.
constexpr size_t kAltStackSize = 1u << 20;
void* gAltStack = nullptr;

// A fault this close below (or within this much above) the stack pointer is taken as
// the stack running into its guard area.
constexpr uintptr_t kStackFaultBelow = 64 * 1024;
constexpr uintptr_t kStackFaultAbove = 1024 * 1024;

void DefaultHangup() { Halt(99); }
void DefaultTerminate() { Halt(1); }

void FlagHandler(int sig, siginfo_t* info, void*) {
  // A write past the file size limit raises SIGXFSZ as if the door had sent it to itself:
  // that write fails (EFBIG) and is handled as a full disk. A SIGXFSZ from anyone else
  // ends the door.
  if (sig == SIGXFSZ && info != nullptr && info->si_code == SI_USER && info->si_pid == getpid())
    return;
  if (sig == SIGHUP)
    gHangupFlag = 1;
  else if (gTerminateFlag == 0)
    gTerminateFlag = sig;
  gSignalArrived = 1;
}

// Calls f(sig) for every signal that ends the door through its exit path.
template <typename F>
void ForEachEndingSignal(F f) {
  for (int sig : kFlagSignals) f(sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) f(sig);
}

uintptr_t FaultPc(void* context) {
  const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<uintptr_t>(uc->uc_mcontext.pc);
#else
  (void)uc;
  return 0;
#endif
}

uintptr_t FaultSp(void* context) {
  const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
  return static_cast<uintptr_t>(uc->uc_mcontext.sp);
#else
  (void)uc;
  return 0;
#endif
}

void FaultHandler(int sig, siginfo_t* info, void* context) {
  int number = sig == SIGFPE ? 200 : 204;
  const uintptr_t sp = FaultSp(context);
  const uintptr_t addr = reinterpret_cast<uintptr_t>(info->si_addr);
  if (sig == SIGSEGV && sp != 0 && addr + kStackFaultBelow >= sp && addr <= sp + kStackFaultAbove)
    number = 202;
  uintptr_t pc = FaultPc(context);
  if (pc == 0) pc = addr;
  SetRunError(number, pc);
  CrashHalt();
}

void OutOfMemory() {
  // Called inside operator new: the caller's address is that allocation.
  RunErrorAt(203, reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
}

void UncaughtException() {
  const int number = RunErrorNumberFor(std::current_exception());
  // -1: a Halt inside an exit handler could not unwind; its exit code stands.
  if (number >= 0) SetRunError(number, reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
  CrashHalt();
}

}  // namespace

std::string SignalName(int sig) {
  static const struct {
    int sig;
    const char* name;
  } kNames[] = {{SIGHUP, "SIGHUP"},       {SIGINT, "SIGINT"},       {SIGQUIT, "SIGQUIT"},
                {SIGTERM, "SIGTERM"},     {SIGUSR1, "SIGUSR1"},     {SIGUSR2, "SIGUSR2"},
                {SIGALRM, "SIGALRM"},     {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"},
                {SIGXCPU, "SIGXCPU"},     {SIGXFSZ, "SIGXFSZ"},     {SIGPWR, "SIGPWR"},
                {SIGSTKFLT, "SIGSTKFLT"}, {SIGIO, "SIGIO"},         {SIGPIPE, "SIGPIPE"}};
  for (const auto& n : kNames)
    if (n.sig == sig) return n.name;
  if (sig == SIGRTMIN) return "SIGRTMIN";
  if (sig > SIGRTMIN && sig <= SIGRTMAX) return "SIGRTMIN+" + std::to_string(sig - SIGRTMIN);
  return "signal " + std::to_string(sig);
}

bool EndsThroughExitPath(int sig) {
  for (int s : kFlagSignals)
    if (s == sig) return true;
  return sig >= SIGRTMIN && sig <= SIGRTMAX;
}

void (*OnHangupSignal)() = DefaultHangup;
void (*OnTerminateSignal)() = DefaultTerminate;

void InstallSignalHandlers() {
  if (gInstalled) return;
  gInstalled = true;
  ProgramLoadBase();
  SignalDelivery = DeliverSignalsNow;

  if (gAltStack == nullptr) {
    void* mem = mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mem != MAP_FAILED) gAltStack = mem;
  }
  if (gAltStack != nullptr) {
    stack_t ss{};
    ss.ss_sp = gAltStack;
    ss.ss_size = kAltStackSize;
    sigaltstack(&ss, nullptr);
  }

  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &gSavedPipe);

  struct sigaction flag {};
  flag.sa_sigaction = FlagHandler;
  sigemptyset(&flag.sa_mask);
  flag.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;  // poll() still returns EINTR
  ForEachEndingSignal([&](int sig) { sigaction(sig, &flag, &gSavedFlag[sig]); });

  struct sigaction fault {};
  fault.sa_sigaction = FaultHandler;
  sigemptyset(&fault.sa_mask);
  // NODEFER: a fault while ending after a fault reaches the handler again, which then
  // only restores the terminal and exits.
  fault.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  for (int i = 0; i < 3; ++i) sigaction(kFaultSignals[i], &fault, &gSavedFault[i]);

  gSavedNewHandler = std::set_new_handler(OutOfMemory);
  gSavedTerminate = std::set_terminate(UncaughtException);
}

void UninstallSignalHandlers() {
  if (!gInstalled) return;
  gInstalled = false;
  sigaction(SIGPIPE, &gSavedPipe, nullptr);
  ForEachEndingSignal([](int sig) { sigaction(sig, &gSavedFlag[sig], nullptr); });
  for (int i = 0; i < 3; ++i) sigaction(kFaultSignals[i], &gSavedFault[i], nullptr);
  std::set_new_handler(gSavedNewHandler);
  std::set_terminate(gSavedTerminate);
  gHangupFlag = 0;
  gTerminateFlag = 0;
  gSignalArrived = 0;
  SignalDelivery = nullptr;
}

bool SignalPending() { return gHangupFlag != 0 || gTerminateFlag != 0; }

void DeliverSignalsNow() {
  // Once the program is ending, a further signal must not cut the exit handlers short
  // (a BBS often hangs up and then terminates the door): the end already under way stands.
  if (ExitChainRunning()) return;
  // Cleared before the flags are read, so a signal arriving meanwhile sets it again.
  gSignalArrived = 0;
  if (gHangupFlag != 0) {
    gHangupFlag = 0;
    Log("signal: SIGHUP, the line went away");
    (OnHangupSignal != nullptr ? OnHangupSignal : DefaultHangup)();
  }
  if (gTerminateFlag != 0) {
    Log("signal: " + SignalName(gTerminateFlag) + ", the door ends");
    gTerminateFlag = 0;
    (OnTerminateSignal != nullptr ? OnTerminateSignal : DefaultTerminate)();
  }
}

}  // namespace platform::dos

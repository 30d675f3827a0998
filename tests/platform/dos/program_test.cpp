/*
 * Checks how a platform::dos program starts and ends: its command line and environment, the chain
 * of exit handlers, run-time errors, signals and crashes. The ordinary tests route the program's
 * end through haltHook, so that ExitCodeOf gets the exit code as a value and the test process
 * lives on, while globals gather output and handler calls. Signal tests raise a signal and then
 * reach a service point, where it takes effect. Crash tests use the real exit path in a child
 * process and judge its exit code and stderr. Running the chain takes it apart, so handlers are
 * installed again for every run.
 */
#include "platform/dos/program.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/dos/signals.h"
#include "platform/machine/log.h"
#include "platform/machine/machine.h"
#include "tests/support/halt_capture.h"

namespace {

namespace dos = platform::dos;

// What the program writes before any test replaces it.
void (*const kDefaultWriter)(std::string_view) = dos::StdoutWriter;

// Handlers and writers are plain function pointers and cannot carry state, so what they record has
// to live in globals.
std::vector<std::string> g_log;
std::string g_out;
void Capture(std::string_view text) { g_out += text; }

using testsupport::ExitCodeOf;

// Exit handlers in the usual form: each saves the one before it and puts it back first.
dos::ExitProcType g_savedA, g_savedB, g_savedC;
bool g_bHalts = false;
void HandlerA() {
  dos::ExitProc = g_savedA;
  g_log.push_back("A");
}
void HandlerB() {
  dos::ExitProc = g_savedB;
  g_log.push_back("B");
  // Halt does not come back here: with g_bHalts set, "B-end" is never logged.
  if (g_bHalts) dos::Halt(42);
  g_log.push_back("B-end");
}
void HandlerC() {
  dos::ExitProc = g_savedC;
  g_log.push_back("C");
}
// Each installed handler needs a saved slot of its own. Sharing one slot between two handlers in
// the same chain would overwrite the link to the older one.
void Install(dos::ExitProcType& saved, dos::ExitProcType handler) {
  saved = dos::ExitProc;
  dos::ExitProc = handler;
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dos::ExitProc = nullptr;
    dos::ExitCode = 0;
    dos::ErrorNumber = 0;
    dos::ErrorSegment = dos::ErrorOffset = 0;
    dos::ErrorPending = false;
    // Without this hook a Halt in a test would end the whole test process.
    dos::haltHook = testsupport::ThrowHalt;
    dos::StdoutWriter = Capture;
    g_log.clear();
    g_out.clear();
    g_bHalts = false;
  }
  // These globals outlive the fixture, so a leftover hook, handler or pending error would reach
  // whatever runs next in this process.
  void TearDown() override {
    dos::haltHook = nullptr;
    dos::StdoutWriter = kDefaultWriter;
    dos::ExitProc = nullptr;
    dos::ErrorPending = false;
  }
};

TEST_F(ProgramTest, CommandLineIsCountedFromOne) {
  dos::SetCommandLine({"GLYPHBOX", "-L", "-N3"});
  EXPECT_EQ(dos::ParamCount(), 2);
  EXPECT_EQ(dos::ParamStr(0), "GLYPHBOX");
  EXPECT_EQ(dos::ParamStr(1), "-L");
  EXPECT_EQ(dos::ParamStr(2), "-N3");
  EXPECT_EQ(dos::ParamStr(3), "");
  EXPECT_EQ(dos::ParamStr(-1), "");

  char prog[] = "/usr/bin/door", a1[] = "/Q";
  char* argv[] = {prog, a1, nullptr};
  dos::SetCommandLine(2, argv);
  EXPECT_EQ(dos::ParamCount(), 1);
  EXPECT_EQ(dos::ParamStr(0), "/usr/bin/door");
  EXPECT_EQ(dos::ParamStr(1), "/Q");
  // An empty list has no program name either; the count stays at 0 and does not become -1.
  dos::SetCommandLine(std::vector<std::string>{});
  EXPECT_EQ(dos::ParamCount(), 0);
  EXPECT_EQ(dos::ParamStr(0), "");
}

TEST_F(ProgramTest, EnvironmentByIndexAndByName) {
  ASSERT_EQ(setenv("ZEPHYR_PROGRAM_TEST", "C:\\BBS=1", 1), 0);
  EXPECT_EQ(dos::GetEnv("ZEPHYR_PROGRAM_TEST"), "C:\\BBS=1");
  EXPECT_EQ(dos::GetEnv("ZEPHYR_PROGRAM_TES"), "");  // a prefix is not the name
  // The stored entry is "ZEPHYR_PROGRAM_TEST=C:\BBS=1". A plain prefix comparison would accept
  // this name with its "=", and only the first "=" parts name from value.
  EXPECT_EQ(dos::GetEnv("ZEPHYR_PROGRAM_TEST="), "");
  EXPECT_EQ(dos::GetEnv(""), "");
  bool found = false;
  // Indexes run from 1 to EnvCount() inclusive; both neighbours of that range give an empty
  // string, as checked below.
  for (int i = 1; i <= dos::EnvCount(); ++i) found |= dos::EnvStr(i) == "ZEPHYR_PROGRAM_TEST=C:\\BBS=1";
  EXPECT_TRUE(found);
  EXPECT_EQ(dos::EnvStr(0), "");
  EXPECT_EQ(dos::EnvStr(dos::EnvCount() + 1), "");
  unsetenv("ZEPHYR_PROGRAM_TEST");
  EXPECT_EQ(dos::GetEnv("ZEPHYR_PROGRAM_TEST"), "");
}

TEST_F(ProgramTest, HaltRunsEveryHandlerOnceLastInstalledFirst) {
  Install(g_savedA, HandlerA);
  Install(g_savedB, HandlerB);
  Install(g_savedC, HandlerC);
  EXPECT_EQ(ExitCodeOf([] { dos::Halt(7); }), 7);
  EXPECT_EQ(g_log, (std::vector<std::string>{"C", "B", "B-end", "A"}));
  EXPECT_EQ(dos::ExitProc, nullptr);
  EXPECT_EQ(g_out, "");
  // The first Halt left ExitProc null because each handler put back its predecessor, so this one
  // runs no handler and the log keeps its four entries.
  EXPECT_EQ(ExitCodeOf([] { dos::Halt(3); }), 3);
  EXPECT_EQ(g_log.size(), 4u);
}

TEST_F(ProgramTest, HaltInsideAHandlerSetsTheCodeAndGoesOnWithTheChain) {
  g_bHalts = true;
  Install(g_savedA, HandlerA);
  Install(g_savedB, HandlerB);
  Install(g_savedC, HandlerC);
  // C runs first, then B halts with 42, which replaces the 0. A is still reached because B had
  // already put g_savedB back into ExitProc.
  EXPECT_EQ(ExitCodeOf([] { dos::Halt(0); }), 42);
  EXPECT_EQ(g_log, (std::vector<std::string>{"C", "B", "A"}));
  EXPECT_EQ(dos::ExitCode, 42);
  EXPECT_FALSE(dos::ExitChainRunning());
}

// It must stay a real function: if it were inlined, the recorded address would lie in the caller
// and the range check against &FailHere would fail.
[[gnu::noinline]] void FailHere() {
  dos::RunError(200);
}

TEST_F(ProgramTest, RunErrorRecordsTheCallersAddressAndReportsIt) {
  EXPECT_EQ(ExitCodeOf([] { FailHere(); }), 200);
  EXPECT_TRUE(dos::ErrorPending);
  EXPECT_EQ(dos::ErrorNumber, 200);
  // The segment holds the upper 16 bits of the offset from the load base. This is not real-mode
  // arithmetic, where a segment counts 16 bytes: 0001:2345 means 0x12345 here.
  const uintptr_t linear = (uintptr_t{dos::ErrorSegment} << 16) | dos::ErrorOffset;
  EXPECT_NE(linear, 0u);
  // Back to a host address, it lies inside FailHere.
  const uintptr_t at = dos::ProgramLoadBase() + linear;
  const uintptr_t fn = reinterpret_cast<uintptr_t>(&FailHere);
  EXPECT_GT(at, fn);
  // The upper bound relies on FailHere compiling to fewer than 256 bytes, so keep its body tiny.
  EXPECT_LT(at, fn + 256);
  char expected[64];
  std::snprintf(expected, sizeof expected, "Runtime error 200 at %04X:%04X.\r\n", dos::ErrorSegment,
                dos::ErrorOffset);
  EXPECT_EQ(g_out, expected);
}

// Logs the error state before wiping it, which proves that the number and the pending flag are
// already set when handlers run.
void ClearingHandler() {
  dos::ExitProc = g_savedA;
  g_log.push_back(std::to_string(dos::ErrorNumber) + (dos::ErrorPending ? " pending" : ""));
  dos::ErrorPending = false;
  dos::ExitCode = 0;
}

TEST_F(ProgramTest, AHandlerThatClearsTheErrorEndsWithItsExitCode) {
  Install(g_savedA, ClearingHandler);
  // 0x12345 splits into segment 0x0001 and offset 0x2345. Both survive the handler, while the
  // cleared flag suppresses the report and the handler's exit code 0 replaces 1.
  EXPECT_EQ(ExitCodeOf([] { dos::RunErrorAt(1, 0x12345); }), 0);
  EXPECT_EQ(g_log, (std::vector<std::string>{"1 pending"}));
  EXPECT_EQ(g_out, "");
  EXPECT_EQ(dos::ErrorSegment, 0x0001);
  EXPECT_EQ(dos::ErrorOffset, 0x2345);
}

// The predecessor goes back into ExitProc before the failure; the chain can only continue with
// HandlerA because of that order.
void FailingHandler() {
  dos::ExitProc = g_savedB;
  g_log.push_back("F");
  dos::RunError(101);
}
void ThrowingHandler() {
  dos::ExitProc = g_savedC;
  g_log.push_back("T");
  throw std::out_of_range("index");
}

TEST_F(ProgramTest, AFailureInsideAHandlerIsANewRunTimeErrorAndTheChainGoesOn) {
  Install(g_savedA, HandlerA);
  Install(g_savedB, FailingHandler);
  EXPECT_EQ(ExitCodeOf([] { dos::Halt(0); }), 101);
  EXPECT_EQ(g_log, (std::vector<std::string>{"F", "A"}));
  EXPECT_EQ(g_out.rfind("Runtime error 101 at ", 0), 0u) << g_out;

  g_log.clear();
  g_out.clear();
  // Puts the flag back to its SetUp value, so that the second half does not start with the error
  // from the first.
  dos::ErrorPending = false;
  Install(g_savedA, HandlerA);
  Install(g_savedC, ThrowingHandler);
  // The exception leaves the handler and is turned into error 201, the number for
  // std::out_of_range, which replaces the requested code 5.
  EXPECT_EQ(ExitCodeOf([] { dos::Halt(5); }), 201);
  EXPECT_EQ(g_log, (std::vector<std::string>{"T", "A"}));
  EXPECT_EQ(g_out.rfind("Runtime error 201 at ", 0), 0u) << g_out;
}

// Exceptions are told apart by type. One that is not a standard exception, such as a thrown int,
// and a null exception_ptr both fall back to 255.
TEST_F(ProgramTest, ExceptionsMapToRunTimeErrorNumbers) {
  EXPECT_EQ(dos::RunErrorNumberFor(std::make_exception_ptr(std::bad_alloc())), 203);
  EXPECT_EQ(dos::RunErrorNumberFor(std::make_exception_ptr(std::out_of_range("x"))), 201);
  EXPECT_EQ(dos::RunErrorNumberFor(std::make_exception_ptr(std::length_error("x"))), 201);
  EXPECT_EQ(dos::RunErrorNumberFor(std::make_exception_ptr(std::invalid_argument("x"))), 106);
  EXPECT_EQ(dos::RunErrorNumberFor(std::make_exception_ptr(std::overflow_error("x"))), 205);
  EXPECT_EQ(dos::RunErrorNumberFor(std::make_exception_ptr(std::underflow_error("x"))), 206);
  EXPECT_EQ(dos::RunErrorNumberFor(std::make_exception_ptr(std::domain_error("x"))), 207);
  EXPECT_EQ(dos::RunErrorNumberFor(std::make_exception_ptr(42)), 255);
  EXPECT_EQ(dos::RunErrorNumberFor(nullptr), 255);
}

// Signals turned into program ends at service and idle points.
class SignalsTest : public ProgramTest {
 protected:
  // The current callbacks are saved before a test replaces them, and the signal handlers go in
  // last, once the program state and the machine are fresh.
  void SetUp() override {
    ProgramTest::SetUp();
    platform::ResetMachine();
    savedHangup_ = dos::OnHangupSignal;
    savedTerminate_ = dos::OnTerminateSignal;
    dos::InstallSignalHandlers();
  }
  // Undoes SetUp in reverse: signal handling stops first, so that no signal can be caught while
  // the callbacks and the machine are being put back.
  void TearDown() override {
    dos::UninstallSignalHandlers();
    dos::OnHangupSignal = savedHangup_;
    dos::OnTerminateSignal = savedTerminate_;
    platform::ResetMachine();
    ProgramTest::TearDown();
  }
  void (*savedHangup_)() = nullptr;
  void (*savedTerminate_)() = nullptr;
};

TEST_F(SignalsTest, ASignalOnlySetsAFlagUntilTheNextServicePoint) {
  dos::OnTerminateSignal = [] { g_log.push_back("terminate"); };
  dos::OnHangupSignal = [] { g_log.push_back("hangup"); };
  ASSERT_EQ(raise(SIGTERM), 0);
  ASSERT_EQ(raise(SIGHUP), 0);
  EXPECT_TRUE(dos::SignalPending());
  EXPECT_TRUE(g_log.empty());
  platform::machine().ServicePoint();
  // SIGTERM was raised first, yet the hangup callback runs first: pending signals are served in a
  // fixed order, not in order of arrival.
  EXPECT_EQ(g_log, (std::vector<std::string>{"hangup", "terminate"}));
  EXPECT_FALSE(dos::SignalPending());
  // Serving a signal consumes it, so a second service point adds nothing to the log.
  platform::machine().ServicePoint();
  EXPECT_EQ(g_log.size(), 2u);
  ASSERT_EQ(raise(SIGPIPE), 0);  // ignored: the process goes on
}

TEST_F(SignalsTest, DefaultEndsRunTheExitChain) {
  Install(g_savedA, HandlerA);
  ASSERT_EQ(raise(SIGHUP), 0);
  // A hangup ends with 99, while SIGINT and SIGTERM below end with 1. ServicePoint, Idle and
  // BiosTicks each act on a pending signal.
  EXPECT_EQ(ExitCodeOf([] { platform::machine().ServicePoint(); }), 99);
  EXPECT_EQ(g_log, (std::vector<std::string>{"A"}));

  platform::machine().idleHook = [] {};
  ASSERT_EQ(raise(SIGINT), 0);
  EXPECT_EQ(ExitCodeOf([] { platform::machine().Idle(); }), 1);
  ASSERT_EQ(raise(SIGTERM), 0);
  EXPECT_EQ(ExitCodeOf([] { platform::machine().BiosTicks(); }), 1);
}

std::vector<std::string> g_logLines;
void CaptureLog(std::string_view line) {
  // Stores a copy, since a string_view does not own its text and may not be valid after the call.
  g_logLines.emplace_back(line);
}

// Every signal whose default would end the process ends it as SIGTERM does: exit 1
// through the chain, its name in the log.
TEST_F(SignalsTest, EveryEndingSignalEndsAsSigtermDoesAndIsNamedInTheLog) {
  // The real-time names are counted from SIGRTMIN, which the C library fixes only at run time.
  // With SIGRTMIN 34 and SIGRTMAX 64, the last row expects "SIGRTMIN+30".
  const struct {
    int sig;
    std::string name;
  } cases[] = {{SIGTERM, "SIGTERM"},
               {SIGINT, "SIGINT"},
               {SIGQUIT, "SIGQUIT"},
               {SIGUSR1, "SIGUSR1"},
               {SIGUSR2, "SIGUSR2"},
               {SIGALRM, "SIGALRM"},
               {SIGVTALRM, "SIGVTALRM"},
               {SIGPROF, "SIGPROF"},
               {SIGXCPU, "SIGXCPU"},
               {SIGXFSZ, "SIGXFSZ"},
               {SIGPWR, "SIGPWR"},
               {SIGSTKFLT, "SIGSTKFLT"},
               {SIGIO, "SIGIO"},
               {SIGRTMIN, "SIGRTMIN"},
               {SIGRTMIN + 3, "SIGRTMIN+3"},
               {SIGRTMAX, "SIGRTMIN+" + std::to_string(SIGRTMAX - SIGRTMIN)}};
  platform::LogSink = CaptureLog;
  for (const auto& c : cases) {
    const std::string& name = c.name;
    SCOPED_TRACE(name);
    EXPECT_TRUE(dos::EndsThroughExitPath(c.sig));
    g_log.clear();
    g_logLines.clear();
    // HandlerA unlinks itself when it runs, so every pass has to install it again.
    Install(g_savedA, HandlerA);
    ASSERT_EQ(raise(c.sig), 0);
    EXPECT_EQ(ExitCodeOf([] { platform::machine().ServicePoint(); }), 1);
    EXPECT_EQ(g_log, (std::vector<std::string>{"A"}));
    ASSERT_FALSE(g_logLines.empty());
    EXPECT_EQ(g_logLines.front(), "signal: " + name + ", the door ends");
  }
  platform::LogSink = nullptr;
  // Left out are SIGPIPE, which is ignored, the faults, which become run-time errors, SIGKILL and
  // SIGSTOP, which cannot be caught, and signals that by default do not end a process.
  for (int sig : {SIGPIPE, SIGSEGV, SIGBUS, SIGFPE, SIGKILL, SIGSTOP, SIGCHLD, SIGWINCH, SIGTSTP})
    EXPECT_FALSE(dos::EndsThroughExitPath(sig)) << sig;
}

// A write past the file size limit fails as a full disk would; the kernel's SIGXFSZ for
// it does not end the door.
TEST_F(SignalsTest, AWritePastTheFileSizeLimitDoesNotEndTheDoor) {
  char path[] = "/tmp/signals_test.XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // The open descriptor keeps the unlinked file alive, and the kernel frees it at close, so no
  // cleanup is needed even after a failed check.
  unlink(path);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  // Only the soft limit drops. The hard limit stays, so an unprivileged process can raise the soft
  // one again afterwards.
  small.rlim_cur = 16;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const char bytes[64] = {};
  // Of the 64 bytes, 16 fit under the limit and are written. The second write starts at the limit,
  // so it fails with EFBIG.
  const ssize_t wrote = write(fd, bytes, sizeof bytes);
  const ssize_t past = write(fd, bytes, sizeof bytes);
  // Taken at once, because setrlimit and close may overwrite errno.
  const int err = errno;
  setrlimit(RLIMIT_FSIZE, &saved);
  close(fd);
  EXPECT_EQ(wrote, 16);
  EXPECT_EQ(past, -1);
  EXPECT_EQ(err, EFBIG);
  // A SIGXFSZ sent with raise does end the door, as the table above shows; the one caused by a
  // write must leave nothing pending.
  EXPECT_FALSE(dos::SignalPending());
}

// Crashes end the real process: each runs in a child.
void WriteErr(const char* s) { (void)!write(STDERR_FILENO, s, strlen(s)); }
// Writes straight to stderr, which the death tests match. An entry in g_log would be lost with the
// child process.
void CrashLogHandler() {
  dos::ExitProc = g_savedA;
  WriteErr("handler ran\n");
}
// Undoes the fixture's redirections inside the child, so that the process really exits. It
// occupies g_savedA, so a test that adds a handler must use another slot.
void PrepareCrashChild() {
  dos::haltHook = nullptr;
  dos::StdoutWriter = kDefaultWriter;
  dos::ExitProc = nullptr;
  dos::ErrorPending = false;
  dos::InstallSignalHandlers();
  Install(g_savedA, CrashLogHandler);
}
// The volatile qualifiers make the compiler read these values at run time. Otherwise it could see
// the null store or the zero division in advance and drop or change it.
int* volatile g_null = nullptr;
volatile int g_zero = 0;
// Never reached in practice: with 512 bytes or more per frame, an 8 MiB stack is used up in fewer
// than 16384 calls.
volatile int g_depthLimit = INT_MAX;
volatile size_t g_huge = size_t{1} << 62;

[[gnu::noinline]] int Recurse(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (depth > g_depthLimit) return 0;
  // The addition after the call keeps this from being a tail call, which could become a loop that
  // uses no stack.
  return Recurse(depth + 1) + frame[0];
}

void Step1() { WriteErr("step one\n"); }
void Step2() { WriteErr("step two\n"); }

using ProgramDeathTest = ProgramTest;

// An exit status keeps only the low 8 bits: 300 - 256 = 44. Shutdown steps come after the exit
// handlers, so "handler ran" is printed first.
TEST_F(ProgramDeathTest, ShutdownStepsRunLastFirstAndTheExitCodeIsOneByte) {
  EXPECT_EXIT(
      {
        PrepareCrashChild();
        dos::AddShutdownStep(Step1);
        dos::AddShutdownStep(Step2);
        dos::Halt(300);
      },
      ::testing::ExitedWithCode(44), "handler ran\nstep two\nstep one\n");
}

TEST_F(ProgramDeathTest, FaultsBecomeRunTimeErrorsThroughTheChain) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers stop the deliberate null store and division before our handler sees
  // the fault; the end-to-end signal test covers the sanitized door.
  GTEST_SKIP() << "faults are intercepted by the sanitizers in this build";
#endif
  // Both a printf format and a regular expression: expect() fills in the number. The order shows
  // that the error is reported after the handlers have run.
  const char* report = "handler ran\nRuntime error %d at [0-9A-F]{4}:[0-9A-F]{4}\\.";
  auto expect = [&](int n) {
    char re[128];
    std::snprintf(re, sizeof re, report, n);
    return std::string(re);
  };
  EXPECT_EXIT(
      {
        PrepareCrashChild();
        *g_null = 1;
      },
      ::testing::ExitedWithCode(204), expect(204));
  EXPECT_EXIT(
      {
        PrepareCrashChild();
        g_log.push_back(std::to_string(10 / g_zero));
      },
      ::testing::ExitedWithCode(200), expect(200));
  // Running out of stack must give 202 and not the 204 of an ordinary bad access, although both
  // reach the process as a memory fault.
  EXPECT_EXIT(
      {
        PrepareCrashChild();
        g_log.push_back(std::to_string(Recurse(0)));
      },
      ::testing::ExitedWithCode(202), expect(202));
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's allocator ends such a request itself
  EXPECT_EXIT(
      {
        PrepareCrashChild();
        void* p = ::operator new(g_huge);
        g_log.push_back(std::to_string(reinterpret_cast<uintptr_t>(p)));
      },
      ::testing::ExitedWithCode(203), expect(203));
#endif
  EXPECT_EXIT(
      {
        PrepareCrashChild();
        try {
          throw std::out_of_range("x");
        } catch (...) {
          // Called inside the catch block, where out_of_range is still the current exception and
          // its type can be mapped to 201.
          std::terminate();
        }
      },
      ::testing::ExitedWithCode(201), expect(201));
}

// Unlinks itself before faulting, so the chain can go on with CrashLogHandler. If the program is
// already ending because of a fault, this second one stops the chain, and "handler ran" is not
// printed.
void FaultingHandler() {
  dos::ExitProc = g_savedB;
  *g_null = 2;
}
void EmergencyWrite() { WriteErr("emergency restore\n"); }

TEST_F(ProgramDeathTest, AFaultInsideAHandlerEndsItAndTheRestOfTheChainRuns) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers stop the deliberate null store and division before our handler sees
  // the fault; the end-to-end signal test covers the sanitized door.
  GTEST_SKIP() << "faults are intercepted by the sanitizers in this build";
#endif
  // FaultingHandler runs first, and its 204 replaces the requested code 3; the older
  // CrashLogHandler still runs before the report.
  EXPECT_EXIT(
      {
        PrepareCrashChild();
        Install(g_savedB, FaultingHandler);
        dos::Halt(3);
      },
      ::testing::ExitedWithCode(204), "handler ran\nRuntime error 204 at ");
  // A fault while already ending after a fault: only the emergency restore runs.
  EXPECT_EXIT(
      {
        PrepareCrashChild();
        Install(g_savedB, FaultingHandler);
        dos::EmergencyRestore = EmergencyWrite;
        *g_null = 1;
      },
      ::testing::ExitedWithCode(204), "emergency restore\n$");
}

}  // namespace

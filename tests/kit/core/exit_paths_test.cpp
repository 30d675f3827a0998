// Every end of a call started from real host BBS files: the exit code, what the screen
// shows, and the door-info file afterwards (only MinutesLeft may change).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "kit/console/ansi_emulator.h"
#include "kit/core/door_start.h"
#include "kit/core/door_state.h"
#include "kit/core/records.h"
#include "kit/core/termination.h"
#include "kit/input/key_input.h"
#include "platform/bios/clock.h"
#include "platform/dos/files.h"
#include "platform/dos/program.h"
#include "platform/dos/signals.h"
#include "platform/machine/machine.h"
#include "tests/support/console_text.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/halt_capture.h"

namespace {

namespace fs = std::filesystem;
namespace dos = platform::dos;
using Bytes = std::vector<uint8_t>;

using testsupport::CaptureStdout;
using testsupport::ExitCodeOf;
using testsupport::gStdout;
using testsupport::ScreenText;

int gEarlierRuns = 0;
void EarlierHandler() { ++gEarlierRuns; }

// A door-info image: MinutesLeft (offset 1317) as given, a local logon (1383), every
// other byte a pattern.
Bytes DoorInfoFile(int16_t minutes) {
  Bytes b(1704);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 13 + 1);
  b[0] = 4;
  b[1] = 'J';
  b[2] = 'a';
  b[3] = 'n';
  b[4] = 'e';
  b[1317] = static_cast<uint8_t>(minutes);
  b[1318] = static_cast<uint8_t>(static_cast<uint16_t>(minutes) >> 8);
  b[1383] = 1;
  return b;
}

struct EndCase {
  const char* what;
  int16_t minutesAtStart;
  bool timeLimitOff;        // -T
  int minutesBeforeEnd;     // clock moved on before the end is triggered
  std::function<void()> end;
  int exitCode;
  int16_t minutesWritten;
  const char* screenShows;  // "" for no check
  const char* stdoutShows;
};

class ExitPathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zephyr-exits-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    savedWriter_ = dos::StdoutWriter;
  }
  void TearDown() override {
    dos::UninstallSignalHandlers();
    dos::StdoutWriter = savedWriter_;
    dos::haltHook = nullptr;
    dos::ExitProc = nullptr;
    dos::OnHangupSignal = nullptr;
    dos::OnTerminateSignal = nullptr;
    dos::ErrorPending = false;
    dos::ErrorNumber = 0;
    dos::FileMode = dos::kAccessReadWrite;
    ::unsetenv("HARBOR");
    DoorInfo.fill(0);
    BbsConfig.fill(0);
    ResetDoorState();
    platform::ResetMachine();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // A fresh call on node 1: records written, the door started as the program does.
  void Start(int16_t minutes, bool timeLimitOff) {
    platform::ResetMachine();
    auto clock = std::make_unique<platform::ManualClock>(platform::LocalMsFromDate(1996, 3, 5, 10, 0, 30));
    clock_ = clock.get();
    platform::machine().SetClock(std::move(clock));
    platform::ManualClock* c = clock_;
    platform::machine().idleHook = [c] { c->AdvanceMs(1000); };
    ResetDoorState();
    DoorInfo.fill(0);
    BbsConfig.fill(0);
    AnsiPowerOn();
    info_ = DoorInfoFile(minutes);
    config_.assign(15211, 0x5A);
    Write("HRBDOOR.DA1", info_);
    Write("HARBOR.CF1", config_);
    ::setenv("HARBOR", dir_.c_str(), 1);
    std::vector<std::string> args = {"GLYPHBOX.EXE", "-N1"};
    if (timeLimitOff) args.push_back("-T");
    dos::SetCommandLine(args);
    dos::ExitProc = EarlierHandler;
    dos::ExitCode = 0;
    dos::ErrorPending = false;
    dos::ErrorNumber = 0;
    dos::haltHook = testsupport::ThrowHalt;
    dos::StdoutWriter = CaptureStdout;
    dos::OnHangupSignal = nullptr;
    dos::OnTerminateSignal = nullptr;
    dos::InstallSignalHandlers();
    gStdout.clear();
    gEarlierRuns = 0;
    DoorStart();
    ASSERT_TRUE(DoorState.DoorInfoLoaded);
    ASSERT_TRUE(DoorState.LocalMode);
  }

  void Write(const std::string& name, const Bytes& bytes) const {
    std::ofstream out(dir_ + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  Bytes Read(const std::string& name) const {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  static size_t Count(const std::string& hay, const std::string& needle) {
    size_t n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
    return n;
  }

  std::string dir_;
  platform::ManualClock* clock_ = nullptr;
  Bytes info_, config_;
  void (*savedWriter_)(std::string_view) = nullptr;
};

TEST_F(ExitPathsTest, EveryEndWritesTheRecordBackOnce) {
  const auto signal = [](int sig) {
    return [sig] {
      ASSERT_EQ(raise(sig), 0);
      platform::machine().ServicePoint();
    };
  };
  const EndCase cases[] = {
      {"normal end", 60, false, 25, [] { dos::Halt(0); }, 0, 35, "", ""},
      {"normal end, -T", 60, true, 25, [] { dos::Halt(0); }, 0, 60, "", ""},
      {"sysop hang-up", 60, false, 10, HangUpExit, 0, 50, "", ""},
      {"lost carrier", 60, false, 3, CarrierLostExit, 99, 57, "",
       "No carrier..., Exiting with error level 99."},
      {"run-time error", 60, false, 1, [] { dos::RunError(200); }, 0, 59,
       "FATAL ERROR: Division by zero at ", ""},
      {"SIGTERM", 60, false, 5, signal(SIGTERM), 1, 55, "", ""},
      {"SIGINT", 60, false, 5, signal(SIGINT), 1, 55, "", ""},
      {"SIGHUP", 60, false, 5, signal(SIGHUP), 99, 55, "",
       "No carrier..., Exiting with error level 99."},
      {"SIGHUP, -T", 60, true, 5, signal(SIGHUP), 99, 60, "", ""},
      // 10:00:30 with 2 minutes: the call ends at 10:02:00, before any inactivity end.
      {"time limit", 2, false, 0, [] { DoorGetKey(); }, 0, 0,
       "Your time limit has expired, please call back tomorrow.", ""},
      // No key for 180 s from 10:00:30: the end comes at 10:03:30.
      {"inactivity", 60, false, 0, [] { DoorGetKey(); }, 0, 57, "ZEPHYR: Inactivity occured at", ""},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.what);
    Start(c.minutesAtStart, c.timeLimitOff);
    if (HasFatalFailure()) return;
    clock_->AdvanceMs(c.minutesBeforeEnd * 60000LL);
    EXPECT_EQ(ExitCodeOf(c.end), c.exitCode);

    Bytes expected = info_;
    expected[1317] = static_cast<uint8_t>(c.minutesWritten);
    expected[1318] = static_cast<uint8_t>(static_cast<uint16_t>(c.minutesWritten) >> 8);
    EXPECT_EQ(Read("HRBDOOR.DA1"), expected);
    EXPECT_EQ(Read("HARBOR.CF1"), config_);
    EXPECT_EQ(gEarlierRuns, 1);  // the chain went on past the kit's handler, once
    EXPECT_EQ(dos::ExitProc, nullptr);
    EXPECT_FALSE(dos::ErrorPending);
    EXPECT_EQ(dos::FileMode, dos::kAccessReadWrite);
    const std::string screen = ScreenText();
    if (*c.screenShows != '\0') {
      EXPECT_NE(screen.find(c.screenShows), std::string::npos) << screen;
    }
    if (*c.stdoutShows != '\0') {
      EXPECT_NE(gStdout.find(c.stdoutShows), std::string::npos) << gStdout;
    }
    if (std::string(c.what) == "time limit") {
      EXPECT_EQ(Count(screen, "Warning: Less then 2 minutes remaining for this call."), 1u) << screen;
    }
    dos::UninstallSignalHandlers();
  }
}

// A handler installed after the kit's gets SIGTERM and passes a service point, as when a
// BBS hangs up and then terminates the door while it is ending: the handler goes on to
// its end and the kit's handler still runs after it.
bool gHandlerFinished = false;
void SignalWhileEnding() {
  dos::ExitProc = DoorExitHandler;
  raise(SIGTERM);
  platform::machine().ServicePoint();
  gHandlerFinished = true;
}

TEST_F(ExitPathsTest, ASignalWhileTheProgramEndsDoesNotCutTheEndShort) {
  Start(60, false);
  clock_->AdvanceMs(4 * 60000LL);
  dos::ExitProc = SignalWhileEnding;
  gHandlerFinished = false;
  EXPECT_EQ(ExitCodeOf([] { dos::RunError(204); }), 0);
  EXPECT_TRUE(gHandlerFinished);
  const std::string screen = ScreenText();
  EXPECT_NE(screen.find("FATAL ERROR: Bad pointer operation at "), std::string::npos) << screen;
  EXPECT_EQ(Count(screen, std::string(65, '\xC4')), 1u) << screen;  // the report's last rule
  EXPECT_EQ(Read("HRBDOOR.DA1")[1317], 56);
  EXPECT_EQ(gEarlierRuns, 1);
  EXPECT_TRUE(dos::SignalPending());  // left unanswered: the end under way stands
}

// A record that cannot be written back (here: the file size limit cuts the write short)
// ends the exit handler as a new run-time error: "Runtime error 101 at ...", exit code 101,
// the handlers before the kit's still run and the configuration record is not written.
TEST_F(ExitPathsTest, AFailedWriteBackIsARunTimeErrorOfItsOwn) {
  Start(60, false);
  clock_->AdvanceMs(5 * 60000LL);
  Write("HARBOR.CF1", Bytes(15211, 0x11));  // differs from the record held, so a write shows
  int code = -1;
  {
    const testsupport::FileSizeLimit limit(1000);
    rlimit now{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &now), 0);
    ASSERT_EQ(now.rlim_cur, 1000u);  // the disk really is "full" beyond 1000 bytes
    code = ExitCodeOf([] { dos::Halt(0); });
  }

  EXPECT_EQ(code, 101);
  EXPECT_NE(gStdout.find("Runtime error 101 at "), std::string::npos) << gStdout;
  EXPECT_EQ(gEarlierRuns, 1);
  EXPECT_EQ(Read("HARBOR.CF1"), Bytes(15211, 0x11));
  const Bytes info = Read("HRBDOOR.DA1");
  ASSERT_EQ(info.size(), 1704u);
  EXPECT_EQ(info[1317], 60);  // beyond the limit: the old minutes stay
}

}  // namespace

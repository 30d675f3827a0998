// The host BBS records on real files: loading, the write-back, locked and odd-sized
// files, the conference list, and the sample node's data on the status bar and in macros.
#include "kit/core/host_records.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "kit/console/ansi_emulator.h"
#include "kit/console/status_bar.h"
#include "kit/core/door_start.h"
#include "kit/core/door_state.h"
#include "kit/core/records.h"
#include "kit/output/macros.h"
#include "platform/bios/clock.h"
#include "platform/dos/files.h"
#include "platform/dos/program.h"
#include "platform/dos/signals.h"
#include "platform/machine/machine.h"

namespace {

namespace fs = std::filesystem;
namespace dos = platform::dos;
using Bytes = std::vector<uint8_t>;

// A second process that holds a file open in one DOS mode until it is destroyed.
class Holder {
 public:
  Holder(const std::string& path, uint8_t mode) {
    int up[2];
    if (pipe(up) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(up[0]);
      uint16_t h = 0;
      const char r = static_cast<char>(dos::Open(path, mode, h));
      if (write(up[1], &r, 1) != 1) _exit(1);
      for (;;) pause();
    }
    close(up[1]);
    char r = -1;
    if (read(up[0], &r, 1) == 1) result = r;
    close(up[0]);
  }
  ~Holder() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  int result = -1;

 private:
  pid_t pid_ = -1;
};

// Bytes that differ from offset to offset, so a shifted or dropped byte shows.
Bytes Pattern(size_t size, uint8_t seed) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(i * 7 + seed);
  return b;
}

void PutString(Bytes& b, size_t offset, const std::string& s) {
  b[offset] = static_cast<uint8_t>(s.size());
  std::copy(s.begin(), s.end(), b.begin() + static_cast<long>(offset + 1));
}

void PutWord(Bytes& b, size_t offset, uint16_t v) {
  b[offset] = static_cast<uint8_t>(v);
  b[offset + 1] = static_cast<uint8_t>(v >> 8);
}

// A door-info image by the record's own offsets: name at 0, MinutesLeft at 1317,
// AnsiGraphics at 1319, LocalLogon at 1383; every other byte a pattern.
Bytes DoorInfoFixture(int16_t minutes, bool ansi, bool local) {
  Bytes b = Pattern(1704, 3);
  PutString(b, 0, "Jane Doe");
  PutWord(b, 1317, static_cast<uint16_t>(minutes));
  b[1319] = ansi ? 1 : 0;
  b[1383] = local ? 0xFF : 0;  // any non-zero byte is true
  return b;
}

// A configuration image: BoardName at 501, ColourStrings 1 at 1920.
Bytes BbsConfigFixture() {
  Bytes b = Pattern(15211, 11);
  PutString(b, 501, "Harbour Lights");
  PutString(b, 1920, "\x1b[0;32m");
  return b;
}

class HostRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ResetMachine();
    auto clock = std::make_unique<platform::ManualClock>(platform::LocalMsFromDate(1996, 3, 5, 10, 0, 30));
    clock_ = clock.get();
    platform::machine().SetClock(std::move(clock));
    platform::machine().idleHook = [] {};
    ResetDoorState();
    DoorState.CarrierCheck = false;
    AnsiPowerOn();
    Clear();
    char tmpl[] = "/tmp/zephyr-records-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    DoorState.BbsDir = dir_ + "/";
    DoorState.NodeNumber = 1;
    dos::FileMode = dos::kAccessReadWrite;
    dos::haltHook = [](int code) { throw code; };
    dos::ExitProc = nullptr;
    dos::ErrorPending = false;
    dos::ErrorNumber = 0;
  }
  void TearDown() override {
    Clear();
    ResetDoorState();
    dos::FileMode = dos::kAccessReadWrite;
    dos::haltHook = nullptr;
    dos::ExitProc = nullptr;
    dos::OnHangupSignal = nullptr;
    dos::ErrorPending = false;
    dos::ErrorNumber = 0;
    ::unsetenv("HARBOR");
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, ec);
    fs::remove_all(dir_, ec);
    platform::ResetMachine();
  }
  static void Clear() {
    DoorInfo.fill(0);
    BbsConfig.fill(0);
    ConferenceRecord.fill(0);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  void Write(const std::string& name, const Bytes& bytes) const {
    std::ofstream out(Path(name), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  Bytes Read(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  void AdvanceMinutes(int minutes) { clock_->AdvanceMs(minutes * 60000LL); }

  platform::ManualClock* clock_ = nullptr;
  std::string dir_;
};

TEST_F(HostRecordsTest, LoadsBothRecordsAndWritesBackOnlyTheMinutesLeft) {
  const Bytes info = DoorInfoFixture(60, true, true);
  const Bytes config = BbsConfigFixture();
  Write("HRBDOOR.DA1", info);
  Write("HARBOR.CF1", config);

  LoadDoorInfo();
  EXPECT_EQ(dos::FileMode, 0x22);  // read-write, others may read
  LoadBbsConfig();
  ASSERT_TRUE(DoorState.DoorInfoLoaded);
  ASSERT_TRUE(DoorState.BbsConfigLoaded);
  EXPECT_EQ(Bytes(DoorInfo.begin(), DoorInfo.end()), info);
  EXPECT_EQ(Bytes(BbsConfig.begin(), BbsConfig.end()), config);
  EXPECT_TRUE(DoorState.AnsiOn);
  EXPECT_TRUE(DoorState.LocalMode);
  EXPECT_TRUE(DoorState.TimeLimitOn);
  EXPECT_EQ(DoorState.TimeLimitMinutes, 60);
  EXPECT_EQ(DoorState.StartHour, 10);
  EXPECT_EQ(DoorState.StartMinute, 0);
  EXPECT_EQ(DoorInfoString(DoorInfoField::UserName), "Jane Doe");
  EXPECT_EQ(BbsConfigString(BbsConfigField::BoardName), "Harbour Lights");

  AdvanceMinutes(25);
  SaveHostRecords();
  EXPECT_EQ(dos::FileMode, 0x12);  // the write-back shuts everybody else out
  Bytes expected = info;
  PutWord(expected, 1317, 35);
  EXPECT_EQ(Read("HRBDOOR.DA1"), expected);
  EXPECT_EQ(Read("HARBOR.CF1"), config);

  // With the time limit off (-T) the minutes stay as they were read.
  Write("HRBDOOR.DA1", info);
  LoadDoorInfo();
  DoorState.TimeLimitOn = false;
  AdvanceMinutes(10);
  SaveHostRecords();
  EXPECT_EQ(Read("HRBDOOR.DA1"), info);
}

TEST_F(HostRecordsTest, FileNamesComeFromTheDirectoryAndNodeThroughDosPaths) {
  DoorState.NodeNumber = 3;
  DoorState.BbsDir = "C:\\BBS\\";
  EXPECT_EQ(DoorInfoFileName(), "C:\\BBS\\HRBDOOR.DA3");
  EXPECT_EQ(BbsConfigFileName(), "C:\\BBS\\HARBOR.CF3");

  // A DOS-style directory on drive C (the host root) and names in other case on disk.
  std::string dosDir = "C:" + dir_;
  for (char& c : dosDir)
    if (c == '/') c = '\\';
  DoorState.BbsDir = dosDir + "\\";
  Write("hrbdoor.da3", DoorInfoFixture(5, false, false));
  Write("Harbor.Cf3", BbsConfigFixture());
  Write("HRBDOOR.DA1", DoorInfoFixture(99, false, false));  // another node's file
  LoadDoorInfo();
  LoadBbsConfig();
  EXPECT_TRUE(DoorState.DoorInfoLoaded);
  EXPECT_TRUE(DoorState.BbsConfigLoaded);
  EXPECT_EQ(DoorState.TimeLimitMinutes, 5);
  EXPECT_FALSE(DoorState.LocalMode);
  EXPECT_FALSE(DoorState.AnsiOn);
}

TEST_F(HostRecordsTest, RecordFilesOfOtherSizes) {
  struct Case {
    const char* what;
    size_t size;
    bool loaded;
  };
  const Case cases[] = {
      {"empty", 0, false},
      {"one byte short", 1703, false},
      {"exact", 1704, true},
      {"longer", 1704 + 300, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Clear();
    ResetDoorState();
    DoorState.BbsDir = dir_ + "/";
    DoorState.NodeNumber = 1;
    Bytes file = Pattern(c.size, 5);
    if (c.size >= 1704) {
      const Bytes rec = DoorInfoFixture(60, true, false);
      std::copy(rec.begin(), rec.end(), file.begin());
    }
    Write("HRBDOOR.DA1", file);
    LoadDoorInfo();
    EXPECT_EQ(DoorState.DoorInfoLoaded, c.loaded);
    if (!c.loaded) {
      // Nothing of the partial read is kept: the record stays zero, the door local.
      EXPECT_EQ(Bytes(DoorInfo.begin(), DoorInfo.end()), Bytes(1704, 0));
      EXPECT_TRUE(DoorState.LocalMode);
      EXPECT_EQ(DoorState.TimeLimitMinutes, 0);
    }
    AdvanceMinutes(1);
    SaveHostRecords();
    Bytes expected = file;
    if (c.loaded) PutWord(expected, 1317, static_cast<uint16_t>(DoorState.TimeLimitMinutes - 1));
    // The write-back changes only the first record's minutes; the rest is never touched.
    EXPECT_EQ(Read("HRBDOOR.DA1"), expected);
  }
}

TEST_F(HostRecordsTest, MissingReadOnlyAndLockedFilesAreNotLoaded) {
  LoadDoorInfo();
  LoadBbsConfig();
  EXPECT_FALSE(DoorState.DoorInfoLoaded);
  EXPECT_FALSE(DoorState.BbsConfigLoaded);

  const Bytes info = DoorInfoFixture(60, true, false);
  Write("HRBDOOR.DA1", info);
  {
    Holder other(Path("HRBDOOR.DA1"), dos::kAccessRead | dos::kDenyAll);
    ASSERT_EQ(other.result, 0);
    LoadDoorInfo();
    EXPECT_FALSE(DoorState.DoorInfoLoaded);
    EXPECT_EQ(LastRecordOpenAttempts, 21);
  }
  {
    // Another reader that lets everybody in: the load goes through at once.
    Holder reader(Path("HRBDOOR.DA1"), dos::kAccessRead | dos::kDenyNone);
    ASSERT_EQ(reader.result, 0);
    LoadDoorInfo();
    EXPECT_TRUE(DoorState.DoorInfoLoaded);
    EXPECT_EQ(LastRecordOpenAttempts, 1);
  }

  // The open asks for write access, so a read-only file (no write bit) counts as missing.
  Write("HARBOR.CF1", BbsConfigFixture());
  fs::permissions(Path("HARBOR.CF1"), fs::perms::owner_read | fs::perms::group_read);
  LoadBbsConfig();
  EXPECT_FALSE(DoorState.BbsConfigLoaded);
  EXPECT_EQ(LastRecordOpenAttempts, 21);
}

TEST_F(HostRecordsTest, ALockedFileIsNotWrittenBackAndTheEndGoesOn) {
  const Bytes info = DoorInfoFixture(60, false, false);
  Write("HRBDOOR.DA1", info);
  LoadDoorInfo();
  ASSERT_TRUE(DoorState.DoorInfoLoaded);
  AdvanceMinutes(7);
  {
    // Another node holds the file with read access and denies writing: no write-back.
    Holder other(Path("HRBDOOR.DA1"), dos::kAccessRead | dos::kDenyWrite);
    ASSERT_EQ(other.result, 0);
    SaveHostRecords();
    EXPECT_EQ(LastRecordOpenAttempts, 21);
  }
  EXPECT_EQ(Read("HRBDOOR.DA1"), info);
  EXPECT_EQ(DoorInfoNumber(DoorInfoField::MinutesLeft), 53);  // set even though not written
  EXPECT_FALSE(dos::ErrorPending);
}

TEST_F(HostRecordsTest, ConferenceLookups) {
  Bytes file(718 * 3 + 100, 0xA5);
  const char* names[] = {"Main Board", "Art Gallery", "Chatter"};
  for (size_t i = 0; i < 3; ++i) PutString(file, i * 718, names[i]);
  Write("CONFER.CFG", file);
  struct Step {
    int number;
    const char* name;
  };
  const Step steps[] = {
      {0, "Main Board"}, {2, "Art Gallery"}, {1, "Main Board"}, {3, "Chatter"},
      {4, "Chatter"},      // only 100 bytes of record 3: kept as it was
      {250, "Chatter"},    // above 200: not looked up
      {201, "Chatter"},
      {2, "Art Gallery"},
  };
  for (const Step& s : steps) {
    LoadConference(static_cast<uint8_t>(s.number));
    EXPECT_EQ(ConferenceName(), s.name) << s.number;
  }
  EXPECT_EQ(dos::FileMode, 0x22);
  // The record is taken whole: the bytes after the name come from the file too.
  EXPECT_EQ(ConferenceRecord[717], 0xA5);

  // Held with deny write by the BBS: 21 attempts, the last name stays.
  Holder bbs(Path("CONFER.CFG"), dos::kAccessReadWrite | dos::kDenyWrite);
  ASSERT_EQ(bbs.result, 0);
  LoadConference(3);
  EXPECT_EQ(LastRecordOpenAttempts, 21);
  EXPECT_EQ(ConferenceName(), "Art Gallery");
  EXPECT_EQ(Read("CONFER.CFG"), file);
}

TEST_F(HostRecordsTest, DoorStartTakesTheModesFromTheRecords) {
  dos::SetCommandLine({"GLYPHBOX.EXE", "-N1"});
  ::setenv("HARBOR", dir_.c_str(), 1);
  DoorState.BbsDir.clear();
  Write("HRBDOOR.DA1", DoorInfoFixture(45, true, true));
  Write("HARBOR.CF1", BbsConfigFixture());
  DoorStart();
  EXPECT_EQ(DoorState.BbsDir, dir_ + "\\");
  EXPECT_TRUE(DoorState.LocalMode);
  EXPECT_TRUE(DoorState.AnsiOn);
  EXPECT_EQ(ColourString(1), "\x1b[0;32m");  // the file's own, not the defaults
  dos::ExitProc = nullptr;

  // -A after the records: pass 2 overrides what the record said.
  ResetDoorState();
  Clear();
  dos::SetCommandLine({"GLYPHBOX.EXE", "-N1", "-A", "-T"});
  DoorStart();
  EXPECT_TRUE(DoorState.DoorInfoLoaded);
  EXPECT_FALSE(DoorState.AnsiOn);
  EXPECT_FALSE(DoorState.TimeLimitOn);
  dos::ExitProc = nullptr;

  // Without the configuration record: local, default colours.
  ResetDoorState();
  Clear();
  fs::remove(Path("HARBOR.CF1"));
  Write("HRBDOOR.DA1", DoorInfoFixture(45, true, false));
  dos::SetCommandLine({"GLYPHBOX.EXE", "-N1"});
  DoorStart();
  EXPECT_TRUE(DoorState.DoorInfoLoaded);
  EXPECT_FALSE(DoorState.BbsConfigLoaded);
  EXPECT_TRUE(DoorState.LocalMode);
  EXPECT_NE(ColourString(1), "");
  dos::ExitProc = nullptr;
  ::unsetenv("HARBOR");
}

// The bundled sample node, as zephyr-drop made it: its caller data on the status bar
// pages and in the macros.
TEST_F(HostRecordsTest, SampleNodeShowsTheCallerOnTheBarAndInMacros) {
  const std::string sample = std::string(ZEPHYR_SOURCE_DIR) + "/share/glyphbox/bbs";
  if (!fs::exists(sample + "/HRBDOOR.DA1")) GTEST_SKIP() << "no sample node in " << sample;
  for (const char* f : {"HRBDOOR.DA1", "HARBOR.CF1", "CONFER.CFG", "BBS.DAT"})
    fs::copy_file(sample + "/" + f, Path(f));
  LoadDoorInfo();
  LoadBbsConfig();
  ASSERT_TRUE(DoorState.DoorInfoLoaded);
  ASSERT_TRUE(DoorState.BbsConfigLoaded);
  EXPECT_TRUE(DoorState.LocalMode);

  Str255 line1, line2;
  BarPageLines(1, line1, line2);
  EXPECT_NE(line1.find("Jane Doe"), std::string::npos) << line1;
  EXPECT_NE(line1.find("Harbour Town, Sealand"), std::string::npos) << line1;
  EXPECT_NE(line2.find("Sample caller"), std::string::npos) << line2;
  BarPageLines(2, line1, line2);
  EXPECT_NE(line1.find("LvL [^110^]"), std::string::npos) << line1;
  EXPECT_NE(line2.find("Min [^ 60^]"), std::string::npos) << line2;
  BarPageLines(4, line1, line2);
  EXPECT_NE(line1.find("14400"), std::string::npos) << line1;

  Str255 text = "@USERNAME@|@CONFNAME@|@TOTALSCALLS@|@TODAYCALLS@|@COMPUTERTYPE@|@BOARDNAME@|@BAUD@";
  ExpandMacros(text);
  EXPECT_EQ(text, "Jane Doe|Art Gallery|1234|17|IBM PC/AT|Harbour Lights BBS|Local");
}

// Record strings that name macros: each named macro expands, and values naming
// themselves or each other end the expansion with the text they came back to.
TEST_F(HostRecordsTest, RecordValuesThatNameMacros) {
  namespace di = DoorInfoField;
  namespace bc = BbsConfigField;
  struct Case {
    const char* userName;
    const char* location;
    const char* phone;
    std::string in, out;
  };
  const Case cases[] = {
      {"@LOCATION@", "@PHONENR@", "@USERNAME@", "<@USERNAME@>", "<@USERNAME@>"},  // a 3-cycle
      {"@LOCATION@", "@LOCATION@", "", "[@USERNAME@] @KITVERSION@", "[@LOCATION@] @KITVERSION@"},
      {"@KITVERSION@", "", "", "v@USERNAME@ @USERNAME@", "v2.67 2.67"},
  };
  for (const Case& c : cases) {
    SetDoorInfoString(di::UserName, c.userName);
    SetDoorInfoString(di::UserLocation, c.location);
    SetDoorInfoString(di::PhoneNumber, c.phone);
    Str255 text = c.in;
    ExpandMacros(text);
    EXPECT_EQ(text, c.out) << c.in;
  }

  // 36 macros whose value names another macro: 72 passes, all of them expanded.
  SetBbsConfigString(bc::SysopName, "@UPS@");
  SetDoorInfoNumber(di::UploadCount, 7);
  Str255 many;
  for (int i = 0; i < 36; ++i) many += "@SYSOP@";
  ExpandMacros(many);
  EXPECT_EQ(many, std::string(36, '7'));

  // A conference named after its own macro is looked up once more, not without end.
  Bytes confer(718, 0);
  PutString(confer, 0, "@CONFNAME@");
  Write("CONFER.CFG", confer);
  SetDoorInfoNumber(di::Conference, 1);
  Str255 conf = "in @CONFNAME@ @USERNAME@";
  ExpandMacros(conf);
  EXPECT_EQ(conf, "in @CONFNAME@ @USERNAME@");
}

}  // namespace

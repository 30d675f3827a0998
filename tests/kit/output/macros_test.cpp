/*
 * Checks how @NAME@ macros in display text are replaced from the door's records, and how date and
 * time strings are built. The fixture sets the clock to 9:05:07 on 5 March 1996 and makes a
 * temporary directory the BBS directory, where tests write BBS.DAT and CONFER.CFG byte by byte.
 * FillRecords loads the values that the expected strings repeat, so the two must be changed
 * together. ExpandMacros works in place, and Expand wraps it so that a result can be compared in
 * one line.
 */
#include "kit/output/macros.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kit/console/ansi_emulator.h"
#include "kit/core/door_state.h"
#include "kit/core/records.h"
#include "platform/bios/clock.h"
#include "platform/dos/files.h"
#include "platform/dos/program.h"
#include "platform/machine/machine.h"
#include "tests/support/halt_capture.h"

namespace {

namespace di = DoorInfoField;
namespace bc = BbsConfigField;
namespace fs = std::filesystem;

class MacrosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ResetMachine();
    platform::machine().SetClock(
        std::make_unique<platform::ManualClock>(platform::LocalMsFromDate(1996, 3, 5, 9, 5, 7)));
    platform::machine().idleHook = [] {};
    ResetDoorState();
    DoorState.CarrierCheck = false;
    AnsiPowerOn();
    ClearRecords();
    // mkdtemp writes the final name over the X characters, so the template has to be a writable
    // array.
    char tmpl[] = "/tmp/zephyr-macros-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // BbsDir ends in a slash and dir_ does not; WriteFile adds its own.
    DoorState.BbsDir = dir_ + "/";
    // Expanding a macro that reads a file can change this global, so it is put back after the
    // test.
    savedFileMode_ = platform::dos::FileMode;
  }
  void TearDown() override {
    ClearRecords();
    ResetDoorState();
    platform::dos::FileMode = savedFileMode_;
    platform::dos::haltHook = nullptr;
    platform::dos::ErrorNumber = 0;
    platform::dos::ErrorPending = false;
    std::error_code ec;
    // With the error_code argument a failed removal doesn't throw out of TearDown.
    fs::remove_all(dir_, ec);
    platform::ResetMachine();
  }
  static void ClearRecords() {
    DoorInfo.fill(0);
    BbsConfig.fill(0);
    // The last conference read stays in this record and is used again when a lookup finds nothing,
    // so it must not carry over into another test.
    ConferenceRecord.fill(0);
  }
  void WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream out(dir_ + "/" + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // Bytes 0 to 3 hold the total and bytes 17 and 18 today's count, low byte first: 123456 is
  // stored as 40 E2 01 00. The rest is 0xEE, so a read at a wrong offset gives an obviously wrong
  // number. The size checks allow files shorter than the default of 139 bytes.
  void WriteBbsDat(int32_t total, uint16_t today, size_t size = 139) {
    std::vector<uint8_t> b(size, 0xEE);
    for (int i = 0; i < 4 && static_cast<size_t>(i) < size; ++i) b[i] = static_cast<uint8_t>(total >> (8 * i));
    if (size > 18) {
      b[17] = static_cast<uint8_t>(today);
      b[18] = static_cast<uint8_t>(today >> 8);
    }
    WriteFile("BBS.DAT", b);
  }
  // Each record takes 718 bytes and starts with a length byte followed by the name. The second
  // name has its length at offset 718 and its first letter at 719. The length must fit in one
  // byte.
  void WriteConferences(const std::vector<std::string>& names) {
    std::vector<uint8_t> b(names.size() * 718, 0);
    for (size_t i = 0; i < names.size(); ++i) {
      b[i * 718] = static_cast<uint8_t>(names[i].size());
      std::copy(names[i].begin(), names[i].end(), b.begin() + static_cast<long>(i * 718 + 1));
    }
    WriteFile("CONFER.CFG", b);
  }
  // Taken by value, so a test can pass a literal while the expansion changes the copy.
  static Str255 Expand(Str255 t) {
    ExpandMacros(t);
    return t;
  }

  std::string dir_;
  uint8_t savedFileMode_ = 2;
};

// Some values test how a field is read: 60000 would come out as -5536 from a signed 16-bit field,
// while -1 and -3 must keep their sign. Fields not listed here, such as the conference number,
// keep what they had.
void FillRecords(bool localMode) {
  SetDoorInfoString(di::UserName, "Sam Tester");
  SetDoorInfoString(di::UserLocation, "Hometown, XY");
  SetDoorInfoString(di::PhoneNumber, "555-0100");
  SetDoorInfoString(di::LastCallTime, "23:59");
  SetDoorInfoString(di::LastCallDate, "03-04-96");
  SetDoorInfoNumber(di::SecurityLevel, 110);
  SetDoorInfoNumber(di::LastConference, 7);
  SetDoorInfoNumber(di::MsgsPosted, 12);
  SetDoorInfoNumber(di::MsgsReceived, 34);
  SetDoorInfoNumber(di::UploadCount, 5);
  SetDoorInfoNumber(di::DownloadCount, 60000);
  SetDoorInfoNumber(di::Ratio, 10);
  SetDoorInfoNumber(di::RatioType, 2);
  SetDoorInfoNumber(di::ComputerType, 1);
  SetDoorInfoNumber(di::TimePerDay, 90);
  SetDoorInfoNumber(di::TopUploadCps, 1650);
  SetDoorInfoNumber(di::TopDownloadCps, 1700);
  SetDoorInfoNumber(di::DailyDownloadBytes, -1);
  SetDoorInfoNumber(di::UploadBytes, 123456789);
  SetDoorInfoNumber(di::DownloadBytes, 2000000000);
  SetDoorInfoNumber(di::TotalCalls, 321);
  SetDoorInfoNumber(di::MinutesLeft, -3);
  SetDoorInfoNumber(di::NodeNumber, 2);
  SetDoorInfoNumber(di::BaudRate, 14400);
  SetBbsConfigString(bc::BoardName, "The Board");
  SetBbsConfigString(bc::SysopName, "Sy Op");
  SetBbsConfigString(bc::BbsLocation, "Harbour Town");
  SetBbsConfigString(ComputerTypeNameField(0), "IBM PC");
  // ComputerType is 1 and the names count from 0, so this second name is the one the macro shows.
  SetBbsConfigString(ComputerTypeNameField(1), "Amiga 500");
  DoorState.LocalMode = localMode;
}

// The text between the first two @ signs is taken as a name, and an unknown name ends the
// expansion. In "Meet @ noon, @USERNAME@" that name is " noon, ", so the real macro behind it
// stays as typed. "@X0F@USERNAME@" stops at X0F in the same way.
TEST_F(MacrosTest, ExpandsTheTable) {
  struct Case {
    bool local;
    std::string in, out;
  };
  // @CLREOL@ behaves differently from @USERNAME@: small letters are not recognised, and a second
  // one in the same text stays as typed.
  const Case cases[] = {
      {true, "@USERNAME@", "Sam Tester"},
      {true, "@username@!", "Sam Tester!"},  // names compare in capitals
      {true, "@LOCATION@|@BOARDNAME@|@SYSOP@|@BBSLOCATION@", "Hometown, XY|The Board|Sy Op|Harbour Town"},
      {true, "@KITVERSION@ @SECLEVELS@ @PHONENR@", "2.67 110 555-0100"},
      {true, "@LASTTIME@ @LASTDATE@ @LASTCONF@", "23:59 03-04-96 7"},
      {true, "@MPOSTED@/@MRECIVED@ @UPS@/@DOWNS@ @RATIO@", "12/34 5/60000 10"},
      {true, "@RATIOTYPE@, @COMPUTERTYPE@", "bytes only, Amiga 500"},
      {true, "@TIMEDAY@ @TOPUPCPS@ @TOPDOWNCPS@", "90 1650 1700"},
      {true, "@DOWNBDAY@ @UPK@ @DOWNK@", "-1 123456789 2000000000"},
      {true, "@CALLS@ @TIMELEFT@ @NODENR@", "321 -3 2"},
      {true, "@TIME@ @DATE@", "9:05:07 Tue 1996-03-05"},
      {true, "@BAUD@", "Local"},
      {false, "@BAUD@", "14400"},
      {true, "@MOREOFF@text@MOREON@", "text"},
      {false, "@MOREOFF@text", "text"},
      {true, "@BBSLOCATION@ and @TOPUPCPS@ today", "Harbour Town and 1650 today"},
      // where the expansion stops
      {true, "@clreol@ x @USERNAME@", "@clreol@ x @USERNAME@"},
      {true, "@CLREOL@ one @CLREOL@ two", "\x1b[0K one @CLREOL@ two"},
      {true, "Meet @ noon, @USERNAME@", "Meet @ noon, @USERNAME@"},
      {true, "@X0F@USERNAME@", "@X0F@USERNAME@"},
      {true, "@USERNAME@ and @NOSUCH@ @USERNAME@", "Sam Tester and @NOSUCH@ @USERNAME@"},
      {true, "@ABCDEFGHIJKLMNOPQRSTUVWXYZ@", "@ABCDEFGHIJKLMNOPQRSTUVWXYZ@"},  // name over 21
      {true, "trailing @", "trailing @"},
      {true, "@USERNAME", "@USERNAME"},
      {true, "", ""},
  };
  for (const Case& c : cases) {
    // Filled again for each case because the mode changes the result: @BAUD@ gives "Local" in a
    // local call and the rate in a remote one.
    FillRecords(c.local);
    EXPECT_EQ(Expand(c.in), c.out) << c.in;
  }
}

TEST_F(MacrosTest, ValuesAndLimits) {
  FillRecords(true);
  // A 25-character name and the rest of the text in full.
  SetDoorInfoString(di::UserName, std::string(25, 'n'));
  EXPECT_EQ(Expand("@USERNAME@, welcome!"), std::string(25, 'n') + ", welcome!");
  // The result is cut at 255.
  const Str255 cut = Expand(std::string(240, '.') + "@USERNAME@");
  // 240 dots and 25 letters make 265 characters, so only 15 of the letters fit.
  EXPECT_EQ(cut, std::string(240, '.') + std::string(15, 'n'));
  // A value holding an @X code keeps it for the colour step.
  SetDoorInfoString(di::UserName, "@X1EBob");
  // The value brings in a single @, which forms no pair and so is not looked up as a macro.
  EXPECT_EQ(Expand("Hi @USERNAME@"), "Hi @X1EBob");
  // A value naming another macro expands it too.
  SetDoorInfoString(di::UserName, "@KITVERSION@");
  EXPECT_EQ(Expand("v@USERNAME@"), "v2.67");
  // Ratio types beyond the table and computer types beyond the names.
  SetDoorInfoNumber(di::RatioType, 0);
  EXPECT_EQ(Expand("@RATIOTYPE@"), "files+bytes");
  SetDoorInfoNumber(di::RatioType, 1);
  EXPECT_EQ(Expand("@RATIOTYPE@"), "files only");
  SetDoorInfoNumber(di::RatioType, 3);
  EXPECT_EQ(Expand("@RATIOTYPE@"), "disabled");
  SetDoorInfoNumber(di::RatioType, 4);
  EXPECT_EQ(Expand("@RATIOTYPE@"), "unknown");
  SetDoorInfoNumber(di::ComputerType, 35);
  EXPECT_EQ(Expand("[@COMPUTERTYPE@]"), "[]");
  SetDoorInfoNumber(di::ComputerType, 65535);
  EXPECT_EQ(Expand("[@COMPUTERTYPE@]"), "[]");
  // Zero-filled records give empty strings and zeros.
  ClearRecords();
  // Ratio type 0 has a name of its own, so even an empty record shows "files+bytes" here and not
  // an empty string.
  EXPECT_EQ(Expand("[@USERNAME@|@SYSOP@|@CALLS@|@TIMELEFT@|@RATIOTYPE@|@COMPUTERTYPE@]"),
            "[||0|0|files+bytes|]");
}

// Inserted text is searched again, so values that name themselves or each other would never finish
// without a limit on the number of passes.
TEST_F(MacrosTest, SelfReferenceIsBounded) {
  FillRecords(true);
  SetDoorInfoString(di::UserName, "@USERNAME@");
  EXPECT_EQ(Expand("x@USERNAME@y"), "x@USERNAME@y");
  SetDoorInfoString(di::UserName, "@LOCATION@");
  SetDoorInfoString(di::UserLocation, "@USERNAME@");
  EXPECT_EQ(Expand("@USERNAME@"), "@USERNAME@");  // even number of passes: back to the name
  // Each pass replaces a macro of 10 characters with 21, so the text grows by 11 (10, 21, 32 and
  // so on) and gains one more 'a' in front, until the cut at 255.
  SetDoorInfoString(di::UserName, "a@USERNAME@@USERNAME@");  // grows on every pass
  const Str255 grown = Expand("@USERNAME@");
  EXPECT_EQ(grown.size(), 255u);
  EXPECT_EQ(grown.substr(0, 8), "aaaaaaaa");
}

// @CLS@ leaves nothing in the text. The screen is cleared while the text is being expanded, so
// "Hello", which stands before the macro, is still in the result and is not wiped.
TEST_F(MacrosTest, ClearScreenActsDuringExpansion) {
  auto& con = platform::machine().console;
  con.GotoXY(10, 5);
  con.Write("old");
  FillRecords(true);
  Str255 t = "Hello@CLS@World";
  ExpandMacros(t);
  EXPECT_EQ(t, "HelloWorld");
  EXPECT_EQ(con.At(10, 5).ch, ' ');
  EXPECT_EQ(con.WhereX(), 1);
  EXPECT_EQ(con.WhereY(), 1);
}

TEST_F(MacrosTest, CallCountersComeFromBbsDat) {
  FillRecords(true);
  // Missing: empty values, the rest expands.
  EXPECT_EQ(Expand("a@TOTALSCALLS@b@TODAYCALLS@c @USERNAME@"), "abc Sam Tester");
  WriteBbsDat(123456, 42);
  platform::dos::FileMode = 0x02;
  EXPECT_EQ(Expand("@TOTALSCALLS@/@TODAYCALLS@"), "123456/42");
  EXPECT_EQ(platform::dos::FileMode, 0x22);  // read and write, others may read
  // -2 shows that the total is read as a signed 32-bit number, and 65535 that today's count is an
  // unsigned 16-bit one.
  WriteBbsDat(-2, 65535);
  EXPECT_EQ(Expand("@TOTALSCALLS@/@TODAYCALLS@"), "-2/65535");

  // Shorter than one record: run-time error 100.
  WriteBbsDat(7, 7, 100);
  // The 100 bytes still contain both counters, so it is the length of the whole record that makes
  // the read fail. The hook is needed because this error ends the program.
  platform::dos::haltHook = testsupport::ThrowHalt;
  testsupport::ExitCodeOf([] { Expand("@TOTALSCALLS@"); });  // fails the test unless it ends the program
  EXPECT_EQ(platform::dos::ErrorNumber, 100);
}

TEST_F(MacrosTest, ConferenceNameFromConferCfg) {
  FillRecords(true);
  EXPECT_EQ(Expand("[@CONFNAME@]"), "[]");  // no file yet, nothing read before
  WriteConferences({"Main", "Second", "Third"});
  // The order of the steps matters, since a lookup that finds nothing returns what the step before
  // left. 4 follows 3 and so repeats "Third". 1 is read again before 201, so that "Main" there
  // shows that no new record was taken. Numbers count from 1, and 0 gives the first record too.
  struct Step {
    int conference;
    std::string name;
  } steps[] = {
      {0, "Main"}, {1, "Main"}, {2, "Second"}, {3, "Third"},
      {4, "Third"},  // beyond the last record: keeps the last name
      {1, "Main"},   {201, "Main"},  // above 200: not looked up
  };
  for (const Step& s : steps) {
    SetDoorInfoNumber(di::Conference, s.conference);
    EXPECT_EQ(Expand("@CONFNAME@"), s.name) << s.conference;
  }
  // The last step left "Main" in the record. Asking for conference 2 with the file gone must not
  // give "Second".
  fs::remove(dir_ + "/CONFER.CFG");
  SetDoorInfoNumber(di::Conference, 2);
  EXPECT_EQ(Expand("@CONFNAME@!"), "Main!");  // unreadable: the last name stays
}

// The letter picks the form in either case, M for the short one and L for the long one, and the
// unknown letter x gives an empty string. Hours have no leading zero, but minutes and seconds do,
// so five seconds past midnight is 0:00:05.
TEST_F(MacrosTest, DateAndTimeFormats) {
  auto clock = std::make_unique<platform::ManualClock>(platform::LocalMsFromDate(2024, 12, 31, 0, 0, 5));
  // Kept so that the time can still be changed after the machine has taken over the clock.
  platform::ManualClock* c = clock.get();
  platform::machine().SetClock(std::move(clock));
  EXPECT_EQ(TimeString(), "0:00:05");
  EXPECT_EQ(DateString('M'), "Tue 2024-12-31");
  EXPECT_EQ(DateString('l'), "Tuesday December 31, 2024");
  c->Set(platform::LocalMsFromDate(1996, 3, 5, 14, 30, 0));
  EXPECT_EQ(TimeString(), "14:30:00");
  EXPECT_EQ(DateString('L'), "Tuesday March 5, 1996");
  EXPECT_EQ(DateString('m'), "Tue 1996-03-05");
  c->Set(platform::LocalMsFromDate(2000, 1, 2, 9, 5, 7));
  EXPECT_EQ(DateString('M'), "Sun 2000-01-02");
  EXPECT_EQ(DateString('L'), "Sunday January 2, 2000");
  EXPECT_EQ(DateString('x'), "");
}

}  // namespace

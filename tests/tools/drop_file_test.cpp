// The standard drop files into the node's records, field by field for each format, with
// a new caller's values for what a format lacks, and the faults a drop file can have.
#include "tools/drop/drop_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kit/core/record_tables.h"
#include "tools/drop/drop_reader.h"

namespace {

// Feeds the text of DOOR32.SYS, DOOR.SYS and DORINFO files to ParseDropFile and checks the
// DropCall it fills: the line type, handle and node, and the two binary records. A test copies a
// good file's lines, changes some by index, joins them with Lines and parses them, through Parse
// when success is expected, or directly when it expects a fault or needs other options.
// ExpectFields then compares record fields by name. An index is one less than the line number a
// message gives. The clock here is fixed, so a date or time the file lacks comes out as 03-05-24
// or 09:07.
platform::DosDateTime When() {
  platform::DosDateTime t;
  t.year = 2024;
  t.month = 3;
  t.day = 5;
  t.hour = 9;
  t.minute = 7;
  return t;
}

// The end is added after the last line too, so a text without a final newline has to be built by
// adding that line by hand.
std::string Lines(const std::vector<std::string>& lines, const char* end = "\r\n") {
  std::string s;
  for (const std::string& l : lines) s += l + end;
  return s;
}

// Index 0 is the comm type, 1 the handle, 2 the baud rate, 5 the name, 6 the alias, 7 the security
// level, 8 the minutes, 9 the emulation and 10 the node. Eleven lines is the least the parser
// accepts, so dropping one is a fault.
const std::vector<std::string> kDoor32 = {
    "2", "7", "38400", "Example BBS 1.0", "42", "Jane Q. Caller", "JaneQ", "110", "57", "1", "12"};

// DOOR.SYS, all 52 lines; line 14 is the password.
std::vector<std::string> DoorSys() {
  return {"COM2:",
          "14400",
          "8",
          "4",
          "38400",
          "Y",
          "Y",
          "Y",
          "Y",
          "Sam Caller",
          "Harbour Town, Sealand",
          "555-0142",
          "555-0199",
          "SECRET-PW-77",
          "95",
          "311",
          "03/14/96",
          "7560",
          "126",
          "GR",
          "23",
          "Y",
          "1,2,3",
          "2",
          "01/01/99",
          "17",
          "Z",
          "12",
          "48",
          "300",
          "2000",
          "07/19/1971",
          "C:\\BBS\\MAIN",
          "/srv/bbs/gen",
          "Sam Sysop",
          "SamC",
          "00:05",
          "Y",
          "N",
          "Y",
          "14",
          "10",
          "07/07/90",
          "14:32",
          "21:14",
          "6",
          "3",
          "5120",
          "20480",
          "A caller of the test",
          "10",
          "42"};
}

const std::vector<std::string> kDorInfo = {"Harbour Lights BBS",
                                           "Sam",
                                           "Sysop",
                                           "COM1",
                                           "9600 BAUD,N,8,1",
                                           "0",
                                           "Jane",
                                           "Doe",
                                           "Harbourside",
                                           "1",
                                           "30",
                                           "45",
                                           "-1"};

// Numbers are kept as text too, so that one list can mix string and numeric fields.
struct Want {
  const char* field;
  std::string value;  // a string field's text, or a number in decimal
};

// Checks each named field of the record against its expected text.
void ExpectFields(const HostFileLayout& layout, const uint8_t* image,
                  const std::vector<Want>& wants) {
  // A failed ASSERT leaves only this helper: the rest of the list goes unchecked, but the calling
  // test runs on.
  for (const Want& w : wants) {
    const rec::Field* f = nullptr;
    for (const auto& x : layout.fields)
      if (std::string(x.name) == w.field) f = &x;
    // Catches a misspelt or renamed field, which would otherwise be a null dereference just below.
    ASSERT_NE(f, nullptr) << w.field;
    // The layout's type decides how the bytes are read. A word field must still come back as 65535
    // and not -1, which the test of limits relies on.
    const std::string got = f->type == rec::FieldType::String
                                ? rec::GetString(image, *f)
                                : std::to_string(rec::GetSigned(image, *f));
    EXPECT_EQ(got, w.value) << layout.name << "." << w.field;
  }
}

// Use this layout with call.doorInfo and ConfigLayout with call.bbsConfig. ExpectFields takes a
// bare byte pointer, so the compiler does not notice a mixed pair, and the fields would be read at
// the wrong offsets.
const HostFileLayout& DoorInfoLayout() {
  return LayoutOf(HostFileKind::DoorInfo);
}
const HostFileLayout& ConfigLayout() {
  return LayoutOf(HostFileKind::BbsConfig);
}

// For files that must parse. The check inside is not fatal, so after a failure the call is still
// returned and the caller's own checks run on whatever it holds.
DropCall Parse(DropFormat format, const std::string& text, std::string name, bool alias = false,
               int doorNode = -1) {
  DropOptions o;
  // The name is more than a label: a DORINFO file's node comes from the digit in it, and fault
  // messages begin with it.
  o.fileName = std::move(name);
  o.now = When();
  o.alias = alias;
  o.doorNode = doorNode;
  DropCall call;
  std::string error;
  EXPECT_TRUE(ParseDropFile(format, text, o, call, error)) << error;
  return call;
}

// What no format gives: a new caller's values.
const std::vector<Want> kNewCaller = {{"FirstCallDate", "03-05-24"},
                                      {"MsgsReceived", "0"},
                                      {"Ratio", "0"},
                                      {"RatioType", "3"},
                                      {"ComputerType", "0"},
                                      {"KillUser", "0"},
                                      {"VipUser", "0"},
                                      {"UploadBytesWeek", "0"},
                                      {"TopUploadCps", "0"},
                                      {"ByteCredits", "0"},
                                      {"FileCredits", "0"},
                                      {"ChatRequest", "0"}};
// Kept apart from kNewCaller because these fields belong to the BbsConfig record and are looked up
// in its layout.
const std::vector<Want> kDefaultColours = {{"ColourStrings1", "\x1b[0;37m"},
                                           {"ColourStrings2", "\x1b[0;1;34m"},
                                           {"ColourStrings3", "\x1b[0;1;37m"},
                                           {"ColourStrings4", "\x1b[0;34m"},
                                           {"ChatSysopColour", "\x1b[0;1;33m"},
                                           {"ChatUserColour", "\x1b[0;1;36m"},
                                           {"PortIrq", "0"},
                                           {"PortBase", "0"}};

TEST(DropFile, Door32FieldByField) {
  const DropCall call = Parse(DropFormat::Door32, Lines(kDoor32), "DOOR32.SYS");
  EXPECT_EQ(call.line, DropLine::Telnet);
  EXPECT_EQ(call.handle, 7);
  EXPECT_EQ(call.bbsNode, 12);
  // Some lines fill two fields: 38400 is both BaudRate and LockedRate, and 57 is both MinutesLeft
  // and TimePerDay. What the format has no line for is a default, such as a ScreenLength of 24, a
  // first call, and the fixed clock as the last call.
  ExpectFields(DoorInfoLayout(), call.doorInfo.data(),
               {{"UserName", "Jane Q. Caller"},
                {"UserLocation", ""},
                {"PhoneNumber", ""},
                {"SecurityLevel", "110"},
                {"MinutesLeft", "57"},
                {"TimePerDay", "57"},
                {"AnsiGraphics", "1"},
                {"NodeNumber", "12"},
                {"BaudRate", "38400"},
                {"LockedRate", "38400"},
                {"LocalLogon", "0"},
                {"ComPortNumber", "1"},
                {"CommDriver", "3"},
                {"LastCallDate", "03-05-24"},
                {"LastCallTime", "09:07"},
                {"TotalCalls", "1"},
                {"ScreenLength", "24"},
                {"UploadCount", "0"},
                {"Conference", "0"},
                {"Comment", ""}});
  ExpectFields(DoorInfoLayout(), call.doorInfo.data(), kNewCaller);
  ExpectFields(ConfigLayout(), call.bbsConfig.data(),
               {{"BoardName", ""}, {"SysopName", ""}, {"TextFilesDir", ""}, {"BbsLocation", ""}});
  ExpectFields(ConfigLayout(), call.bbsConfig.data(), kDefaultColours);

  // The alias instead of the name; LF line ends; a local logon on a serial line type.
  std::vector<std::string> local = kDoor32;
  local[0] = "0";
  // Index 9 is the emulation; 0 turns AnsiGraphics off, where the 1 of the good file turned it on.
  local[9] = "0";
  const DropCall aliased = Parse(DropFormat::Door32, Lines(local, "\n"), "door32.sys", true);
  EXPECT_EQ(aliased.line, DropLine::Local);
  ExpectFields(DoorInfoLayout(), aliased.doorInfo.data(),
               {{"UserName", "JaneQ"}, {"LocalLogon", "1"}, {"AnsiGraphics", "0"}});
  // Starts again from the good file, so that only the comm type differs from it.
  std::vector<std::string> serial = kDoor32;
  serial[0] = "1";
  EXPECT_EQ(Parse(DropFormat::Door32, Lines(serial), "DOOR32.SYS").line, DropLine::Serial);
}

// A BBS that cannot share its socket writes handle -1 (or 0 with comm type 2): no handle,
// which the line checks only where it would use it. A blank minutes line is "not given".
TEST(DropFile, Door32WithoutAHandleOrMinutes) {
  struct Case {
    const char* type;
    const char* handle;
    DropLine line;
    int want;
  };
  // Zero depends on the type: with "2" it means no handle and becomes -1, but with "1" it stays 0,
  // a valid descriptor number. A leading plus sign is accepted, so "+5" is 5.
  const Case cases[] = {
      {"2", "-1", DropLine::Telnet, -1}, {"2", "0", DropLine::Telnet, -1},
      {"2", "+5", DropLine::Telnet, 5},  {"1", "-1", DropLine::Serial, -1},
      {"1", "0", DropLine::Serial, 0},   {"0", "-1", DropLine::Local, -1},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines = kDoor32;
    lines[0] = c.type;
    lines[1] = c.handle;
    const DropCall call = Parse(DropFormat::Door32, Lines(lines), "DOOR32.SYS");
    EXPECT_EQ(call.line, c.line) << c.type << " " << c.handle;
    EXPECT_EQ(call.handle, c.want) << c.type << " " << c.handle;
  }
  // The BBS's own file, byte for byte, with its minutes line blank.
  const std::string bbs =
      "2\r\n-1\r\n115200\r\nGlyphTest BBS\r\n1\r\nAda Quill\r\nsysop1\r\n100\r\n\r\n1\r\n1\r\n";
  // Only the minutes may be blank like this; a blank handle or baud rate is a fault, as the table
  // of faults shows. Both time fields then take kNewCallerMinutes, not zero, which would leave the
  // caller no time.
  const DropCall call = Parse(DropFormat::Door32, bbs, "DOOR32.SYS");
  EXPECT_EQ(call.handle, -1);
  ExpectFields(DoorInfoLayout(), call.doorInfo.data(),
               {{"UserName", "Ada Quill"},
                {"MinutesLeft", std::to_string(kNewCallerMinutes)},
                {"TimePerDay", std::to_string(kNewCallerMinutes)},
                {"SecurityLevel", "100"}});
}

TEST(DropFile, DoorSysFieldByFieldAndThePasswordNowhere) {
  const DropCall call = Parse(DropFormat::DoorSys, Lines(DoorSys()), "DOOR.SYS");
  // The digit in "COM2:" gives comPort 2, and the same number must appear in the record as
  // ComPortNumber.
  EXPECT_EQ(call.line, DropLine::Com);
  EXPECT_EQ(call.comPort, 2);
  EXPECT_EQ(call.bbsNode, 4);
  ExpectFields(DoorInfoLayout(), call.doorInfo.data(),
               {{"UserName", "Sam Caller"},
                {"UserLocation", "Harbour Town, Sealand"},
                {"PhoneNumber", "555-0142"},
                {"ComPortNumber", "2"},
                {"BaudRate", "14400"},
                {"LockedRate", "38400"},
                {"NodeNumber", "4"},
                {"SecurityLevel", "95"},
                {"TotalCalls", "311"},
                {"LastCallDate", "03-14-96"},
                {"MinutesLeft", "126"},
                {"TimePerDay", "126"},
                {"AnsiGraphics", "1"},
                {"ScreenLength", "23"},
                {"Conference", "2"},
                {"LastConference", "2"},
                {"UploadCount", "12"},
                {"DownloadCount", "48"},
                {"DailyDownloadBytes", "2048000"},
                {"BirthDate", "07-19-71"},
                {"LastCallTime", "21:14"},
                {"UploadBytes", "5242880"},
                {"DownloadBytes", "20971520"},
                {"Comment", "A caller of the test"},
                {"MsgsPosted", "42"},
                {"LocalLogon", "0"},
                {"CommDriver", "3"},
                {"FirstCallDate", "03-05-24"}});
  ExpectFields(DoorInfoLayout(), call.doorInfo.data(), kNewCaller);
  // A folder without a separator at its end gets a backslash, even a host path, so "/srv/bbs/gen"
  // is stored one character longer. The length check counts that character too.
  ExpectFields(ConfigLayout(), call.bbsConfig.data(),
               {{"SysopName", "Sam Sysop"}, {"TextFilesDir", "/srv/bbs/gen\\"}, {"BoardName", ""}});
  ExpectFields(ConfigLayout(), call.bbsConfig.data(), kDefaultColours);
  // The password is in no byte of either record.
  const std::string pw = "SECRET-PW-77";
  for (const auto* image : {call.doorInfo.data(), call.bbsConfig.data()}) {
    // The loop sees only a pointer, so comparing it with doorInfo's start tells which record's
    // size to use.
    const size_t size =
        image == call.doorInfo.data() ? call.doorInfo.size() : call.bbsConfig.size();
    // std::search returns the end of the range when nothing matches, so equality with image + size
    // means the password does not occur.
    EXPECT_EQ(std::search(image, image + size, pw.begin(), pw.end()), image + size);
  }

  // With --alias; "N" in place of the DTE rate; an older file of 31 lines: the later fields
  // keep a new caller's values; COM0: is a local logon.
  std::vector<std::string> lines = DoorSys();
  // The edits below go by index and by count, so the sample has to be complete.
  EXPECT_EQ(lines.size(), 52u);
  ExpectFields(DoorInfoLayout(),
               Parse(DropFormat::DoorSys, Lines(lines), "DOOR.SYS", true).doorInfo.data(),
               {{"UserName", "SamC"}});
  lines[4] = "N";
  lines.resize(31);
  lines[0] = "COM0:";
  const DropCall old = Parse(DropFormat::DoorSys, Lines(lines), "DOOR.SYS", true);
  EXPECT_EQ(old.line, DropLine::Local);
  ExpectFields(DoorInfoLayout(), old.doorInfo.data(),
               {{"UserName", "Sam Caller"},
                {"LockedRate", "14400"},
                {"LocalLogon", "1"},
                {"LastCallTime", "09:07"},
                {"BirthDate", ""},
                {"UploadBytes", "0"},
                {"MsgsPosted", "0"},
                {"ComPortNumber", "1"}});
}

TEST(DropFile, DorInfoFieldByFieldWithTheNodeFromItsName) {
  // The digit before the extension is the node, here 3, and the name may be in lower case and have
  // a folder in front.
  const DropCall call = Parse(DropFormat::DorInfo, Lines(kDorInfo), "/srv/bbs/node3/dorinfo3.def");
  EXPECT_EQ(call.line, DropLine::Com);
  EXPECT_EQ(call.comPort, 1);
  EXPECT_EQ(call.bbsNode, 3);
  ExpectFields(DoorInfoLayout(), call.doorInfo.data(),
               {{"UserName", "Jane Doe"},
                {"UserLocation", "Harbourside"},
                {"BaudRate", "9600"},
                {"LockedRate", "9600"},
                {"AnsiGraphics", "1"},
                {"SecurityLevel", "30"},
                {"MinutesLeft", "45"},
                {"TimePerDay", "45"},
                {"NodeNumber", "3"},
                {"CommDriver", "3"},
                {"LocalLogon", "0"},
                {"ComPortNumber", "1"},
                {"PhoneNumber", ""},
                {"TotalCalls", "1"},
                {"ScreenLength", "24"}});
  ExpectFields(DoorInfoLayout(), call.doorInfo.data(), kNewCaller);
  ExpectFields(ConfigLayout(), call.bbsConfig.data(),
               {{"BoardName", "Harbour Lights BBS"}, {"SysopName", "Sam Sysop"}});
  ExpectFields(ConfigLayout(), call.bbsConfig.data(), kDefaultColours);

  // Without the FOSSIL line the UART is not implied: a new caller's driver; a name without
  // a node digit takes the door's node; COM0 and 0 BAUD are a local logon.
  std::vector<std::string> lines = kDorInfo;
  // Removes the FOSSIL line and leaves 12 lines, still a valid file.
  lines.pop_back();
  lines[3] = "COM0";
  lines[4] = "0 BAUD";
  // With a blank surname the name must be "Jane", with no space left at its end.
  lines[7] = "";
  // DORINFO.TXT has no digit, so the node is the 6 passed as doorNode.
  const DropCall local = Parse(DropFormat::DorInfo, Lines(lines), "DORINFO.TXT", false, 6);
  EXPECT_EQ(local.line, DropLine::Local);
  EXPECT_EQ(local.bbsNode, 6);
  ExpectFields(DoorInfoLayout(), local.doorInfo.data(),
               {{"UserName", "Jane"}, {"LocalLogon", "1"}, {"BaudRate", "0"}, {"CommDriver", "3"}});
  lines.push_back("0");
  ExpectFields(DoorInfoLayout(),
               Parse(DropFormat::DorInfo, Lines(lines), "DORINFO1.DEF").doorInfo.data(),
               {{"CommDriver", "0"}, {"NodeNumber", "1"}});
}

// These numbers are well formed but too big or too small for their fields, and the file is still
// accepted. This differs from the comm handle and the node number in DOOR32.SYS, where a value out
// of range is a fault.
TEST(DropFile, CountsBeyondAFieldAreHeldAtItsLimits) {
  std::vector<std::string> lines = DoorSys();
  lines[14] = "70000";        // security level: a word
  lines[18] = "99999";        // minutes: an integer
  // The limit must apply after the change to bytes: 99999999999 * 1024 is about 1.02e14, far over
  // the longint's 2147483647, and needs 64 bits on the way.
  lines[47] = "99999999999";  // K uploaded: bytes in a longint
  lines[15] = "-3";
  const DropCall call = Parse(DropFormat::DoorSys, Lines(lines), "DOOR.SYS");
  ExpectFields(DoorInfoLayout(), call.doorInfo.data(),
               {{"SecurityLevel", "65535"},
                {"MinutesLeft", "32767"},
                {"TimePerDay", "32767"},
                {"UploadBytes", "2147483647"},
                {"TotalCalls", "0"}});
}

// The message need only occur somewhere in the error, so a case may give just the part that
// matters to it.
struct Bad {
  DropFormat format;
  size_t line;  // 1-based line to replace (0: cut the file to `value` lines)
  std::string value;
  const char* message;
};

TEST(DropFile, FaultsNameTheFileAndTheLine) {
  const Bad cases[] = {
      {DropFormat::Door32, 0, "10",
       "DROP line 11: missing: the file ends after 10 lines, and a DOOR32.SYS has at least 11"},
      {DropFormat::Door32, 0, "0", "DROP line 1: missing"},
      {DropFormat::Door32, 1, "3", "DROP line 1: the comm type must be from 0 to 2, not \"3\""},
      {DropFormat::Door32, 2, "fd7", "DROP line 2: the comm handle \"fd7\" is not a number"},
      {DropFormat::Door32, 2, "-", "DROP line 2: the comm handle \"-\" is not a number"},
      {DropFormat::Door32, 2, "", "DROP line 2: the comm handle is empty; it must be a number"},
      {DropFormat::Door32, 2, "99999999999", "DROP line 2: the comm handle must be from"},
      {DropFormat::Door32, 3, "", "DROP line 3: the baud rate is empty; it must be a number"},
      {DropFormat::Door32, 6, std::string(31, 'n'),
       "DROP line 6: the caller's name has 31 characters, more than the 30 of UserName"},
      {DropFormat::Door32, 8, "lots",
       "DROP line 8: the security level must be a number, not \"lots\""},
      {DropFormat::Door32, 9, "12.5", "DROP line 9: the minutes left must be a number"},
      {DropFormat::Door32, 10, "5", "DROP line 10: the emulation must be from 0 to 4"},
      {DropFormat::Door32, 11, "256",
       "DROP line 11: the node number must be from 0 to 255, not \"256\""},
      {DropFormat::Door32, 11, "1\x1b[2J", "not \"1\\x1B[2J\""},
      {DropFormat::DoorSys, 0, "30",
       "DROP line 31: missing: the file ends after 30 lines, and a DOOR.SYS has at least 31"},
      {DropFormat::DoorSys, 1, "COM9:",
       "DROP line 1: the port must be COM0: (a local logon) or COM1: to COM8:, not \"COM9:\""},
      {DropFormat::DoorSys, 1, "LPT1:", "DROP line 1: the port must be"},
      {DropFormat::DoorSys, 2, "2400bps", "DROP line 2: the baud rate must be a number"},
      {DropFormat::DoorSys, 4, "x", "DROP line 4: the node number must be a number"},
      {DropFormat::DoorSys, 5, "fast", "DROP line 5: the DTE rate must be a number"},
      {DropFormat::DoorSys, 11, std::string(47, 'l'),
       "DROP line 11: the location has 47 characters, more than the 46 of UserLocation"},
      {DropFormat::DoorSys, 17, "March 14th, 1996",
       "DROP line 17: the date of the last call has 16 characters, more than the 8"},
      {DropFormat::DoorSys, 20, "HI",
       "DROP line 20: the graphics mode must be GR, NG or 7E, not \"HI\""},
      {DropFormat::DoorSys, 24, "G", "DROP line 24: the conference must be a number, not \"G\""},
      {DropFormat::DoorSys, 34, std::string(121, 'd'),
       "DROP line 34: the text-file folder has 122 characters, more than the 121 of TextFilesDir"},
      {DropFormat::DoorSys, 50, std::string(46, 'c'),
       "DROP line 50: the comment has 46 characters, more than the 45 of Comment"},
      {DropFormat::DorInfo, 0, "11",
       "DROP line 12: missing: the file ends after 11 lines, and a DORINFO file has at least 12"},
      {DropFormat::DorInfo, 4, "COM", "DROP line 4: the port must be"},
      {DropFormat::DorInfo, 5, "BAUD 2400",
       "DROP line 5: the line speed must start with the baud rate"},
      {DropFormat::DorInfo, 5, "99999999999 BAUD",
       "DROP line 5: the line speed must start with the baud rate"},
      {DropFormat::DorInfo, 7, std::string(27, 'f'),
       "DROP line 7: the caller's name has 31 characters, more than the 30"},
      {DropFormat::DorInfo, 10, "ANSI", "DROP line 10: the graphics mode must be a number"},
      {DropFormat::DorInfo, 13, "yes", "DROP line 13: the FOSSIL flag must be a number"},
  };
  for (const Bad& b : cases) {
    // Each case starts from a good file of its format, so the changed line is the only possible
    // cause of the fault.
    std::vector<std::string> lines = b.format == DropFormat::Door32    ? kDoor32
                                     : b.format == DropFormat::DoorSys ? DoorSys()
                                                                       : kDorInfo;
    if (b.line == 0) {
      // Here the value is a count of lines: "10" keeps the first ten, and "0" leaves an empty
      // text.
      lines.resize(std::stoul(b.value));
    } else {
      lines[b.line - 1] = b.value;
    }
    SCOPED_TRACE(testing::Message()
                 << DropFormatName(b.format) << " line " << b.line << " = " << b.value);
    DropOptions o;
    // Messages start with this name, which is why the expected ones read "DROP line N".
    o.fileName = "DROP";
    o.now = When();
    DropCall call;
    std::string error;
    // Called directly because Parse would report the expected refusal as a failure.
    EXPECT_FALSE(ParseDropFile(b.format, Lines(lines), o, call, error));
    EXPECT_NE(error.find(b.message), std::string::npos) << error;
  }
}

TEST(DropFile, LineEndsAndTheEndOfFileMark) {
  // CR LF or LF, spaces around values, a Ctrl-Z ending the text, no newline at the end.
  std::string text = Lines({" 2 ", "7\t", "38400"}, "\n") +
                     Lines({"BBS", "1", "Jane", "J", "10", "20", "1"}) + "5";
  text +=
      "\x1a"
      "garbage after the end mark";
  const DropCall call = Parse(DropFormat::Door32, text, "DOOR32.SYS");
  EXPECT_EQ(call.handle, 7);
  EXPECT_EQ(call.bbsNode, 5);
}

// A value in a message: control bytes as \xNN, other bytes as they are, cut after 40.
TEST(DropMessages, QuotedValuesShowControlBytesAndStopAfterForty) {
  // The limit of forty counts bytes of the value, not characters shown. In the last case 39
  // letters and \x01 make forty, so \x01 appears in full as four characters and \x02 gives way to
  // the dots. Exactly forty bytes get no dots.
  const std::string forty(40, 'a');
  const struct {
    std::string value, want;
  } cases[] = {
      {"", "\"\""},
      {"COM1:", "\"COM1:\""},
      {"a\tb\x1b[2J\x7f", "\"a\\x09b\\x1B[2J\\x7F\""},
      {"caf\xe9", "\"caf\xe9\""},
      {forty, "\"" + forty + "\""},
      {forty + "b", "\"" + forty + "...\""},
      {std::string(39, 'a') + "\x01\x02", "\"" + std::string(39, 'a') + "\\x01...\""},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteForMessage(c.value), c.want) << c.want;
}

}  // namespace

namespace {

// A BBS's 52-line DOOR.SYS as it writes it for a telnet caller.
std::vector<std::string> BbsDoorSys() {
  return {"COM1:",
          "115200",
          "8",
          "1",
          "115200",
          "Y",
          "N",
          "Y",
          "Y",
          "Ada Quill",
          "Sealand",
          "000-000-0000",
          "000-000-0000",
          "",
          "100",
          "1",
          "01/03/27",
          "15360",
          "256",
          "GR",
          "25",
          "N",
          "",
          "",
          "",
          "1",
          "Z",
          "0",
          "0",
          "0",
          "999999",
          "01/01/80",
          "X:\\MAIN\\",
          "X:\\GEN\\",
          "sysop1",
          "Ada Quill",
          "00:05",
          "Y",
          "Y",
          "Y",
          "14",
          "0",
          "01/03/27",
          "08:15",
          "08:15",
          "9999",
          "0",
          "0",
          "0",
          "",
          "0",
          "0"};
}

// Every line of the BBS's DOOR.SYS lands in the field that holds its value; a folder on a
// DOS drive the host does not map is left as a new caller's, with a note for the log.
TEST(DropFile, BbsDoorSysLinesToTheirFields) {
  std::vector<std::string> lines = BbsDoorSys();
  // Fatal, because lines[33] is written further down.
  ASSERT_EQ(lines.size(), 52u);
  DropOptions o;
  o.fileName = "DOOR.SYS";
  o.now = When();
  // Only C: counts as mapped, so the X: folders of the sample are not. Parse has no parameter for
  // this callback, so the test fills the options itself.
  o.driveMapped = [](char letter) { return letter == 'C'; };
  DropCall call;
  std::string error;
  ASSERT_TRUE(ParseDropFile(DropFormat::DoorSys, Lines(lines), o, call, error)) << error;
  // The daily limit is 999999 * 1024 = 1023998976 bytes, which still fits a longint and so is not
  // cut to its limit.
  ExpectFields(DoorInfoLayout(), call.doorInfo.data(),
               {{"UserName", "Ada Quill"},
                {"SecurityLevel", "100"},
                {"TotalCalls", "1"},
                {"LastCallDate", "01-03-27"},
                {"MinutesLeft", "256"},
                {"AnsiGraphics", "1"},
                {"ScreenLength", "25"},
                {"UploadCount", "0"},
                {"DownloadCount", "0"},
                // Line 31 is the daily limit in K (line 30, today's total, has no field).
                {"DailyDownloadBytes", std::to_string(999999 * 1024)},
                {"BirthDate", "01-01-80"},
                {"LastCallTime", "08:15"},
                {"UploadBytes", "0"},
                {"DownloadBytes", "0"},
                {"MsgsPosted", "0"},
                {"NodeNumber", "1"},
                {"BaudRate", "115200"},
                {"LockedRate", "115200"}});
  // An unmapped drive is no fault: the parse succeeds and only the folder is left empty.
  ExpectFields(ConfigLayout(), call.bbsConfig.data(),
               {{"SysopName", "sysop1"}, {"TextFilesDir", ""}});
  ASSERT_EQ(call.notes.size(), 1u);
  EXPECT_NE(call.notes[0].find("DOOR.SYS line 34: the text-file folder \"X:\\GEN\\\" is on drive "
                               "X:, which this host does not map"),
            std::string::npos)
      << call.notes[0];

  // A mapped drive, and a host folder, are kept as they are.
  for (const char* dir : {"C:\\BBS\\GEN\\", "/srv/bbs/gen/"}) {
    lines[33] = dir;
    // Starts from an empty call, so that the note or folder of an earlier parse cannot decide the
    // checks below.
    call = DropCall{};
    ASSERT_TRUE(ParseDropFile(DropFormat::DoorSys, Lines(lines), o, call, error)) << error;
    // Both folders already end in a separator, so no backslash is added, and the forward slashes
    // of the host path stay.
    ExpectFields(ConfigLayout(), call.bbsConfig.data(), {{"TextFilesDir", dir}});
    EXPECT_TRUE(call.notes.empty());
  }
}

}  // namespace

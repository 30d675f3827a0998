// The ZEPHYR_* settings: every one read and checked in one place, one message per bad
// setting naming it and what it accepts, the values the rest of the platform reads.
#include "platform/host/settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace platform {
namespace {

namespace fs = std::filesystem;

// A lookup over a fixed set of variables.
SettingLookup Vars(std::map<std::string, std::string> vars) {
  // The map moves into the lambda, so the lookup owns its variables and does not depend on the
  // caller's temporary. An absent name yields an empty string, the same as a variable set to
  // nothing, so code using the lookup cannot tell the two apart.
  return [vars = std::move(vars)](const std::string& name) {
    const auto it = vars.find(name);
    return it == vars.end() ? std::string() : it->second;
  };
}

// Vars({}) answers every lookup with an empty string, so what is checked here is what the reader
// fills in when it gets no value.
TEST(Settings, NothingSetGivesTheDefaults) {
  PlatformSettings s;
  s.emsKb = 1;  // must be overwritten
  std::vector<std::string> errors;
  ASSERT_TRUE(ReadPlatformSettings(Vars({}), s, errors));
  EXPECT_TRUE(errors.empty());
  EXPECT_TRUE(s.fossil);
  EXPECT_EQ(s.console, ConsoleMode::Auto);
  EXPECT_EQ(s.video, VideoAdapter::Vga);
  EXPECT_EQ(s.emsKb, 4096u);
  EXPECT_EQ(s.xmsKb, 16384u);
  EXPECT_TRUE(s.drives.empty());
  EXPECT_TRUE(s.log.empty());
  // Lines are indexed by COM number, so the loop runs from 1 to 8: ZEPHYR_COM2 fills lines[2].
  for (int n = 1; n <= 8; ++n) EXPECT_EQ(s.lines[n].kind, LineKind::None);
}

// Mixes upper and lower case in the keywords and puts blanks around the drive items, so it also
// pins down how forgiving the reader is. All the settings are given at once, so none may disturb
// another.
TEST(Settings, GoodValuesAreTaken) {
  // A folder that really exists is needed, because the reader checks the drive folders and the
  // folder of the screen dump on disk.
  const std::string tmp = fs::temp_directory_path().string();
  PlatformSettings s;
  std::vector<std::string> errors;
  ASSERT_TRUE(ReadPlatformSettings(Vars({{"ZEPHYR_CLOCK", "23:59x10"},
                                         {"ZEPHYR_FOSSIL", "OFF"},
                                         {"ZEPHYR_COM2", "listen:2323,telnet"},
                                         {"ZEPHYR_CONSOLE", "None"},
                                         {"ZEPHYR_VIDEO", "MONO"},
                                         {"ZEPHYR_SCREEN_DUMP", tmp + "/screen.txt"},
                                         {"ZEPHYR_DRIVES", " c = / , d=" + tmp},
                                         {"ZEPHYR_EMS", "0"},
                                         {"ZEPHYR_XMS", "65535"},
                                         {"ZEPHYR_LOG", "-"}}),
                                   s, errors))
      << (errors.empty() ? "" : errors[0]);
  // The clock setting is checked but kept as text; splitting it into time and factor is left to
  // whoever uses it.
  EXPECT_EQ(s.clock, "23:59x10");
  EXPECT_FALSE(s.fossil);
  EXPECT_EQ(s.lines[2].kind, LineKind::Listen);
  EXPECT_EQ(s.lines[2].port, 2323);
  EXPECT_EQ(s.console, ConsoleMode::None);
  EXPECT_EQ(s.video, VideoAdapter::Mono);
  EXPECT_EQ(s.screenDump, tmp + "/screen.txt");
  // From " c = / , d=..." come two drives in the order given. Blanks around the letter, the folder
  // and the comma are dropped, and the letters are turned into capitals.
  ASSERT_EQ(s.drives.size(), 2u);
  EXPECT_EQ(s.drives[0].letter, 'C');
  EXPECT_EQ(s.drives[0].folder, "/");
  EXPECT_EQ(s.drives[1].letter, 'D');
  // 0 is a valid size meaning no expanded memory, so it must not be taken for a missing value and
  // replaced by the default of 4096.
  EXPECT_EQ(s.emsKb, 0u);
  // 65535 is the largest size accepted for extended memory; one more would be refused.
  EXPECT_EQ(s.xmsKb, 65535u);
  EXPECT_EQ(s.log, "-");
}

TEST(Settings, TheConsoleSocketFormTakesAPathTheDoorCanServe) {
  // The process id in the name keeps test runs going on at the same time from meeting at one path.
  const std::string path =
      fs::temp_directory_path().string() + "/settings-test-" + std::to_string(getpid()) + ".sock";
  PlatformSettings s;
  std::vector<std::string> errors;
  ASSERT_TRUE(ReadPlatformSettings(Vars({{"ZEPHYR_CONSOLE", "Socket:" + path}}), s, errors))
      << (errors.empty() ? "" : errors[0]);
  EXPECT_EQ(s.console, ConsoleMode::Socket);
  // The word before the colon is matched in any letter case, while the path after it must be kept
  // exactly as written, because file names are case sensitive.
  EXPECT_EQ(s.consoleArgument, path);
  EXPECT_FALSE(fs::exists(path)) << "checking makes nothing";
}

TEST(Settings, MemorySizesAreKilobytesWithinTheDriversReach) {
  // 32768 and 32769 sit on either side of the upper limit. The long rows of zeros rule out judging
  // a number by its length: leading zeros must neither cause a refusal nor hide that 32769 is too
  // large. In refused rows kb is a filler that the loop does not compare.
  const struct {
    const char* text;
    bool ok;
    uint32_t kb;
  } rows[] = {{"", true, 4096},       {"0", true, 0},      {"1024", true, 1024},
              {"32768", true, 32768}, {"32769", false, 0}, {"4M", false, 0},
              {"-1", false, 0},       {" 12", false, 0},   {"99999999999", false, 0},
              // Leading zeros are digits like any other, however many there are.
              {"0000000000000000001024", true, 1024},
              {"000000000000000000", true, 0},
              {"0000000000000000032769", false, 0}};
  for (const auto& r : rows) {
    PlatformSettings s;
    std::vector<std::string> errors;
    EXPECT_EQ(ReadPlatformSettings(Vars({{"ZEPHYR_EMS", r.text}}), s, errors), r.ok) << r.text;
    if (r.ok) {
      EXPECT_EQ(s.emsKb, r.kb) << r.text;
    } else {
      // An ASSERT rather than an EXPECT, because the next line indexes errors[0], which must
      // exist.
      ASSERT_EQ(errors.size(), 1u) << r.text;
      // rfind with position 0 can match at the very start alone, so this tests for a prefix: the
      // message must open with the setting's name and the quoted value.
      EXPECT_EQ(errors[0].rfind("ZEPHYR_EMS=\"" + std::string(r.text) + "\"", 0), 0u) << errors[0];
    }
  }
}

TEST(Settings, EachBadSettingGivesOneLineNamingItAndWhatItAccepts) {
  // The messages are compared in full, so rewording one in the reader means changing its row here.
  // The drive rows lean on / and /tmp existing: in "C=/,c=/tmp" both folders are fine, and what is
  // left to complain about is the letter, which counts as the same drive in either case. The last
  // row puts an escape byte in the value; it must be shown as \x1B, so that printing the message
  // cannot send a control sequence to the terminal.
  const struct {
    const char* name;
    const char* value;
    const char* message;  // the whole line
  } rows[] = {
      {"ZEPHYR_DRIVES", "C",
       "ZEPHYR_DRIVES=\"C\": \"C\" is not LETTER=FOLDER (expected items like C=/,D=/srv/files)"},
      {"ZEPHYR_DRIVES", "C=/,CD=/tmp",
       "ZEPHYR_DRIVES=\"C=/,CD=/tmp\": \"CD=/tmp\" is not LETTER=FOLDER (expected items like "
       "C=/,D=/srv/files)"},
      {"ZEPHYR_DRIVES", "C=/,c=/tmp", "ZEPHYR_DRIVES=\"C=/,c=/tmp\": drive C is given twice"},
      {"ZEPHYR_DRIVES", "D=/no/such/folder",
       "ZEPHYR_DRIVES=\"D=/no/such/folder\": drive D's folder /no/such/folder does not exist"},
      {"ZEPHYR_EMS", "lots",
       "ZEPHYR_EMS=\"lots\": expected a size in KB from 0 (no expanded memory) to 32768, for "
       "example 4096"},
      {"ZEPHYR_EMS", "32769",
       "ZEPHYR_EMS=\"32769\": expected a size in KB from 0 (no expanded memory) to 32768, for "
       "example 4096"},
      {"ZEPHYR_XMS", "-1",
       "ZEPHYR_XMS=\"-1\": expected a size in KB from 0 (no extended memory) to 65535, for example "
       "16384"},
      {"ZEPHYR_XMS", "16 MB",
       "ZEPHYR_XMS=\"16 MB\": expected a size in KB from 0 (no extended memory) to 65535, for "
       "example 16384"},
      {"ZEPHYR_VIDEO", "xga", "ZEPHYR_VIDEO=\"xga\": expected vga, ega, cga or mono"},
      {"ZEPHYR_CONSOLE", "window",
       "ZEPHYR_CONSOLE=\"window\": expected auto, tty, none or socket:PATH"},
      {"ZEPHYR_CONSOLE", "tty:x",
       "ZEPHYR_CONSOLE=\"tty:x\": expected auto, tty, none or socket:PATH"},
      {"ZEPHYR_CONSOLE", "socket",
       "ZEPHYR_CONSOLE=\"socket\": expected auto, tty, none or socket:PATH"},
      {"ZEPHYR_CONSOLE", "socket:/no/such/folder/node1.sock",
       "ZEPHYR_CONSOLE=\"socket:/no/such/folder/node1.sock\": the folder /no/such/folder does not "
       "exist"},
      {"ZEPHYR_CONSOLE", "socket:/", "ZEPHYR_CONSOLE=\"socket:/\": / is a folder"},
      {"ZEPHYR_SCREEN_DUMP", "/no/such/folder/screen.txt",
       "ZEPHYR_SCREEN_DUMP=\"/no/such/folder/screen.txt\": the folder /no/such/folder does not "
       "exist (expected a file in an existing folder)"},
      {"ZEPHYR_SCREEN_DUMP", "/",
       "ZEPHYR_SCREEN_DUMP=\"/\": is a folder (expected a file in an existing folder)"},
      {"ZEPHYR_LOG", "/no/such/folder/door.log",
       "ZEPHYR_LOG=\"/no/such/folder/door.log\": the folder /no/such/folder does not exist "
       "(expected a file in an existing folder, or - for standard error)"},
      {"ZEPHYR_CLOCK", "noon",
       "ZEPHYR_CLOCK=\"noon\" is not a valid clock setting (expected [HH:MM[:SS]][xFACTOR], for "
       "example 23:58x10)"},
      {"ZEPHYR_FOSSIL", "yes", "ZEPHYR_FOSSIL=\"yes\" is not a valid setting (expected on or off)"},
      {"ZEPHYR_COM4", "modem",
       "ZEPHYR_COM4=\"modem\": unknown line kind \"modem\" (expected none, listen, connect, fd, "
       "stdio, pty or tty)"},
      {"ZEPHYR_VIDEO", "ega\x1b[2J",
       "ZEPHYR_VIDEO=\"ega\\x1B[2J\": expected vga, ega, cga or mono"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.name) + "=" + row.value);
    // Fresh settings and a fresh error list for each row, so that the count below belongs to this
    // row's single variable.
    PlatformSettings s;
    std::vector<std::string> errors;
    EXPECT_FALSE(ReadPlatformSettings(Vars({{row.name, row.value}}), s, errors));
    // One bad value must give one message, even where several checks could object to it.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], row.message);
  }
}

// Three of the four values are bad, and all three must be reported in one go, so a user can
// correct them together instead of finding them one start at a time.
TEST(Settings, EveryBadSettingIsReportedAndNothingIsTaken) {
  PlatformSettings s;
  std::vector<std::string> errors;
  // COM1 names no base and so takes its usual address 0x3F8, which COM3 then asks for as well. The
  // complaint goes to COM3, the later of the two, and COM1 gets none.
  EXPECT_FALSE(
      ReadPlatformSettings(Vars({{"ZEPHYR_EMS", "lots"},
                                 {"ZEPHYR_COM1", "listen:2323"},
                                 {"ZEPHYR_COM3", "listen:2324,base=0x3F8"},  // COM1's address
                                 {"ZEPHYR_VIDEO", "xga"}}),
                           s, errors));
  ASSERT_EQ(errors.size(), 3u);
  // The order of the messages is set by the reader, not by the map: sorted by name, ZEPHYR_EMS
  // would come before ZEPHYR_VIDEO, but here it comes after.
  EXPECT_EQ(errors[0], "ZEPHYR_COM3=\"listen:2324,base=0x3F8\": COM1 is already at that address");
  EXPECT_EQ(errors[1].rfind("ZEPHYR_VIDEO=", 0), 0u);
  EXPECT_EQ(errors[2].rfind("ZEPHYR_EMS=", 0), 0u);
  // COM1's own value was good, yet it is not stored either: the settings are taken as a whole or
  // not at all. A half-filled result would let a caller run with a mix of new and old values.
  EXPECT_EQ(s.lines[1].kind, LineKind::None) << "a failed check leaves the settings as they were";
  // 4096 is what a newly made PlatformSettings already holds, so this shows that the failed call
  // left it alone.
  EXPECT_EQ(s.emsKb, 4096u);
}

TEST(Settings, FilesInAFolderThatCannotBeWrittenAreRefused) {
  // Permission bits do not stop root, so under root the refusal this test waits for would not
  // come.
  if (geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
  const fs::path dir = fs::temp_directory_path() / ("settings-test-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // Read and search permission stay, so the folder can still be found and entered. That separates
  // this case from a missing folder, which has its own message.
  fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
  PlatformSettings s;
  std::vector<std::string> errors;
  EXPECT_FALSE(
      ReadPlatformSettings(Vars({{"ZEPHYR_LOG", (dir / "door.log").string()}}), s, errors));
  ASSERT_EQ(errors.size(), 1u);
  // Looks for the telling words alone, because the full message contains a path that differs from
  // run to run.
  EXPECT_NE(errors[0].find("cannot be written to"), std::string::npos) << errors[0];
  // Write permission has to come back first: without it remove_all could not delete a file left
  // inside the folder.
  fs::permissions(dir, fs::perms::owner_all);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace platform

/*
 * Checks the configuration check from outside: each test puts files in a scratch folder, calls
 * CheckViewerConfig, and compares the exit code and pieces of the report text. The call takes no
 * path, so the fixture makes the scratch folder the process's current directory first and restores
 * the old one afterwards. One table-driven test rewrites the same configuration file for each case
 * and compares folder listings around the call. The last test leaves the folder empty.
 */
#include "app/config_check.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/machine/machine.h"

namespace {

namespace fs = std::filesystem;

// A scratch door folder as the current directory.
class ConfigCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ResetMachine();
    oldCwd_ = fs::current_path();
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/glyphbox-check-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::current_path(dir_);
  }
  void TearDown() override {
    // Leave the folder before deleting it, so the process is not left in a directory that no
    // longer exists.
    fs::current_path(oldCwd_);
    // With an error code, a failed cleanup does not throw out of the teardown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
    platform::ResetMachine();
  }
  // Replaces an existing file of that name. Binary mode keeps CR and LF exactly as the case spells
  // them.
  void Write(const std::string& name, const std::string& bytes) {
    fs::create_directories((dir_ / name).parent_path());
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  // Names, sizes and times of the folder, to see that the check wrote nothing.
  std::string Listing() {
    std::string out;
    // The write time also reveals a file rewritten with the same size; directories count as size
    // 0.
    for (const auto& e : fs::recursive_directory_iterator(dir_))
      out += e.path().string() + " " + std::to_string(e.is_regular_file() ? e.file_size() : 0) +
             " " + std::to_string(e.last_write_time().time_since_epoch().count()) + "\n";
    return out;
  }
  fs::path dir_, oldCwd_;
};

// Two unused lines, then slot 1 (ONE) and slot 2 (two, found as two.asc), line ends `eol`.
std::string Config(const std::string& eol, const std::string& caption1 = "First") {
  return "comment" + eol + "comment" + eol + "ONE" + eol + caption1 + eol + "two" + eol + "Second" +
         eol;
}

TEST_F(ConfigCheckTest, TableOfConfigurations) {
  struct Case {
    const char* what;
    std::string config;
    int exitCode;
    std::vector<std::string> shown;    // lines the report holds
    std::vector<std::string> missing;  // texts it must not hold
  };
  const std::string longName(90, 'N');
  // Widths count visible columns: 57 letters after @X0E are one over the 56 allowed, while 56
  // letters with two colour codes and a macro still pass. The UTF-8 case expects the bytes E2 96
  // 91 back as three code page 437 characters, which the report itself writes in UTF-8.
  const std::vector<Case> cases = {
      {"CR LF, all found",
       Config("\r\n"),
       kCheckAllWell,
       {"slot 1: caption \"First\"", "ONE.ANS (ANSI)", "two.asc (ASCII)", "slot 3: caption \"\"",
        "all well"},
       {"warning"}},
      {"LF alone reads the same",
       Config("\n"),
       kCheckAllWell,
       {"slot 2: caption \"Second\"", "all well"},
       {}},
      {"CR CR LF shifts every slot",
       Config("\r\r\n"),
       kCheckWarnings,
       {"warning: line 1: ends in CR CR LF", "slot 1: caption \"\"", "file \"comment\": not found"},
       {"caption \"First\""}},
      {"a lone CR",
       "a\rb\r\nONE\r\nFirst\r\n",
       kCheckWarnings,
       {"warning: line 1: ends in a CR without LF", "slot 1: caption \"First\""},
       {}},
      {"UTF-8 and a byte-order mark",
       "\xEF\xBB\xBFx\r\n\r\nONE\r\n\xE2\x96\x91 art\r\n",
       kCheckWarnings,
       {"line 1 starts with a UTF-8 byte-order mark",
        "warning: line 4: UTF-8 text (\"\xE2\x96\x91\"",
        "slot 1: caption \"\xCE\x93\xC3\xBB\xC3\xA6 art\""},
       {}},
      {"code page 437 bytes are no UTF-8",
       Config("\r\n", "\xB0\xB1\xB2\xDB shades"),
       kCheckAllWell,
       {"caption \"\xE2\x96\x91\xE2\x96\x92\xE2\x96\x93\xE2\x96\x88 shades\""},
       {"warning"}},
      {"a caption wider than the menu",
       Config("\r\n", "@X0E" + std::string(57, 'c')),
       kCheckWarnings,
       {"warning: line 4: the caption takes 57 columns: the menu has room for 56"},
       {}},
      {"colour codes take no room, macros are not judged",
       Config("\r\n", "|14@X1F" + std::string(56, 'c') + "@USERNAME@"),
       kCheckAllWell,
       {"all well"},
       {}},
      {"too long for its field",
       "\r\n\r\n" + longName + "\r\n" + std::string(300, 'x') + "\r\n",
       kCheckWarnings,
       {"warning: line 3: the file name is 90 characters: the door uses the first 79",
        "warning: line 4: 300 characters: the door reads the first 255"},
       {}},
      {"a file name in code page 437: the host path shown with \\xNN",
       "\r\n\r\n\xE9T\xE9\r\nx\r\n",
       kCheckWarnings,
       {"file \"\xCE\x98T\xCE\x98\": not found", "\\xE9T\\xE9, with .ANS and .ASC"},
       {}},
      {"a missing slot file",
       "\r\n\r\nNOPE\r\nGone\r\n",
       kCheckWarnings,
       {"file \"NOPE\": not found", "warning: slot 1 (line 3): \"NOPE\" not found", "1 warning"},
       {}},
  };
  // These two stay in place for all cases; each slot name lacks its extension, so the check has to
  // find it.
  Write("ONE.ANS", "\x1b[1mart");
  Write("two.asc", "text");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write("GLYPHBOX.CFG", c.config);
    // Taken after the configuration is written, so a difference can only come from the check.
    const std::string before = Listing();
    const ConfigCheck check = CheckViewerConfig();
    EXPECT_EQ(check.exitCode, c.exitCode) << check.report;
    for (const std::string& s : c.shown)
      EXPECT_NE(check.report.find(s), std::string::npos) << s << "\n" << check.report;
    for (const std::string& s : c.missing)
      EXPECT_EQ(check.report.find(s), std::string::npos) << s << "\n" << check.report;
    EXPECT_EQ(Listing(), before) << "the check wrote something";
  }
}

// The report should give the DOS-style name followed by the full host path.
TEST_F(ConfigCheckTest, NoConfigurationNamesTheFolder) {
  const ConfigCheck check = CheckViewerConfig();
  EXPECT_EQ(check.exitCode, kCheckNoConfig);
  EXPECT_NE(check.report.find("\\GLYPHBOX.CFG not found: " + (dir_ / "GLYPHBOX.CFG").string()),
            std::string::npos)
      << check.report;
}

}  // namespace

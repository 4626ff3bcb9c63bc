// --help and --version are answered on standard output before any step: the screen
// keeps what it showed.
#include <ostream>
#include <set>
#include <sstream>
#include <string>

#include "base/build_info.h"
#include "support/fixtures/e2e_fixture.h"

namespace quoplem::e2e {
namespace {

// The version of debian/changelog's newest entry, as the build took it.
const std::string kVersionLine = "quoplem " + std::string(build_info::kVersion);

struct AnswerCase {
  const char* name;
  std::string argument;
  std::string first_line;
};
// GoogleTest uses this to show a case by its name in messages instead of dumping its bytes.
void PrintTo(const AnswerCase& c, std::ostream* out) { *out << c.name; }

class AnswerTest : public E2eTest, public testing::WithParamInterface<AnswerCase> {};

TEST_P(AnswerTest, PrintsBelowEarlierOutputAndEndsWithZero) {
  const AnswerCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(start({.args = {c.argument}, .before = "echo earlier line"}));
  ASSERT_TRUE(wait_done());
  ScreenCapture screen = screen_->capture();
  // Row 1 still holding the echoed line shows that the program did not clear the screen; its
  // answer then starts on row 2.
  EXPECT_EQ(screen.text(1), "earlier line") << screen.dump();
  EXPECT_EQ(screen.text(2), c.first_line) << screen.dump();
  EXPECT_EQ(status(), 0);
  EXPECT_TRUE(terminal_given_back());
  // A listing here would mean the run had gone on to its normal work.
  EXPECT_FALSE(fs::exists(drive() / "dir.lis"));
}

INSTANTIATE_TEST_SUITE_P(Arguments, AnswerTest,
                         testing::Values(AnswerCase{"Help", "--help", "Usage: quoplem [mm-dd-yy]"},
                                         AnswerCase{"H", "-h", "Usage: quoplem [mm-dd-yy]"},
                                         AnswerCase{"Version", "--version", kVersionLine},
                                         AnswerCase{"V", "-V", kVersionLine}),
                         [](const testing::TestParamInfo<AnswerCase>& p) { return p.param.name; });

// The settings of the manual page: the tags of its ENVIRONMENT section.
std::set<std::string> manual_settings(const std::string& page) {
  std::set<std::string> names;
  std::istringstream in(page);
  std::string line;
  while (std::getline(in, line) && line != ".SH ENVIRONMENT") {
  }
  while (std::getline(in, line) && !line.starts_with(".SH")) {
    if (line == ".TP" && std::getline(in, line) && line.starts_with(".B ")) {
      names.insert(line.substr(3));
    }
  }
  return names;
}

// The settings of the usage: the first word of each line of its "Environment:" block.
std::set<std::string> usage_settings(const std::string& usage) {
  std::set<std::string> names;
  std::istringstream in(usage);
  std::string line;
  while (std::getline(in, line) && line != "Environment:") {
  }
  std::string name;
  while (std::getline(in, line) && std::istringstream(line) >> name) names.insert(name);
  return names;
}

class AnswerTextTest : public E2eTest {};

// Redirected, the answer is the text alone: no control sequence of the terminal's. The
// usage names the settings of the manual page, but for the system's own TERM and TZ.
TEST_F(AnswerTextTest, UsageNamesTheSettingsAndVersionIsOneLine) {
  ASSERT_NO_FATAL_FAILURE(start({.args = {"--help"}, .stdout_file = "help.txt"}));
  ASSERT_TRUE(wait_done());
  const std::string help = read_file(work() / "help.txt");
  EXPECT_EQ(help.rfind("Usage: quoplem [mm-dd-yy]\n", 0), 0u) << help;
  std::set<std::string> manual = manual_settings(read_file(QUOPLEM_MANUAL_PAGE));
  ASSERT_EQ(manual.erase("TERM") + manual.erase("TZ"), 2u) << "the manual's ENVIRONMENT moved";
  EXPECT_EQ(usage_settings(help), manual) << help;
  EXPECT_EQ(help.find('\033'), std::string::npos);
  // Every line fits an 80-column terminal without wrapping.
  std::size_t begin = 0;
  for (std::size_t end = help.find('\n'); end != std::string::npos;
       begin = end + 1, end = help.find('\n', begin)) {
    EXPECT_LE(end - begin, 79u) << help.substr(begin, end - begin);
  }
  EXPECT_TRUE(screen_is(screen_->capture(), {}));

  start_over();
  ASSERT_NO_FATAL_FAILURE(start({.args = {"-V"}, .stdout_file = "version.txt"}));
  ASSERT_TRUE(wait_done());
  EXPECT_EQ(read_file(work() / "version.txt"), kVersionLine + "\n");
  EXPECT_EQ(status(), 0);
}

}  // namespace
}  // namespace quoplem::e2e

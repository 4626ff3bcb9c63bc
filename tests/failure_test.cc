// Runs that end with the failure report: where it shows, when it waits for a key,
// and what the interpreter's complaints lead to (an older listing it did not replace:
// listing_file_test.cc).
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "support/fixtures/e2e_fixture.h"

namespace quoplem::e2e {
namespace {

struct FailingCase {
  const char* name;
  int width;
  bool output_to_file;
  std::string stdin_redirect;
  std::string key;  // ends the pause
};
void PrintTo(const FailingCase& c, std::ostream* out) { *out << c.name; }

class MissingInterpreterTest : public E2eTest, public testing::WithParamInterface<FailingCase> {};

// A missing interpreter fails the first command, right after the first clear.
TEST_P(MissingInterpreterTest, ReportsAndPausesOnlyOnTheTerminal) {
  const FailingCase& c = GetParam();
  const bool pauses = !c.output_to_file && c.stdin_redirect.empty();
  ASSERT_NO_FATAL_FAILURE(start({.width = c.width,
                                 .args = {"12-25-93"},
                                 .comspec = "/nonexistent",
                                 .stdin_redirect = c.stdin_redirect,
                                 .stdout_file = c.output_to_file ? "out.txt" : "",
                                 .before = "echo stale text",
                                 .after = "IFS= read -r line; printf %s \"$line\" > shell.read"}));

  std::vector<Row> report{literal_row("")};
  if (c.width == 80) {
    report.push_back(failure_line("Illegal function call"));
  } else {
    report.push_back(literal_row("Illegal function call in module QUOPLEM"));
    report.push_back(pattern_row(" at address [0-9A-F]{4}:[0-9A-F]{4}"));
  }
  if (pauses) {
    report.push_back(literal_row(""));
    report.push_back(literal_row(kHitAnyKey));
    ASSERT_TRUE(screen_->wait_for_text(kHitAnyKey));
    EXPECT_TRUE(screen_is(screen_->capture(), report));
    EXPECT_FALSE(wait_done(1s)) << "the report did not wait for a key";
    screen_->send_keys_together({c.key, "y", "z"});  // the keys behind it: the shell's
  }
  ASSERT_TRUE(wait_ended());

  if (c.output_to_file) {
    const std::string out = read_file(work() / "out.txt");
    EXPECT_TRUE(
        std::regex_match(out, std::regex("\r\nIllegal function call in module QUOPLEM  at address "
                                         "[0-9A-F]{4}:[0-9A-F]{4}\r\n")))
        << out;
    EXPECT_TRUE(screen_is(screen_->capture(), {}));
    PaneState state = screen_->state();
    EXPECT_EQ(state.cursor_row, 1) << "at the top of the cleared screen";
    EXPECT_EQ(state.cursor_column, 1);
  } else {
    EXPECT_TRUE(screen_is(screen_->capture(), report));  // the key is not shown
    PaneState state = screen_->state();
    EXPECT_EQ(state.cursor_row, static_cast<int>(report.size()) + 1);
    EXPECT_EQ(state.cursor_column, 1);
  }
  EXPECT_EQ(status(), 1);
  EXPECT_TRUE(no_listing_left());
  EXPECT_TRUE(terminal_given_back());
  screen_->send_keys({"Enter"});
  ASSERT_TRUE(wait_done());
  EXPECT_EQ(read_file(work() / "shell.read"), pauses ? "yz" : "");
}

INSTANTIATE_TEST_SUITE_P(Places, MissingInterpreterTest,
                         testing::Values(FailingCase{"Terminal80", 80, false, "", "C-c"},
                                         FailingCase{"Terminal40", 40, false, "", "x"},
                                         FailingCase{"OutputToFile", 80, true, "", ""},
                                         FailingCase{"InputFromDevNull", 80, false, "< /dev/null",
                                                     ""}),
                         [](const testing::TestParamInfo<FailingCase>& p) { return p.param.name; });

class InterpreterComplaintTest : public E2eTest {};

// The complaint stands below the announce line, and the open that then finds no
// listing reports below it.
TEST_F(InterpreterComplaintTest, ShowsBelowTheAnnounceLineAndTheReportFollows) {
  add_file("a.txt", "", "1993-12-25 10:05");
  const std::string comspec = fake_interpreter("echo 'Cannot write the listing' >&2");
  ASSERT_NO_FATAL_FAILURE(start({.args = {"12-25-93"}, .comspec = comspec}));
  ASSERT_TRUE(screen_->wait_for_text(kHitAnyKey));

  ScreenCapture screen = screen_->capture();
  EXPECT_TRUE(screen_is(
      screen, {literal_row(kAnnounce), literal_row("Cannot write the listing"), literal_row(""),
               failure_line("File not found"), literal_row(""), literal_row(kHitAnyKey)}));
  EXPECT_EQ(screen.foregrounds(1), std::set<int>{kRed});
  screen_->send_keys({"Enter"});
  ASSERT_TRUE(wait_done());
  EXPECT_EQ(status(), 1);
  EXPECT_TRUE(no_listing_left());
  EXPECT_TRUE(terminal_given_back());
}

// A key typed before the failure is thrown away: only a key pressed during the
// wait ends it.
TEST_F(InterpreterComplaintTest, KeyTypedBeforeTheReportDoesNotEndTheWait) {
  const std::string comspec = fake_interpreter(gate_action());
  ASSERT_NO_FATAL_FAILURE(start({.args = {"12-25-93"},
                                 .comspec = comspec,
                                 .after = "IFS= read -r line; printf %s \"$line\" > shell.read"}));
  ASSERT_TRUE(wait_for_gate());
  screen_->send_keys({"x"});
  ASSERT_TRUE(wait_until([&] { return screen_->input_waiting() == 1; }));  // unseen, waiting
  open_gate();

  ASSERT_TRUE(screen_->wait_for_text(kHitAnyKey));
  EXPECT_FALSE(wait_done(1s)) << "the key typed before the report ended the wait";
  EXPECT_TRUE(screen_is(screen_->capture(),
                        {literal_row(kAnnounce), literal_row(""), failure_line("File not found"),
                         literal_row(""), literal_row(kHitAnyKey)}));
  screen_->send_keys({"y"});
  ASSERT_TRUE(wait_ended());
  EXPECT_EQ(status(), 1);
  EXPECT_TRUE(terminal_given_back());
  screen_->send_keys({"Enter"});
  ASSERT_TRUE(wait_done());
  EXPECT_EQ(read_file(work() / "shell.read"), "") << "the x was thrown away, not left";
}

// The interpreter scrolls the whole screen and leaves the cursor on the last row;
// the program's output goes on in the text window, and the last row stays blank.
TEST_F(InterpreterComplaintTest, OutputLeftOnTheLastRowGoesOnInTheTextWindow) {
  const std::string comspec = fake_interpreter("seq 30");
  ASSERT_NO_FATAL_FAILURE(start({.args = {"12-25-93"}, .comspec = comspec}));
  ASSERT_TRUE(screen_->wait_for_text(kHitAnyKey));

  // The interpreter left lines 7-30 on rows 1-24; then four line ends scrolled the
  // window: the take-back's, the report's two and the pause's.
  std::vector<Row> expected;
  for (int line = 11; line <= 30; ++line) expected.push_back(literal_row(std::to_string(line)));
  for (const Row& row : {literal_row(""), failure_line("File not found"), literal_row(""),
                         literal_row(kHitAnyKey)}) {
    expected.push_back(row);
  }
  EXPECT_TRUE(screen_is(screen_->capture(), expected));
  screen_->send_keys({"x"});
  ASSERT_TRUE(wait_done());
  EXPECT_EQ(screen_->capture().text(25), "");
  EXPECT_EQ(status(), 1);
  EXPECT_TRUE(terminal_given_back());
}

// Only an entry spelled exactly COMSPEC= names the interpreter.
TEST_F(InterpreterComplaintTest, LowerCaseComspecIsPassedOver) {
  add_file("a.txt", "", "1993-12-25 10:05");
  ASSERT_NO_FATAL_FAILURE(start({.args = {"12-25-93"}, .before = "export comspec=/nonexistent"}));
  ASSERT_TRUE(wait_done());
  ScreenCapture screen = screen_->capture();
  EXPECT_EQ(screen.text(1), "These are all the files saved on 12-25-93.") << screen.dump();
  EXPECT_EQ(screen.text(3), entry_line("A", "TXT", "0", "12-25-93", "10:05a")) << screen.dump();
  EXPECT_EQ(status(), 0);
}

}  // namespace
}  // namespace quoplem::e2e

// Runs that end with the failure report: where it shows, when it waits for a key,
// and what the interpreter's complaints and a read-only listing lead to.
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace quoplem::e2e {
namespace {

const std::string kHitAnyKey = "Hit any key to return to system";
const std::string kAnnounce = "One moment please. . . I'm looking for files saved on 12-25-93.";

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
  ASSERT_NO_FATAL_FAILURE(Start({.width = c.width,
                                 .args = {"12-25-93"},
                                 .comspec = "/nonexistent",
                                 .stdin_redirect = c.stdin_redirect,
                                 .stdout_file = c.output_to_file ? "out.txt" : "",
                                 .before = "echo stale text"}));

  std::vector<Row> report{Lit("")};
  if (c.width == 80) {
    report.push_back(FailureLine("Illegal function call"));
  } else {
    report.push_back(Lit("Illegal function call in module QUOPLEM"));
    report.push_back(Re(" at address [0-9A-F]{4}:[0-9A-F]{4}"));
  }
  if (pauses) {
    report.push_back(Lit(""));
    report.push_back(Lit(kHitAnyKey));
    ASSERT_TRUE(screen_->WaitForText(kHitAnyKey));
    EXPECT_TRUE(ScreenIs(screen_->Capture(), report));
    EXPECT_FALSE(WaitDone(1s)) << "the report did not wait for a key";
    screen_->SendKeys({c.key});
  }
  ASSERT_TRUE(WaitDone());

  if (c.output_to_file) {
    const std::string out = ReadFile(work() / "out.txt");
    EXPECT_TRUE(
        std::regex_match(out, std::regex("\r\nIllegal function call in module QUOPLEM  at address "
                                         "[0-9A-F]{4}:[0-9A-F]{4}\r\n")))
        << out;
    EXPECT_TRUE(ScreenIs(screen_->Capture(), {}));
  } else {
    EXPECT_TRUE(ScreenIs(screen_->Capture(), report));  // the key is not shown
    PaneState state = screen_->State();
    EXPECT_EQ(state.cursor_row, static_cast<int>(report.size()) + 1);
    EXPECT_EQ(state.cursor_column, 1);
  }
  EXPECT_EQ(Status(), 1);
  EXPECT_TRUE(NoListingLeft());
  EXPECT_TRUE(TerminalGivenBack());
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
  AddFile("a.txt", "", "1993-12-25 10:05");
  const std::string comspec = FakeInterpreter("echo 'Cannot write the listing' >&2");
  ASSERT_NO_FATAL_FAILURE(Start({.args = {"12-25-93"}, .comspec = comspec}));
  ASSERT_TRUE(screen_->WaitForText(kHitAnyKey));

  ScreenCapture screen = screen_->Capture();
  EXPECT_TRUE(ScreenIs(screen, {Lit(kAnnounce), Lit("Cannot write the listing"), Lit(""),
                                FailureLine("File not found"), Lit(""), Lit(kHitAnyKey)}));
  EXPECT_EQ(screen.Foregrounds(1), std::set<int>{kRed});
  screen_->SendKeys({"Enter"});
  ASSERT_TRUE(WaitDone());
  EXPECT_EQ(Status(), 1);
  EXPECT_TRUE(NoListingLeft());
  EXPECT_TRUE(TerminalGivenBack());
}

// A key typed before the failure is thrown away: only a key pressed during the
// wait ends it.
TEST_F(InterpreterComplaintTest, KeyTypedBeforeTheReportDoesNotEndTheWait) {
  const std::string comspec = FakeInterpreter(GateAction());
  ASSERT_NO_FATAL_FAILURE(Start({.args = {"12-25-93"}, .comspec = comspec}));
  ASSERT_TRUE(WaitForGate());
  screen_->SendKeys({"x"});
  ASSERT_TRUE(screen_->WaitForText("x"));  // echoed: the key waits in the terminal
  OpenGate();

  ASSERT_TRUE(screen_->WaitForText(kHitAnyKey));
  EXPECT_FALSE(WaitDone(1s)) << "the key typed before the report ended the wait";
  // The echo left the cursor after the x, so the report's first line end is its own.
  EXPECT_TRUE(ScreenIs(screen_->Capture(), {Lit(kAnnounce), Lit("x"), FailureLine("File not found"),
                                            Lit(""), Lit(kHitAnyKey)}));
  screen_->SendKeys({"y"});
  ASSERT_TRUE(WaitDone());
  EXPECT_EQ(Status(), 1);
  EXPECT_TRUE(TerminalGivenBack());
}

// The interpreter scrolls the whole screen and leaves the cursor on the last row;
// the program's output goes on in the text window, and the last row stays blank.
TEST_F(InterpreterComplaintTest, OutputLeftOnTheLastRowGoesOnInTheTextWindow) {
  const std::string comspec = FakeInterpreter("seq 30");
  ASSERT_NO_FATAL_FAILURE(Start({.args = {"12-25-93"}, .comspec = comspec}));
  ASSERT_TRUE(screen_->WaitForText(kHitAnyKey));

  // The interpreter left lines 7-30 on rows 1-24; then four line ends scrolled the
  // window: the take-back's, the report's two and the pause's.
  std::vector<Row> expected;
  for (int line = 11; line <= 30; ++line) expected.push_back(Lit(std::to_string(line)));
  for (const Row& row : {Lit(""), FailureLine("File not found"), Lit(""), Lit(kHitAnyKey)}) {
    expected.push_back(row);
  }
  EXPECT_TRUE(ScreenIs(screen_->Capture(), expected));
  screen_->SendKeys({"x"});
  ASSERT_TRUE(WaitDone());
  EXPECT_EQ(screen_->Capture().Text(25), "");
  EXPECT_EQ(Status(), 1);
  EXPECT_TRUE(TerminalGivenBack());
}

// Only an entry spelled exactly COMSPEC= names the interpreter.
TEST_F(InterpreterComplaintTest, LowerCaseComspecIsPassedOver) {
  AddFile("a.txt", "", "1993-12-25 10:05");
  ASSERT_NO_FATAL_FAILURE(Start({.args = {"12-25-93"}, .before = "export comspec=/nonexistent"}));
  ASSERT_TRUE(WaitDone());
  ScreenCapture screen = screen_->Capture();
  EXPECT_EQ(screen.Text(1), "These are all the files saved on 12-25-93.") << screen.Dump();
  EXPECT_EQ(screen.Text(3), EntryLine("A", "TXT", "0", "12-25-93", "10:05a")) << screen.Dump();
  EXPECT_EQ(Status(), 0);
}

// The real interpreter refuses a read-only dir.lis; the run reads the old one,
// shows its report, then cannot delete it.
TEST_F(InterpreterComplaintTest, ReadOnlyListingIsReadAndKept) {
  const std::string old_listing =
      CrLfLines({"Directory of /old/place", "", EntryLine("OLD", "TXT", "10", "12-25-93", "9:00a"),
                 EntryLine("OTHER", "TXT", "10", "12-24-93", "9:00a"),
                 "        2 file(s)           20 bytes", "", "                  42 bytes free"});
  WriteFile(drive() / "dir.lis", old_listing);
  fs::permissions(drive() / "dir.lis", fs::perms::owner_read | fs::perms::group_read);
  const std::string comspec =
      FakeInterpreter(ShellQuote(QUOPLEM_INTERPRETER) + " \"$@\"; " + GateAction());
  ASSERT_NO_FATAL_FAILURE(Start({.args = {"12-25-93"}, .comspec = comspec}));

  ASSERT_TRUE(WaitForGate());
  EXPECT_TRUE(ScreenIs(screen_->Capture(), {Lit(kAnnounce), Re(R"(\S.*)")}));
  OpenGate();

  ASSERT_TRUE(screen_->WaitForText(kHitAnyKey));
  EXPECT_TRUE(
      ScreenIs(screen_->Capture(),
               {Lit("These are all the files saved on 12-25-93."), Lit("Directory of /old/place"),
                Lit(EntryLine("OLD", "TXT", "10", "12-25-93", "9:00a")), Lit(""),
                Lit("                  42 bytes free"), Lit(""),
                FailureLine("Path/File access error"), Lit(""), Lit(kHitAnyKey)}));
  screen_->SendKeys({"x"});
  ASSERT_TRUE(WaitDone());
  EXPECT_EQ(Status(), 1);
  EXPECT_EQ(ReadFile(drive() / "dir.lis"), old_listing);
  EXPECT_TRUE(TerminalGivenBack());
}

}  // namespace
}  // namespace quoplem::e2e

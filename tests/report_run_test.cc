// Whole good runs on a real terminal: the report, its colours, the announce line,
// the default date, scrolling, and standard output sent to a file.
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace quoplem::e2e {
namespace {

const std::string kHeading = "These are all the files saved on 12-25-93.";
const std::string kAnnounce = "One moment please. . . I'm looking for files saved on 12-25-93.";

// Matches in the root and in two subfolders, with a folder between them that has
// files of other days only.
class ReportRunTest : public E2eTest {
 protected:
  void MakeDrive() {
    AddFile("a.txt", "hello", "1993-12-25 10:05");
    AddFile("x.txt", "other day", "1993-12-24 10:05");
    AddFile("sub1/b.doc", "1234567", "1993-12-25 23:30");
    AddFile("sub1/c.doc", "", "1993-12-25 00:15");
    AddFile("sub2/d.txt", "same day, other year", "1994-12-25 10:05");
    AddFile("sub3/e.txt", "e", "1993-12-25 12:00");
  }

  // What the report prints after its heading, line by line.
  std::vector<std::string> ReportLines() const {
    return {"Directory of " + drive().string(),
            EntryLine("A", "TXT", "5", "12-25-93", "10:05a"),
            "Directory of " + (drive() / "sub1").string(),
            EntryLine("B", "DOC", "7", "12-25-93", "11:30p"),
            EntryLine("C", "DOC", "0", "12-25-93", "12:15a"),
            "Directory of " + (drive() / "sub3").string(),
            EntryLine("E", "TXT", "1", "12-25-93", "12:00p")};
  }
};

class TypicalRunTest : public ReportRunTest, public testing::WithParamInterface<int> {};

TEST_P(TypicalRunTest, ShowsEachMatchUnderItsFolderInColour) {
  const int width = GetParam();
  MakeDrive();
  ASSERT_NO_FATAL_FAILURE(Start({.width = width, .args = {"12-25-93"}, .after = "echo next"}));
  ASSERT_TRUE(WaitDone());

  // At 40 columns the date does not fit after the 33 characters before it.
  std::vector<Row> expected =
      width == 80 ? std::vector<Row>{Lit(kHeading)}
                  : std::vector<Row>{Lit("These are all the files saved on"), Lit("12-25-93.")};
  const int heading_rows = static_cast<int>(expected.size());
  for (const std::string& line : ReportLines()) {
    for (const Row& row : Wrapped(line, width)) expected.push_back(row);
  }
  expected.push_back(Lit(""));

  ScreenCapture screen = screen_->Capture();
  // The free-space line's length is the machine's, so at 40 columns it may take two
  // rows; the shell's next output lands below it.
  const int free_row = static_cast<int>(expected.size()) + 1;
  int next_row = free_row + 1;
  while (next_row < screen.height() && screen.Text(next_row) != "next") ++next_row;
  EXPECT_LE(next_row - free_row, width == 80 ? 1 : 2) << screen.Dump();
  EXPECT_TRUE(std::regex_match(JoinedRows(screen, free_row, next_row - 1, width),
                               std::regex(FreeLine().text)))
      << screen.Dump();
  for (int row = free_row; row < next_row; ++row) expected.push_back(Lit(screen.Text(row)));
  expected.push_back(Lit("next"));

  EXPECT_TRUE(ScreenIs(screen, expected));
  EXPECT_TRUE(RowsInColour(screen, 1, heading_rows, kGreen));
  EXPECT_EQ(screen.Foregrounds(1), std::set<int>{kGreen});
  EXPECT_TRUE(RowsInColour(screen, heading_rows + 1, next_row - 1, kCyan));
  EXPECT_EQ(screen.Foregrounds(free_row), std::set<int>{kCyan});
  EXPECT_EQ(Status(), 0);
  EXPECT_TRUE(NoListingLeft());
  EXPECT_TRUE(TerminalGivenBack());
}

INSTANTIATE_TEST_SUITE_P(Widths, TypicalRunTest, testing::Values(80, 40),
                         [](const testing::TestParamInfo<int>& p) {
                           return "Width" + std::to_string(p.param);
                         });

class AnnounceTest : public ReportRunTest, public testing::WithParamInterface<int> {};

TEST_P(AnnounceTest, ShowsInRedWhileTheListingIsMadeAndHandsTheTerminalOver) {
  const int width = GetParam();
  MakeDrive();
  const std::string comspec = FakeInterpreter(GateAction() + "; " + RealInterpreterCall());
  ASSERT_NO_FATAL_FAILURE(Start({.width = width, .args = {"12-25-93"}, .comspec = comspec}));
  ASSERT_TRUE(WaitForGate());

  const std::vector<Row> announce =
      width == 80 ? std::vector<Row>{Lit(kAnnounce)}
                  : std::vector<Row>{Lit("One moment please. . . I'm looking for f"),
                                     Lit("iles saved on 12-25-93.")};
  const int rows = static_cast<int>(announce.size());
  ScreenCapture during = screen_->Capture();
  EXPECT_TRUE(ScreenIs(during, announce));
  EXPECT_TRUE(RowsInColour(during, 1, rows, kRed));
  EXPECT_EQ(during.Foregrounds(1), std::set<int>{kRed});
  // The interpreter gets the user's terminal, the cursor shown where the output stopped.
  PaneState state = screen_->State();
  EXPECT_TRUE(state.cursor_visible);
  EXPECT_EQ(state.cursor_row, rows + 1);
  EXPECT_EQ(state.cursor_column, 1);
  EXPECT_EQ(ReadFile(work() / "stty.interpreter"), ReadFile(work() / "stty.before"));

  OpenGate();
  ASSERT_TRUE(WaitDone());
  EXPECT_EQ(ReadFile(work() / "commands.log"), "/C cd\\\n/C dir /-p/s > dir.lis\n");
  EXPECT_EQ(screen_->Capture().Text(1),
            width == 80 ? kHeading : "These are all the files saved on");
  EXPECT_EQ(Status(), 0);
  EXPECT_TRUE(NoListingLeft());
}

INSTANTIATE_TEST_SUITE_P(Widths, AnnounceTest, testing::Values(80, 40),
                         [](const testing::TestParamInfo<int>& p) {
                           return "Width" + std::to_string(p.param);
                         });

// Without a date the run looks for today's files; the listing's own entry, saved
// today too, never shows, while names close to it do.
TEST_F(ReportRunTest, WithoutADateListsTodaysFiles) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const std::string today = TodayUtc();
    const std::string saved =
        "20" + today.substr(6, 2) + "-" + today.substr(0, 2) + "-" + today.substr(3, 2) + " 00:01";
    AddFile("now.txt", "now", saved);
    AddFile("dir.txt", "", saved);
    AddFile("dirs.lis", "12", saved);
    AddFile("old.txt", "old", "1993-12-25 10:05");
    ForgetRun();
    ASSERT_NO_FATAL_FAILURE(Start({}));
    ASSERT_TRUE(WaitDone());
    if (TodayUtc() != today) continue;  // midnight passed during the run: once more

    EXPECT_TRUE(
        ScreenIs(screen_->Capture(),
                 {Lit("These are all the files saved on " + today + "."),
                  Lit("Directory of " + drive().string()),
                  Lit(EntryLine("DIR", "TXT", "0", today, "12:01a")),
                  Lit(EntryLine("DIRS", "LIS", "2", today, "12:01a")),
                  Lit(EntryLine("NOW", "TXT", "3", today, "12:01a")), Lit(""), FreeLine()}));
    EXPECT_EQ(Status(), 0);
    EXPECT_TRUE(NoListingLeft());
    return;
  }
  FAIL() << "the date changed during both runs";
}

// A report longer than the text window scrolls rows 1 to H-1 only; the last row
// stays blank.
class LongReportTest : public ReportRunTest, public testing::WithParamInterface<int> {};

TEST_P(LongReportTest, ScrollsTheTextWindowOnly) {
  const int height = GetParam();
  const int matches = height + 15;
  std::vector<std::string> lines{kHeading, "Directory of " + drive().string()};
  for (int i = 1; i <= matches; ++i) {
    const std::string name = "f" + std::to_string(100 + i);
    AddFile(name + ".txt", "x", "1993-12-25 10:05");
    lines.push_back(EntryLine("F" + std::to_string(100 + i), "TXT", "1", "12-25-93", "10:05a"));
  }
  lines.push_back("");
  const std::string free_line = "(free line)";
  lines.push_back(free_line);

  ASSERT_NO_FATAL_FAILURE(Start({.height = height, .args = {"12-25-93"}}));
  ASSERT_TRUE(WaitDone());

  // The last line end leaves the cursor on an empty last row of the window, so
  // rows 1 to H-2 hold the last H-2 lines.
  std::vector<Row> expected;
  for (std::size_t i = lines.size() - static_cast<std::size_t>(height - 2); i < lines.size(); ++i) {
    expected.push_back(lines[i] == free_line ? FreeLine() : Lit(lines[i]));
  }
  ScreenCapture screen = screen_->Capture();
  EXPECT_TRUE(ScreenIs(screen, expected));
  EXPECT_TRUE(RowsInColour(screen, 1, height, kCyan));
  EXPECT_EQ(screen.Text(height), "");
  PaneState state = screen_->State();
  EXPECT_EQ(state.cursor_row, height - 1);
  EXPECT_EQ(state.cursor_column, 1);
  EXPECT_EQ(Status(), 0);
  EXPECT_TRUE(TerminalGivenBack());
}

INSTANTIATE_TEST_SUITE_P(Heights, LongReportTest, testing::Values(25, 43),
                         [](const testing::TestParamInfo<int>& p) {
                           return "Height" + std::to_string(p.param);
                         });

// With standard output in a file the texts go there as bytes with CR LF, wrapped by
// the room rule for the screen's width; the screen itself is only cleared.
class RedirectedReportTest : public ReportRunTest, public testing::WithParamInterface<int> {};

TEST_P(RedirectedReportTest, WritesTheTextsAsBytes) {
  const int width = GetParam();
  MakeDrive();
  ASSERT_NO_FATAL_FAILURE(Start({.width = width,
                                 .args = {"12-25-93"},
                                 .stdout_file = "out.txt",
                                 .before = "echo stale text"}));
  ASSERT_TRUE(WaitDone());

  std::string expected =
      width == 80 ? kAnnounce + "\r\n" + kHeading + "\r\n"
                  : "One moment please. . . I'm looking for files saved on \r\n12-25-93.\r\n"
                    "These are all the files saved on \r\n12-25-93.\r\n";
  for (const std::string& line : ReportLines()) expected += line + "\r\n";
  expected += " \r\n";
  const std::string out = ReadFile(work() / "out.txt");
  ASSERT_GE(out.size(), expected.size()) << out;
  EXPECT_EQ(out.substr(0, expected.size()), expected);
  EXPECT_TRUE(
      std::regex_match(out.substr(expected.size()), std::regex(R"( {3,}\S+ bytes free\r\n)")))
      << out.substr(expected.size());

  EXPECT_TRUE(ScreenIs(screen_->Capture(), {}));
  EXPECT_EQ(Status(), 0);
  EXPECT_TRUE(NoListingLeft());
  EXPECT_TRUE(TerminalGivenBack());
}

INSTANTIATE_TEST_SUITE_P(Widths, RedirectedReportTest, testing::Values(80, 40),
                         [](const testing::TestParamInfo<int>& p) {
                           return "Width" + std::to_string(p.param);
                         });

struct TurnedAwayCase {
  const char* name;
  std::vector<std::string> args;
  std::string first_line;
};
void PrintTo(const TurnedAwayCase& c, std::ostream* out) { *out << c.name; }

class TurnedAwayDateTest : public E2eTest, public testing::WithParamInterface<TurnedAwayCase> {};

TEST_P(TurnedAwayDateTest, ShowsTheFormatInRedAndMakesNoListing) {
  AddFile("a.txt", "", "1993-12-25 10:05");
  const std::string comspec = FakeInterpreter("touch dir.lis");
  ASSERT_NO_FATAL_FAILURE(
      Start({.args = GetParam().args, .comspec = comspec, .before = "echo stale text"}));
  ASSERT_TRUE(WaitDone());

  ScreenCapture screen = screen_->Capture();
  EXPECT_TRUE(ScreenIs(screen, {Lit(GetParam().first_line), Lit("Format is mm-dd-yy.")}));
  EXPECT_TRUE(RowsInColour(screen, 1, 2, kRed));
  EXPECT_EQ(screen.Foregrounds(2), std::set<int>{kRed});
  EXPECT_EQ(ReadFile(work() / "commands.log"), "/C cd\\\n");
  EXPECT_EQ(Status(), 0);
  EXPECT_TRUE(NoListingLeft());
  EXPECT_TRUE(TerminalGivenBack());
}

INSTANTIATE_TEST_SUITE_P(
    Tails, TurnedAwayDateTest,
    testing::Values(TurnedAwayCase{"OneDigitMonth", {"1-5-93"}, "1-5-93 is not a valid date."},
                    TurnedAwayCase{"Slashes", {"12/25/93"}, "12/25/93 is not a valid date."},
                    TurnedAwayCase{"Blanks", {"12", "25", "93"}, "12 25 93 is not a valid date."},
                    TurnedAwayCase{"TooShort", {"12-25"}, "12-25 is not a valid date."},
                    TurnedAwayCase{
                        "FirstEightInCapitals", {"dec-25-93"}, "DEC-25-9 is not a valid date."}),
    [](const testing::TestParamInfo<TurnedAwayCase>& p) { return p.param.name; });

}  // namespace
}  // namespace quoplem::e2e

// Whole good runs on a real terminal: the report, its colours, the announce line,
// the default date, scrolling, and standard output sent to a file.
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "support/fixtures/e2e_fixture.h"

namespace quoplem::e2e {
namespace {

// Matches in the root and in two subfolders, with a folder between them that has
// files of other days only.
class ReportRunTest : public E2eTest {
 protected:
  void make_drive() {
    add_file("a.txt", "hello", "1993-12-25 10:05");
    add_file("x.txt", "other day", "1993-12-24 10:05");
    add_file("sub1/b.doc", "1234567", "1993-12-25 23:30");
    add_file("sub1/c.doc", "", "1993-12-25 00:15");
    add_file("sub2/d.txt", "same day, other year", "1994-12-25 10:05");
    add_file("sub3/e.txt", "e", "1993-12-25 12:00");
  }

  // What the report prints after its heading, line by line.
  std::vector<std::string> report_lines() const {
    return {"Directory of " + drive().string(),
            entry_line("A", "TXT", "5", "12-25-93", "10:05a"),
            "Directory of " + (drive() / "sub1").string(),
            entry_line("B", "DOC", "7", "12-25-93", "11:30p"),
            entry_line("C", "DOC", "0", "12-25-93", "12:15a"),
            "Directory of " + (drive() / "sub3").string(),
            entry_line("E", "TXT", "1", "12-25-93", "12:00p")};
  }
};

class TypicalRunTest : public ReportRunTest, public testing::WithParamInterface<int> {};

TEST_P(TypicalRunTest, ShowsEachMatchUnderItsFolderInColour) {
  const int width = GetParam();
  make_drive();
  ASSERT_NO_FATAL_FAILURE(start({.width = width, .args = {"12-25-93"}, .after = "echo next"}));
  ASSERT_TRUE(wait_done());

  // At 40 columns the date does not fit after the 33 characters before it.
  std::vector<Row> expected =
      width == 80 ? std::vector<Row>{literal_row(kHeading)}
                  : std::vector<Row>{literal_row("These are all the files saved on"),
                                     literal_row("12-25-93.")};
  const int heading_rows = static_cast<int>(expected.size());
  for (const std::string& line : report_lines()) {
    for (const Row& row : wrapped(line, width)) expected.push_back(row);
  }
  expected.push_back(literal_row(""));

  ScreenCapture screen = screen_->capture();
  // The free-space line's length is the machine's, so at 40 columns it may take two
  // rows; the shell's next output lands below it.
  const int free_row = static_cast<int>(expected.size()) + 1;
  int next_row = free_row + 1;
  while (next_row < screen.height() && screen.text(next_row) != "next") ++next_row;
  EXPECT_LE(next_row - free_row, width == 80 ? 1 : 2) << screen.dump();
  EXPECT_TRUE(std::regex_match(joined_rows(screen, free_row, next_row - 1, width),
                               std::regex(free_line().text)))
      << screen.dump();
  for (int row = free_row; row < next_row; ++row) expected.push_back(literal_row(screen.text(row)));
  expected.push_back(literal_row("next"));

  EXPECT_TRUE(screen_is(screen, expected));
  EXPECT_TRUE(rows_in_colour(screen, 1, heading_rows, kGreen));
  EXPECT_EQ(screen.foregrounds(1), std::set<int>{kGreen});
  EXPECT_TRUE(rows_in_colour(screen, heading_rows + 1, next_row - 1, kCyan));
  EXPECT_EQ(screen.foregrounds(free_row), std::set<int>{kCyan});
  EXPECT_EQ(status(), 0);
  EXPECT_TRUE(no_listing_left());
  EXPECT_TRUE(terminal_given_back());
}

INSTANTIATE_TEST_SUITE_P(Widths, TypicalRunTest, testing::Values(80, 40),
                         [](const testing::TestParamInfo<int>& p) {
                           return "Width" + std::to_string(p.param);
                         });

class AnnounceTest : public ReportRunTest, public testing::WithParamInterface<int> {};

TEST_P(AnnounceTest, ShowsInRedWhileTheListingIsMadeAndHandsTheTerminalOver) {
  const int width = GetParam();
  make_drive();
  const std::string comspec = fake_interpreter(gate_action() + "; " + real_interpreter_call());
  ASSERT_NO_FATAL_FAILURE(start({.width = width, .args = {"12-25-93"}, .comspec = comspec}));
  ASSERT_TRUE(wait_for_gate());

  const std::vector<Row> announce =
      width == 80 ? std::vector<Row>{literal_row(kAnnounce)}
                  : std::vector<Row>{literal_row("One moment please. . . I'm looking for f"),
                                     literal_row("iles saved on 12-25-93.")};
  const int rows = static_cast<int>(announce.size());
  ScreenCapture during = screen_->capture();
  EXPECT_TRUE(screen_is(during, announce));
  EXPECT_TRUE(rows_in_colour(during, 1, rows, kRed));
  EXPECT_EQ(during.foregrounds(1), std::set<int>{kRed});
  // The interpreter gets the user's terminal, the cursor shown where the output stopped;
  // keys typed meanwhile are neither echoed nor line-edited.
  PaneState state = screen_->state();
  EXPECT_TRUE(state.cursor_visible);
  EXPECT_EQ(state.cursor_row, rows + 1);
  EXPECT_EQ(state.cursor_column, 1);
  EXPECT_EQ(read_file(work() / "stty.interpreter"), read_file(work() / "stty.lent"));
  EXPECT_NE(read_file(work() / "stty.lent"), read_file(work() / "stty.before"));

  open_gate();
  ASSERT_TRUE(wait_done());
  EXPECT_EQ(read_file(work() / "commands.log"), "/C cd\\\n/C dir /-p/s > dir.lis\n");
  EXPECT_EQ(screen_->capture().text(1),
            width == 80 ? kHeading : "These are all the files saved on");
  EXPECT_EQ(status(), 0);
  EXPECT_TRUE(no_listing_left());
}

INSTANTIATE_TEST_SUITE_P(Widths, AnnounceTest, testing::Values(80, 40),
                         [](const testing::TestParamInfo<int>& p) {
                           return "Width" + std::to_string(p.param);
                         });

// Without a date the run looks for today's files; the listing's own entry, saved
// today too, never shows, while names close to it do.
TEST_F(ReportRunTest, WithoutADateListsTodaysFiles) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const std::string today = today_utc();
    const std::string saved =
        "20" + today.substr(6, 2) + "-" + today.substr(0, 2) + "-" + today.substr(3, 2) + " 00:01";
    add_file("now.txt", "now", saved);
    add_file("dir.txt", "", saved);
    add_file("dirs.lis", "12", saved);
    add_file("old.txt", "old", "1993-12-25 10:05");
    start_over();
    ASSERT_NO_FATAL_FAILURE(start({}));
    ASSERT_TRUE(wait_done());
    if (today_utc() != today) continue;  // midnight passed during the run: once more

    EXPECT_TRUE(screen_is(screen_->capture(),
                          {literal_row("These are all the files saved on " + today + "."),
                           literal_row("Directory of " + drive().string()),
                           literal_row(entry_line("DIR", "TXT", "0", today, "12:01a")),
                           literal_row(entry_line("DIRS", "LIS", "2", today, "12:01a")),
                           literal_row(entry_line("NOW", "TXT", "3", today, "12:01a")),
                           literal_row(""), free_line()}));
    EXPECT_EQ(status(), 0);
    EXPECT_TRUE(no_listing_left());
    return;
  }
  FAIL() << "the date changed during both runs";
}

// Times past January 2038, of files, of a folder and of the drive root itself, are
// shown as any other; none of them fails the run (as a 32-bit time_t would).
TEST_F(ReportRunTest, TimesPast2038AreListedAsAnyOther) {
  add_file("last.txt", "last", "2099-12-31 23:59");
  add_file("sub/first.txt", "", "2099-12-31 00:00");
  add_file("sub/wrap.txt", "", "2038-01-19 03:15");
  add_file("sub/leap.txt", "", "2040-02-29 12:00");
  set_saved(drive() / "sub", "2070-01-01 00:00");
  set_saved(drive(), "2050-06-01 12:00");
  ASSERT_NO_FATAL_FAILURE(start({.args = {"12-31-99"}}));
  ASSERT_TRUE(wait_done());

  EXPECT_TRUE(screen_is(screen_->capture(),
                        {literal_row("These are all the files saved on 12-31-99."),
                         literal_row("Directory of " + drive().string()),
                         literal_row(entry_line("LAST", "TXT", "4", "12-31-99", "11:59p")),
                         literal_row("Directory of " + (drive() / "sub").string()),
                         literal_row(entry_line("FIRST", "TXT", "0", "12-31-99", "12:00a")),
                         literal_row(""), free_line()}));
  EXPECT_EQ(status(), 0);
  EXPECT_TRUE(no_listing_left());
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
    add_file(name + ".txt", "x", "1993-12-25 10:05");
    lines.push_back(entry_line("F" + std::to_string(100 + i), "TXT", "1", "12-25-93", "10:05a"));
  }
  lines.push_back("");
  const std::string free_text = "(free line)";
  lines.push_back(free_text);

  ASSERT_NO_FATAL_FAILURE(start({.height = height, .args = {"12-25-93"}}));
  ASSERT_TRUE(wait_done());

  // The last line end leaves the cursor on an empty last row of the window, so
  // rows 1 to H-2 hold the last H-2 lines.
  std::vector<Row> expected;
  for (std::size_t i = lines.size() - static_cast<std::size_t>(height - 2); i < lines.size(); ++i) {
    expected.push_back(lines[i] == free_text ? free_line() : literal_row(lines[i]));
  }
  ScreenCapture screen = screen_->capture();
  EXPECT_TRUE(screen_is(screen, expected));
  EXPECT_TRUE(rows_in_colour(screen, 1, height, kCyan));
  EXPECT_EQ(screen.text(height), "");
  PaneState state = screen_->state();
  EXPECT_EQ(state.cursor_row, height - 1);
  EXPECT_EQ(state.cursor_column, 1);
  EXPECT_EQ(status(), 0);
  EXPECT_TRUE(terminal_given_back());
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
  make_drive();
  ASSERT_NO_FATAL_FAILURE(start({.width = width,
                                 .args = {"12-25-93"},
                                 .stdout_file = "out.txt",
                                 .before = "echo stale text"}));
  ASSERT_TRUE(wait_done());

  std::string expected =
      width == 80 ? kAnnounce + "\r\n" + kHeading + "\r\n"
                  : "One moment please. . . I'm looking for files saved on \r\n12-25-93.\r\n"
                    "These are all the files saved on \r\n12-25-93.\r\n";
  expected += cr_lf_lines(report_lines());
  expected += " \r\n";
  const std::string out = read_file(work() / "out.txt");
  ASSERT_GE(out.size(), expected.size()) << out;
  EXPECT_EQ(out.substr(0, expected.size()), expected);
  EXPECT_TRUE(
      std::regex_match(out.substr(expected.size()), std::regex(R"( {3,}\S+ bytes free\r\n)")))
      << out.substr(expected.size());

  EXPECT_TRUE(screen_is(screen_->capture(), {}));
  EXPECT_EQ(status(), 0);
  EXPECT_TRUE(no_listing_left());
  EXPECT_TRUE(terminal_given_back());
}

INSTANTIATE_TEST_SUITE_P(Widths, RedirectedReportTest, testing::Values(80, 40),
                         [](const testing::TestParamInfo<int>& p) {
                           return "Width" + std::to_string(p.param);
                         });

// On the terminal, in red, over a cleared screen; only "cd\" ran, and no listing is
// made. The arguments are joined with single blanks before the date is looked at.
// (Which tails are turned away: target_date_test.cc.)
TEST_F(ReportRunTest, ATurnedAwayDateShowsTheFormatInRedAndMakesNoListing) {
  add_file("a.txt", "", "1993-12-25 10:05");
  const std::string comspec = fake_interpreter("touch dir.lis");
  ASSERT_NO_FATAL_FAILURE(
      start({.args = {"12", "25", "93"}, .comspec = comspec, .before = "echo stale text"}));
  ASSERT_TRUE(wait_done());

  ScreenCapture screen = screen_->capture();
  EXPECT_TRUE(screen_is(
      screen, {literal_row("12 25 93 is not a valid date."), literal_row("Format is mm-dd-yy.")}));
  EXPECT_TRUE(rows_in_colour(screen, 1, 2, kRed));
  EXPECT_EQ(screen.foregrounds(2), std::set<int>{kRed});
  EXPECT_EQ(read_file(work() / "commands.log"), "/C cd\\\n");
  // A usage error, as a script sees it; the screen says nothing more.
  EXPECT_EQ(status(), 2);
  EXPECT_TRUE(no_listing_left());
  EXPECT_TRUE(terminal_given_back());
}

}  // namespace
}  // namespace quoplem::e2e

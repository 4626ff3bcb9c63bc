#include "report/run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <regex>

#include "report/listing_capture.h"
#include "report/test_support.h"

namespace quoplem {
namespace {

using testing_support::crlf;
using testing_support::RunFixture;

const std::string kListing = crlf({
    "Directory of /drive",
    "",
    "NOTES    TXT      1234 12-25-93  10:05a",
    "DIR      LIS         0 12-25-93  10:06a",
    "OLD          <DIR>     03-02-25   9:00a",
    "        2 file(s)         1234 bytes",
    "",
    "Directory of /drive/old",
    "",
    "A        TXT         1 01-01-90  1:00p",
    "        1 file(s)            1 bytes",
    "",
    "     Total files listed:",
    "        3 file(s)         1235 bytes",
    "                   987654321 bytes free",
});

// The report line of a failure, with its location checked for shape.
std::string location_of(const std::string& line, const std::string& message) {
  std::smatch m;
  std::regex shape(message + " in module QUOPLEM  at address ([0-9A-F]{4}):([0-9A-F]{4})");
  EXPECT_TRUE(std::regex_match(line, m, shape)) << line;
  return m.size() == 3 ? m[1].str() + ":" + m[2].str() : "";
}

class RunTest : public RunFixture {};

TEST_F(RunTest, ATypicalRunShowsTheDatesFilesAndLeavesNothingBehind) {
  command_tail = "12-25-93";
  interpreter_writes(kListing);
  std::filesystem::create_directory(drive + "/sub");
  std::filesystem::current_path(drive + "/sub");
  EXPECT_EQ(run_program(), 0);
  EXPECT_EQ(interpreter.commands, (std::vector<std::string>{"cd\\", "dir /-p/s > dir.lis"}));
  EXPECT_EQ(interpreter.paths.front(), "/builtin/quoplem-cmd");
  EXPECT_EQ(screen.text(),
            "These are all the files saved on 12-25-93.\n"
            "Directory of /drive\n"
            "NOTES    TXT      1234 12-25-93  10:05a\n"
            "\n"
            "                   987654321 bytes free");
  EXPECT_EQ(screen.cell(1, 1).colour, (Colour{2, 0}));
  EXPECT_EQ(screen.cell(2, 1).colour, (Colour{3, 0}));
  EXPECT_EQ(screen.cell(5, 20).colour, (Colour{3, 0}));
  EXPECT_FALSE(listing_left());
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(drive));
  EXPECT_TRUE(screen.cursor_visible());
  EXPECT_EQ(screen.cursor(), (Position{6, 1}));
  EXPECT_EQ(streams.out, "");
}

TEST_F(RunTest, TheAnnounceLineIsRedAndTheInterpretersComplaintFollowsIt) {
  command_tail = "12-25-";
  interpreter.on_dir = [this] {
    // What a child writes lands where the cursor was handed over.
    EXPECT_EQ(screen.cursor(), (Position{2, 1}));
    EXPECT_TRUE(screen.cursor_visible());
    screen.write_cells(2, 1, "Access denied", Colour{7, 0});
    screen.set_cursor({3, 1});
  };
  EXPECT_EQ(run_program(), 1);
  EXPECT_EQ(screen.row_text(1), "One moment please. . . I'm looking for files saved on 12-25-.");
  EXPECT_EQ(screen.cell(1, 1).colour, (Colour{4, 0}));
  EXPECT_EQ(screen.row_text(2), "Access denied");
  location_of(screen.row_text(4), "File not found");
  EXPECT_EQ(screen.row_text(6), "Hit any key to return to system");
}

TEST_F(RunTest, ATurnedAwayDateStillLeavesTheRootCurrentAndMakesNoListing) {
  command_tail = "1-5-93";
  interpreter_writes(kListing);
  EXPECT_EQ(run_program(), 0);
  EXPECT_EQ(interpreter.commands, (std::vector<std::string>{"cd\\"}));
  EXPECT_EQ(screen.text(), "1-5-93 is not a valid date.\nFormat is mm-dd-yy.");
  EXPECT_EQ(screen.cell(2, 1).colour, (Colour{4, 0}));
  EXPECT_FALSE(listing_left());
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(drive));
}

TEST_F(RunTest, AnInterpreterThatCannotStartFailsRightAfterTheFirstClear) {
  command_tail = "not a date";  // never looked at
  interpreter.start_error = ENOENT;
  screen.write_cells(5, 1, "old screen", Colour{7, 0});
  EXPECT_EQ(run_program(), 1);
  EXPECT_EQ(screen.row_text(1), "");
  location_of(screen.row_text(2), "Illegal function call");
  EXPECT_EQ(screen.row_text(3), "");
  EXPECT_EQ(screen.row_text(4), "Hit any key to return to system");
  EXPECT_EQ(screen.row_text(5), "");
  EXPECT_EQ(keyboard.log, (std::vector<std::string>{"discard", "wait"}));
  EXPECT_EQ(screen.cursor(), (Position{5, 1}));
  EXPECT_TRUE(screen.cursor_visible());
}

TEST_F(RunTest, ReportToARedirectedOutputIsBytesWithoutPause) {
  output_is_console = false;
  interpreter.start_error = ENOMEM;
  EXPECT_EQ(run_program(), 1);
  ASSERT_GE(streams.out.size(), 4u);
  EXPECT_EQ(streams.out.substr(0, 2), "\r\n");
  EXPECT_EQ(streams.out.substr(streams.out.size() - 2), "\r\n");
  location_of(streams.out.substr(2, streams.out.size() - 4), "Out of memory");
  EXPECT_TRUE(keyboard.log.empty());
}

TEST_F(RunTest, NoPauseWhenInputIsNotTheConsole) {
  input_is_console = false;
  interpreter.start_error = EACCES;
  EXPECT_EQ(run_program(), 1);
  location_of(screen.row_text(2), "Illegal function call");
  EXPECT_EQ(screen.row_text(4), "");
  EXPECT_TRUE(keyboard.log.empty());
}

TEST_F(RunTest, EveryPlaceHasItsOwnLocationAndARunOneSegment) {
  std::map<std::string, std::string> seen;
  auto fail_at = [&](const std::string& name, const std::function<void()>& setup,
                     const std::string& message, int row) {
    setup();
    quoplem::Run run(environment());
    EXPECT_EQ(run.execute(), 1) << name;
    seen[name] = location_of(screen.row_text(row), message);
  };
  fail_at(
      "start", [&] { interpreter.start_error = ENOENT; }, "Illegal function call", 2);
  fail_at(
      "open",
      [&] {
        interpreter.start_error = 0;
        interpreter.on_dir = nullptr;
      },
      "File not found", 3);
  std::set<std::string> offsets;
  for (const auto& [name, location] : seen) {
    EXPECT_EQ(location.substr(0, 5), "1234:") << name;
    offsets.insert(location.substr(5));
  }
  EXPECT_EQ(offsets.size(), seen.size());
}

TEST_F(RunTest, AReadOnlyListingIsReadButNotDeleted) {
  command_tail = "12-25-93";
  interpreter.on_dir = [this] {
    write_file(drive + "/dir.lis", kListing);
    chmod((drive + "/dir.lis").c_str(), 0444);
  };
  EXPECT_EQ(run_program(), 1);
  EXPECT_TRUE(listing_left());
  EXPECT_EQ(screen.row_text(3), "NOTES    TXT      1234 12-25-93  10:05a");
  EXPECT_EQ(screen.row_text(5), "                   987654321 bytes free");
  location_of(screen.row_text(7), "Path/File access error");
}

TEST_F(RunTest, AnEmptyListingFailsAndStays) {
  command_tail = "12-25-93";
  interpreter_writes("");
  EXPECT_EQ(run_program(), 1);
  EXPECT_TRUE(listing_left());
  EXPECT_EQ(screen.row_text(1), "These are all the files saved on 12-25-93.");
  location_of(screen.row_text(3), "Input past end of file");
}

TEST_F(RunTest, RedirectedInputThatEndsEndsTheRunAndKeepsTheListing) {
  command_tail = "12-25-93";
  input_is_console = false;
  interpreter_writes(kListing);
  EXPECT_EQ(run_program(), 0);
  EXPECT_TRUE(listing_left());
  // The first line is a header, which shows nothing; the poll then finds no input.
  EXPECT_EQ(screen.text(), "These are all the files saved on 12-25-93.");
}

TEST_F(RunTest, RedirectedOutputGetsTheSameTextsAsBytes) {
  command_tail = "12-25-93";
  output_is_console = false;
  interpreter_writes(kListing);
  EXPECT_EQ(run_program(), 0);
  EXPECT_EQ(streams.out,
            "One moment please. . . I'm looking for files saved on 12-25-93.\r\n"
            "These are all the files saved on 12-25-93.\r\n"
            "Directory of /drive\r\n"
            "NOTES    TXT      1234 12-25-93  10:05a\r\n"
            " \r\n"
            "                   987654321 bytes free\r\n");
  EXPECT_EQ(screen.text(), "");
}

TEST_F(RunTest, AMissingDriveRootIsPathNotFound) {
  environment().drive_root = drive + "/missing";
  EXPECT_EQ(run_program(), 1);
  location_of(screen.row_text(2), "Path not found");
  EXPECT_EQ(interpreter.commands, (std::vector<std::string>{"cd\\"}));
}

TEST_F(RunTest, TheChildLeavingTheCursorOnTheLastRowScrollsTheWindow) {
  command_tail = "12-25-93";
  interpreter.on_dir = [this] {
    screen.write_cells(25, 1, "child wrote here", Colour{7, 0});
    screen.set_cursor({25, 17});
  };
  EXPECT_EQ(run_program(), 1);  // no listing was written
  // The take-back scrolled the window once, and the report goes on from its last row.
  EXPECT_EQ(screen.row_text(1), "");
  location_of(screen.row_text(21), "File not found");
  EXPECT_EQ(screen.row_text(23), "Hit any key to return to system");
  EXPECT_EQ(screen.row_text(24), "");
  EXPECT_EQ(screen.row_text(25), "child wrote here");
}

TEST(InterpreterPath, FirstExactComspecEntryWins) {
  struct Case {
    std::vector<std::string> environment;
    std::string path;
  };
  for (const Case& c : {Case{{}, "builtin"}, Case{{"comspec=/x"}, "builtin"},
                        Case{{"COMSPEC =/x"}, "builtin"}, Case{{" COMSPEC=/x"}, "builtin"},
                        Case{{"PATH=/bin", "COMSPEC=/first", "COMSPEC=/second"}, "/first"},
                        Case{{"COMSPEC= /with blank "}, " /with blank "}, Case{{"COMSPEC="}, ""}}) {
    EXPECT_EQ(interpreter_path(c.environment, "builtin"), c.path);
  }
}

TEST_F(RunTest, ACommandOverTheLimitIsRefusedBeforeAnythingRuns) {
  quoplem::Run run(environment());
  run.console.take_over(true);
  EXPECT_EQ(testing_support::failure_of([&] { run_command(run, std::string(125, 'x')); }),
            "Illegal function call");
  EXPECT_TRUE(interpreter.commands.empty());
  EXPECT_EQ(screen.hand_overs(), 0);
  run_command(run, std::string(124, 'x'));
  EXPECT_EQ(interpreter.commands.size(), 1u);
}

}  // namespace
}  // namespace quoplem

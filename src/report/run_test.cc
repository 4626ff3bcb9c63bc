#include "report/run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <regex>
#include <set>

#include "platform/child_notes.h"
#include "support/fixtures/file_status.h"
#include "support/fixtures/run_fixture.h"
#include "support/lines.h"

namespace quoplem {
namespace {

using test_support::cr_lf_lines;
using test_support::names_in;
using test_support::RunFixture;
using test_support::stat_of;
using test_support::write_file;

// For 12-25-93 only NOTES.TXT is shown: DIR.LIS is the listing's own entry, OLD and A.TXT have
// other dates, and so the second header stays unshown. The last line becomes the trailer.
const std::string kListing = cr_lf_lines({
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
  // The message goes into the pattern as it stands, so it must hold no regex signs. The two blanks
  // after QUOPLEM are real: the program name ends in one and the next part starts with one.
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
    // What a child writes lands where the cursor was handed over; it writes a line.
    EXPECT_EQ(screen.cursor(), (Position{2, 1}));
    EXPECT_TRUE(screen.cursor_visible());
    screen.set_cursor({3, 1});
  };
  EXPECT_EQ(run_program(), 1);
  EXPECT_EQ(screen.row_text(1), "One moment please. . . I'm looking for files saved on 12-25-.");
  EXPECT_EQ(screen.cell(1, 1).colour, (Colour{4, 0}));
  EXPECT_EQ(screen.row_text(2), "") << "the child's line is the child's";
  location_of(screen.row_text(4), "File not found");
  EXPECT_EQ(screen.row_text(6), "Hit any key to return to system");
}

TEST_F(RunTest, ATurnedAwayDateStillLeavesTheRootCurrentAndMakesNoListing) {
  command_tail = "1-5-93";
  interpreter_writes(kListing);
  EXPECT_EQ(run_program(), 2);  // a usage error, for a script to see
  EXPECT_EQ(interpreter.commands, (std::vector<std::string>{"cd\\"}));
  EXPECT_EQ(screen.text(), "1-5-93 is not a valid date.\nFormat is mm-dd-yy.");
  EXPECT_EQ(screen.cell(2, 1).colour, (Colour{4, 0}));
  EXPECT_FALSE(listing_left());
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(drive));
}

TEST_F(RunTest, AnInterpreterThatCannotStartFailsRightAfterTheFirstClear) {
  command_tail = "not a date";  // never looked at
  interpreter.start_error = ENOENT;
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
  kind.output_is_console = false;
  interpreter.start_error = ENOMEM;
  EXPECT_EQ(run_program(), 1);
  ASSERT_GE(streams.out.size(), 4u);
  EXPECT_EQ(streams.out.substr(0, 2), "\r\n");
  EXPECT_EQ(streams.out.substr(streams.out.size() - 2), "\r\n");
  location_of(streams.out.substr(2, streams.out.size() - 4), "Out of memory");
  EXPECT_TRUE(keyboard.log.empty());
}

TEST_F(RunTest, NoPauseWhenInputIsNotTheTerminal) {
  kind.input_is_console = false;
  interpreter.start_error = EACCES;
  EXPECT_EQ(run_program(), 1);
  location_of(screen.row_text(2), "Illegal function call");
  EXPECT_EQ(screen.row_text(4), "");
  EXPECT_TRUE(keyboard.log.empty());
}

// A location is the run's segment and the place's own offset: the same place gives the
// same offset under another segment, and two places never the same one.
TEST_F(RunTest, EveryPlaceHasItsOwnLocationAndARunOneSegment) {
  std::map<std::string, std::string> offsets;  // by place
  auto fail_at = [&](const std::string& name, const std::function<void()>& setup,
                     const std::string& message, int row) {
    const std::uint16_t segments[] = {0x1234, 0xBEEF};
    for (std::uint16_t segment : segments) {
      setup();
      env.reset();  // a run closes the drive it was given
      environment().code_segment = segment;
      quoplem::Run run(environment());
      EXPECT_EQ(run.execute(), 1) << name;
      const std::string location = location_of(screen.row_text(row), message);
      EXPECT_EQ(location.substr(0, 5), segment == 0x1234 ? "1234:" : "BEEF:") << name;
      const std::string offset = location.substr(5);
      EXPECT_EQ(offsets.emplace(name, offset).first->second, offset) << name;
    }
  };
  fail_at("start", [&] { interpreter.start_error = ENOENT; }, "Illegal function call", 2);
  fail_at(
      "open",
      [&] {
        interpreter.start_error = 0;
        interpreter.on_dir = nullptr;
      },
      "File not found", 3);
  std::set<std::string> distinct;
  for (const auto& [name, offset] : offsets) distinct.insert(offset);
  EXPECT_EQ(distinct.size(), offsets.size());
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
  kind.input_is_console = false;
  interpreter_writes(kListing);
  EXPECT_EQ(run_program(), 0);
  EXPECT_TRUE(listing_left());
  // The first line is a header, which shows nothing; the poll then finds no input.
  EXPECT_EQ(screen.text(), "These are all the files saved on 12-25-93.");
}

TEST_F(RunTest, RedirectedOutputGetsTheSameTextsAsBytes) {
  command_tail = "12-25-93";
  kind.output_is_console = false;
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
  close(environment().drive.fd);
  environment().drive = {.path = drive + "/missing"};
  EXPECT_EQ(run_program(), 1);
  location_of(screen.row_text(2), "Path not found");
  EXPECT_EQ(interpreter.commands, (std::vector<std::string>{"cd\\"}));
}

// The drive is the folder found at the start: one that takes its path meanwhile is
// neither read nor touched, and the listing goes from the folder that was moved.
TEST_F(RunTest, TheDriveIsTheFolderOpenedWhereverItMoves) {
  command_tail = "12-25-93";
  environment();
  const std::string moved = drive + ".moved";
  std::filesystem::rename(drive, moved);
  std::filesystem::create_directory(drive);
  write_file(drive + "/dir.lis", "Directory of /elsewhere\r\n");
  // The child lists the folder it was started in, which the program stands in.
  interpreter.on_dir = [] { write_file("dir.lis", kListing); };
  EXPECT_EQ(run_program(), 0);
  EXPECT_EQ(screen.row_text(2), "Directory of /drive");
  EXPECT_EQ(screen.row_text(3), "NOTES    TXT      1234 12-25-93  10:05a");
  EXPECT_EQ(test_support::read_file_so_far(drive + "/dir.lis"), "Directory of /elsewhere\r\n");
  EXPECT_FALSE(std::filesystem::exists(moved + "/dir.lis"));
  std::filesystem::remove_all(moved);
}

TEST_F(RunTest, TheChildLeavingTheCursorOnTheLastRowScrollsTheWindow) {
  command_tail = "12-25-93";
  interpreter.on_dir = [this] { screen.set_cursor({25, 17}); };  // the child wrote there
  EXPECT_EQ(run_program(), 1);                                   // no listing was written
  // The take-back scrolled the window once, and the report goes on from its last row.
  EXPECT_EQ(screen.row_text(1), "");
  location_of(screen.row_text(21), "File not found");
  EXPECT_EQ(screen.row_text(23), "Hit any key to return to system");
  EXPECT_EQ(screen.row_text(24), "");
  EXPECT_EQ(screen.lowest_row_written(), 24) << "the last row stays the child's";
}

}  // namespace
}  // namespace quoplem

namespace quoplem {
namespace {

using test_support::RunFixture;
using test_support::stat_of;
using test_support::write_file;

class InterpreterEndTest : public RunFixture {};

// An interpreter stopped by an interrupt key ends the run at once, the console given
// back, and the process is to end by the same signal; any other end of the child is
// not looked at.
TEST_F(InterpreterEndTest, OnlyAnInterruptKeyEndsTheRun) {
  struct Case {
    int signal;
    int status;
    int end_signal;
  };
  for (const Case& c : {Case{SIGINT, 128 + SIGINT, SIGINT}, Case{SIGQUIT, 128 + SIGQUIT, SIGQUIT},
                        Case{SIGKILL, 1, 0}, Case{0, 1, 0}}) {
    command_tail = "12-25-93";
    interpreter.dir_ended_by = c.signal;
    env.reset();
    screen = test_support::MemoryScreen(80, 25);
    quoplem::Run run(environment());
    EXPECT_EQ(run.execute(), c.status) << c.signal;
    EXPECT_EQ(run.end_signal(), c.end_signal) << c.signal;
    EXPECT_TRUE(screen.cursor_visible());
    // Without a listing the open fails, unless the run ended first; the failure names
    // the text nearest to the signal that killed the interpreter.
    bool reported = screen.text().find(c.signal == SIGKILL ? "Out of memory" : "File not found") !=
                    std::string::npos;
    EXPECT_EQ(reported, c.end_signal == 0) << screen.text();
  }
}

// An interrupt key that ends the interpreter after it put the listing in place ends
// the run as a signal would: that listing goes, and an older one it never replaced
// stays.
TEST_F(InterpreterEndTest, AnInterruptKeyAfterTheListingTakesOnlyThatListingAway) {
  struct Case {
    bool older_there;
    bool writes;
    bool left;
  };
  for (const Case& c :
       {Case{false, true, false}, Case{true, true, false}, Case{true, false, true}}) {
    std::filesystem::remove(drive + "/dir.lis");
    if (c.older_there) write_file(drive + "/dir.lis", "an older listing\r\n");
    command_tail = "12-25-93";
    interpreter.dir_ended_by = SIGINT;
    interpreter.on_dir = [this, c] {
      // As the interpreter does: the older file replaced, never written into.
      if (!c.writes) return;
      std::filesystem::remove(drive + "/dir.lis");
      write_file(drive + "/dir.lis", kListing);
    };
    env.reset();
    EXPECT_EQ(run_program(), 128 + SIGINT);
    EXPECT_EQ(listing_left(), c.left) << c.older_there << c.writes;
  }
}

// Both commands run the program in the start folder, never one of the same name in the
// drive root, where the program stands by the second command.
TEST_F(InterpreterEndTest, ARelativeComspecIsTakenFromTheStartFolder) {
  struct Case {
    std::string comspec;
    std::string start;
    std::string path;
  };
  for (const Case& c :
       {Case{"bin/cmd", "/start", "/start/bin/cmd"}, Case{"cmd", "/start", "/start/cmd"},
        Case{"./cmd", "/start", "/start/./cmd"}, Case{"/abs/cmd", "/start", "/abs/cmd"},
        Case{"interpreter.sh", "/work", "/work/interpreter.sh"},
        Case{"cmd", "", ""},  // nowhere to take it from: the start fails
        Case{"", "/start", ""}}) {
    interpreter.paths.clear();
    interpreter_writes(kListing);
    command_tail = "12-25-93";
    start_folder = c.start;
    environment_entries = {"COMSPEC=" + c.comspec};
    env.reset();
    run_program();
    ASSERT_EQ(interpreter.paths.size(), 2u) << c.comspec;
    EXPECT_EQ(interpreter.paths[0], c.path) << c.comspec;
    EXPECT_EQ(interpreter.paths[1], c.path) << c.comspec;
  }
}

// The protocol entry goes to the listing command alone, and only when its drawing can
// show on the terminal; an inherited one never passes through. Every command is told
// the drive's path as the run found it, and no inherited drive descriptor passes.
TEST_F(InterpreterEndTest, ProgressIsAskedForOnlyOnAnAddressableTerminal) {
  struct Case {
    bool output_is_console;
    bool addressable;
    bool progress;
  };
  for (const Case& c :
       {Case{true, true, true}, Case{false, true, false}, Case{true, false, false}}) {
    interpreter.environments.clear();
    interpreter_writes(kListing);
    command_tail = "12-25-93";
    kind.output_is_console = c.output_is_console;
    kind.addressable = c.addressable;
    environment_entries = {"PATH=/bin",          "QUOPLEM_PROGRESS=7", "QUOPLEM_DRIVE=drive",
                           "QUOPLEM_DRIVE_FD=9", "COMSPEC=/cmd",       "HOME=/h"};
    env.reset();
    EXPECT_EQ(run_program(), 0);
    ASSERT_EQ(interpreter.environments.size(), 2u);
    const std::vector<std::string> plain = {"PATH=/bin", "COMSPEC=/cmd", "HOME=/h",
                                            "QUOPLEM_DRIVE=" + drive};
    EXPECT_EQ(interpreter.environments[0], plain);
    std::vector<std::string> listing = plain;
    if (c.progress) listing.push_back("QUOPLEM_PROGRESS=1");
    EXPECT_EQ(interpreter.environments[1], listing) << c.output_is_console << c.addressable;
  }
}

// The listing command's count stands on the row below the announce line while it
// runs; an interpreter killed outright cannot take it away, and the program does. What
// an interpreter that ended of itself left there is its own and stays.
TEST_F(InterpreterEndTest, ACountLeftByAKilledInterpreterIsErased) {
  struct Case {
    int ended_by;
    bool progress;
    bool erased;
  };
  for (const Case& c : {Case{SIGKILL, true, true}, Case{SIGSEGV, true, true}, Case{0, true, false},
                        Case{SIGKILL, false, false}}) {
    command_tail = "12-25-93";
    screen = test_support::MemoryScreen(80, 25);
    kind.addressable = c.progress;
    interpreter.dir_ended_by = c.ended_by;
    interpreter.on_dir = [this] {
      screen.child_writes(2, 1, "  5 folders, 20 files listed");
      screen.set_cursor({2, 29});
    };
    env.reset();
    EXPECT_EQ(run_program(), 1);
    const std::string what = std::to_string(c.ended_by) + (c.progress ? " with" : " without");
    EXPECT_EQ(screen.row_text(2), c.erased ? "" : "  5 folders, 20 files listed") << what;
    // On a screen that places the cursor, the report then follows as after any child.
    if (c.progress) {
      location_of(screen.row_text(3), c.ended_by == SIGKILL ? "Out of memory" : "File not found");
    }
  }
}

TEST_F(InterpreterEndTest, AMissingBuiltinInterpreterIsNamedOnStandardError) {
  interpreter.start_error = ENOENT;
  EXPECT_EQ(run_program(), 1);
  EXPECT_EQ(streams.err, "quoplem: interpreter not found: /builtin/quoplem-cmd\n");
  location_of(screen.row_text(2), "Illegal function call");

  // One named by COMSPEC is the user's own: nothing is added to the report.
  streams.err.clear();
  environment_entries = {"COMSPEC=/nonexistent"};
  env.reset();
  EXPECT_EQ(run_program(), 1);
  EXPECT_EQ(streams.err, "");
}

// A flock lock belongs to the open file description, so this separate open of the folder conflicts
// with the program's lock even within one process. LOCK_NB makes the call return with EWOULDBLOCK
// instead of waiting.
bool folder_locked(const std::string& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool locked = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  // Also gives up the lock if it was obtained; errno has been read by then, before close could
  // change it.
  close(fd);
  return locked;
}

TEST_F(InterpreterEndTest, TheDriveIsLockedForTheWholeRun) {
  command_tail = "12-25-93";
  std::vector<bool> seen;
  interpreter.on_dir = [&] {
    seen.push_back(folder_locked(drive));
    write_file(drive + "/dir.lis", kListing);
  };
  EXPECT_EQ(run_program(), 0);
  EXPECT_EQ(seen, std::vector<bool>{true});
  EXPECT_FALSE(folder_locked(drive));
  EXPECT_EQ(streams.err, "");  // nobody else held it

  // After a failure too, the lock goes with the run.
  interpreter.on_dir = nullptr;
  env.reset();
  EXPECT_EQ(run_program(), 1);
  EXPECT_FALSE(folder_locked(drive));
}

// Every command's interpreter holds the drive lock with the program, so that it stays
// held should the program die first.
TEST_F(InterpreterEndTest, TheDriveLockIsSharedWithEachCommand) {
  command_tail = "12-25-93";
  interpreter_writes(kListing);
  EXPECT_EQ(run_program(), 0);
  ASSERT_EQ(interpreter.drives.size(), 2u);
  EXPECT_GE(interpreter.drives[0], 0);
  EXPECT_EQ(interpreter.drives[1], interpreter.drives[0]);
}

class InterpreterNotesTest : public RunFixture {};

// Our interpreter died where it could not clean up: the hidden file it noted goes,
// and nothing that is not exactly that file.
TEST_F(InterpreterNotesTest, ATemporaryFileLeftBehindIsRemovedExactly) {
  command_tail = "12-25-93";
  environment_entries = {"QUOPLEM_NOTES_FD=3"};  // the program's own to give, never passed on
  interpreter.dir_ended_by = SIGKILL;
  interpreter.on_dir = [this] {
    write_file(drive + "/.dir.lis.AbC123", "half a listing");
    write_file(drive + "/.dir.lis.user01", "the user's");
    write_file(drive + "/moved", "the user's too");
    struct stat left = stat_of(drive + "/.dir.lis.AbC123");
    struct stat user = stat_of(drive + "/.dir.lis.user01");
    struct stat moved = stat_of(drive + "/moved");
    interpreter.dir_notes =
        child_notes::temporary_note(left.st_dev, left.st_ino, "./.dir.lis.AbC123") +
        // The user's file under a noted name, and a noted file under another name.
        child_notes::temporary_note(user.st_dev, user.st_ino + 1, "./.dir.lis.user01") +
        child_notes::temporary_note(moved.st_dev, moved.st_ino, "./.dir.lis.gone99");
  };
  EXPECT_EQ(run_program(), 1);
  // Killed outright, as the memory limit kills.
  location_of(screen.row_text(3), "Out of memory");
  EXPECT_EQ(names_in(drive), (std::set<std::string>{".dir.lis.user01", "moved"}));
  for (const std::vector<std::string>& entries : interpreter.environments) {
    for (const std::string& entry : entries) EXPECT_NE(entry, "QUOPLEM_NOTES_FD=3");
  }
}

// An older listing the interpreter did not replace is read and shown: one it wrote
// read-only is not deleted, and the run fails there. Its complaint went to the screen,
// and the scan's clear took it away: at the end of the run it is said again on
// standard error, whether the run then failed or not and wherever its report went.
// Where the open failed below the complaint, it still shows and nothing is added.
TEST_F(InterpreterNotesTest, AnOlderListingIsShownAndTheComplaintSaidAgain) {
  struct Case {
    bool listing_there;
    bool read_only;  // the delete fails as well
    bool complaint;  // the interpreter noted one
    bool output_is_console;
    int status;
  };
  for (const Case& c : {Case{true, true, false, true, 1}, Case{true, true, true, true, 1},
                        Case{true, true, true, false, 1}, Case{true, false, true, true, 0},
                        Case{true, false, true, false, 0}, Case{false, false, true, true, 1}}) {
    std::filesystem::remove(drive + "/dir.lis");
    command_tail = "12-25-93";
    kind.output_is_console = c.output_is_console;
    streams.err.clear();
    streams.out.clear();
    screen = test_support::MemoryScreen(80, 25);
    interpreter.on_dir = [this, c] {
      interpreter.dir_notes = c.complaint ? child_notes::complaint_note("Access denied") : "";
      if (!c.listing_there) return;
      write_file(drive + "/dir.lis", kListing);
      if (c.read_only) chmod((drive + "/dir.lis").c_str(), 0444);
    };
    env.reset();
    const std::string what = std::to_string(c.listing_there) + std::to_string(c.read_only) +
                             std::to_string(c.complaint) + std::to_string(c.output_is_console);
    EXPECT_EQ(run_program(), c.status) << what;
    EXPECT_EQ(listing_left(), c.read_only) << what;
    const bool said_again = c.listing_there && c.complaint;
    EXPECT_EQ(streams.err, said_again ? "quoplem: the listing command failed (Access denied); "
                                        "the report above was read from an older dir.lis\n"
                                      : "")
        << what;
    if (!c.listing_there) {
      location_of(screen.row_text(3), "File not found");
      continue;
    }
    const std::string report = c.output_is_console ? screen.text() : streams.out;
    EXPECT_NE(report.find("NOTES    TXT      1234 12-25-93  10:05a"), std::string::npos) << what;
    EXPECT_NE(report.find("                   987654321 bytes free"), std::string::npos) << what;
    if (c.read_only && c.output_is_console) {
      location_of(screen.row_text(7), "Path/File access error");
    } else if (c.read_only) {
      EXPECT_NE(streams.out.find("\r\nPath/File access error in module"), std::string::npos)
          << what;
    }
  }
}

}  // namespace
}  // namespace quoplem

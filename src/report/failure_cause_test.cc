/*
 * Checks the lines a failure record gives, first from records filled in by hand and then from
 * whole runs against the fixture's in-memory screen and scripted interpreter. Each whole run goes
 * through check(), which arranges one failure, executes the run, and compares its status, the
 * report on the screen and the lines made from the run's record. The two texts are compared apart
 * because the report has few fixed messages while the lines carry path, origin and system reason.
 */
#include "report/failure_cause.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/child_notes.h"
#include "support/fixtures/run_fixture.h"
#include "support/lines.h"

namespace quoplem {
namespace {

using test_support::cr_lf_lines;
using test_support::RunFixture;
using test_support::write_file;

TEST(FailureCause, EachThingKnownIsOneLine) {
  struct Case {
    const char* name;
    FailureCause cause;
    std::string lines;
  };
  // Fields a row does not name keep their defaults, so a row shows what its own facts print and
  // that nothing else is added. The reasons are the texts strerror() and strsignal() give in the C
  // locale.
  const Case cases[] = {
      {"Nothing", {}, ""},
      {"DriveNotEntered",
       {.drive_step = DriveStep::kEnter,
        .path = "/no/such",
        .origin = DriveOrigin::kQuoplemDrive,
        .error = ENOENT},
       "quoplem: cannot enter the drive '/no/such' (named by QUOPLEM_DRIVE): No such file or "
       "directory\n"},
      {"HomeNotEntered",
       {.drive_step = DriveStep::kEnter,
        .path = "/home/ann",
        .origin = DriveOrigin::kHome,
        .error = EACCES},
       "quoplem: cannot enter the drive '/home/ann' (the home folder): Permission denied\n"},
      {"NothingNamesADrive",
       {.drive_step = DriveStep::kEnter},
       "quoplem: no folder stands for the drive: QUOPLEM_DRIVE and HOME are not set, and the "
       "password database names no home folder\n"},
      {"ListingNotWritten",
       {.drive_step = DriveStep::kWrite,
        .path = "/d/dir.lis",
        .origin = DriveOrigin::kQuoplemDrive,
        .error = EROFS},
       "quoplem: cannot write '/d/dir.lis' in the drive (named by QUOPLEM_DRIVE): Read-only file "
       "system\n"},
      {"ReasonFromTheInterpreter",
       {.drive_step = DriveStep::kWrite,
        .path = "/d/dir.lis",
        .origin = DriveOrigin::kHome,
        .reason = "Too many open files"},
       "quoplem: cannot write '/d/dir.lis' in the drive (the home folder): Too many open files\n"},
      {"ListingNotDeleted",
       {.drive_step = DriveStep::kDelete,
        .path = "/d/dir.lis",
        .origin = DriveOrigin::kHome,
        .error = EACCES},
       "quoplem: cannot delete '/d/dir.lis' in the drive (the home folder): Permission denied\n"},
      {"ControlBytesInAPath",
       {.drive_step = DriveStep::kOpen,
        .path = "/d\x1b[2J\n/dir.lis",
        .origin = DriveOrigin::kQuoplemDrive,
        .error = ELOOP},
       "quoplem: cannot open '/d?[2J?/dir.lis' in the drive (named by QUOPLEM_DRIVE): Too many "
       "levels of symbolic links\n"},
      {"KilledByTheFileSizeLimit",
       {.listing_signal = SIGXFSZ},
       "quoplem: the listing command was ended by signal SIGXFSZ (File size limit exceeded)\n"},
      {"NoDescriptorToStart",
       {.start_error = EMFILE, .interpreter = "/usr/libexec/quoplem/quoplem-cmd"},
       "quoplem: cannot start the interpreter '/usr/libexec/quoplem/quoplem-cmd': Too many open "
       "files\n"},
      {"OutputRefusedAfterAFailure",
       {.drive_step = DriveStep::kEnter,
        .path = "/x",
        .origin = DriveOrigin::kHome,
        .error = ENOTDIR,
        .output_refused = ENOSPC},
       "quoplem: cannot enter the drive '/x' (the home folder): Not a directory\n"
       "quoplem: write error: No space left on device\n"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, and the name tells which row it was.
  for (const Case& c : cases) EXPECT_EQ(cause_lines(c.cause), c.lines) << c.name;
}

TEST(FailureCause, RefusedOutputFailsOnlyARunThatEndedWell) {
  // Only output_refused is set, so any change of status below comes from the refused output alone.
  const FailureCause refused{.output_refused = EPIPE};
  EXPECT_EQ(exit_status(0, refused), 1);
  EXPECT_EQ(exit_status(1, refused), 1);
  EXPECT_EQ(exit_status(2, refused), 2);  // the date's fault comes first
  EXPECT_EQ(exit_status(0, FailureCause{}), 0);
  EXPECT_EQ(exit_status(2, FailureCause{}), 2);
}

// The one entry bears the date 12-25-93, the same that check() puts in the command tail.
const std::string kListing =
    cr_lf_lines({"Directory of /drive", "", "A        TXT         1 12-25-93   9:00a", "",
                 "                  42 bytes free"});

// A whole run in memory, failing (or not) in one way: the report keeps its fixed text,
// and the run's record says why for standard error.
class RunCauseTest : public RunFixture {
 protected:
  // Both arrange and lines are functions because they must run late: arrange after check() has set
  // its defaults, lines once the run is over. That also lets them use the fixture's members
  // through `this`.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    int status;
    std::string report;  // the failure report's message; empty for none
    std::function<std::string()> lines;
  };

  void check(const Case& c) {
    // Set before arrange() so that a case can replace it, as the turned-away dates do.
    command_tail = "12-25-93";
    c.arrange();
    // Built after arrange(), so the run starts from the environment the case has set up.
    whole_run = std::make_unique<quoplem::Run>(environment());
    EXPECT_EQ(whole_run->execute(), c.status) << c.name;
    const std::string text = screen.text();
    if (c.report.empty()) {
      // These words follow the message in every report the other branch accepts, so their absence
      // stands for no report at all.
      EXPECT_EQ(text.find(" in module QUOPLEM "), std::string::npos) << c.name << "\n" << text;
    } else {
      // The line feed in front makes the message begin a line, so a longer text that merely ends
      // in the same words does not pass.
      EXPECT_NE(text.find("\n" + c.report + " in module QUOPLEM  at address "), std::string::npos)
          << c.name << "\n"
          << text;
    }
    EXPECT_EQ(cause_lines(whole_run->cause), c.lines()) << c.name;
  }

  std::string listing_path() const { return drive + "/dir.lis"; }
  // Gives the scripted interpreter a complaint to leave as its note on the listing command. When a
  // case also sets new_file_refusal, the expected reason is that errno's text and not the
  // complaint.
  void complains(const std::string& complaint) {
    interpreter.dir_notes = child_notes::complaint_note(complaint);
  }
};

TEST_F(RunCauseTest, AFailureOnTheDriveIsNamedWithItsPathAndReason) {
  check({"DriveNotOpened",
         [this] {
           drive = "/no/such/drive";
           environment().drive.error = ENOENT;
           environment().drive.origin = DriveOrigin::kQuoplemDrive;
         },
         1, "Path not found",
         [] {
           return "quoplem: cannot enter the drive '/no/such/drive' (named by QUOPLEM_DRIVE): No "
                  "such file or directory\n";
         }});
}

TEST_F(RunCauseTest, ListingNotWrittenBecauseTheFolderIsClosed) {
  check({"FolderClosed",
         [this] {
           complains("Access denied");
           // The interpreter says "Access denied", but the line must read "Permission denied", the
           // text of EACCES.
           file_system.new_file_refusal = EACCES;
           environment().drive.origin = DriveOrigin::kHome;
         },
         1, "File not found",
         [this] {
           return "quoplem: cannot write '" + listing_path() +
                  "' in the drive (the home folder): Permission denied\n";
         }});
}

TEST_F(RunCauseTest, ListingNotWrittenOnAReadOnlyFileSystem) {
  // The medium is write-protected: the nearest of the fixed texts.
  check({"ReadOnly",
         [this] {
           complains("Access denied");
           // The complaint is the same as for the closed folder and only the errno differs. It
           // changes the report from "File not found" to "Permission denied" as well as the reason
           // in the line.
           file_system.new_file_refusal = EROFS;
           environment().drive.origin = DriveOrigin::kQuoplemDrive;
         },
         1, "Permission denied",
         [this] {
           return "quoplem: cannot write '" + listing_path() +
                  "' in the drive (named by QUOPLEM_DRIVE): Read-only file system\n";
         }});
}

TEST_F(RunCauseTest, ListingNotWrittenForAReasonOnlyTheInterpreterKnows) {
  check({"InterpretersReason",
         [this] {
           // No refusal is set in the file system here, so the complaint itself has to come
           // through as the reason.
           complains("Too many open files");
           environment().drive.origin = DriveOrigin::kQuoplemDrive;
         },
         1, "File not found",
         [this] {
           return "quoplem: cannot write '" + listing_path() +
                  "' in the drive (named by QUOPLEM_DRIVE): Too many open files\n";
         }});
}

TEST_F(RunCauseTest, ListingNotOpened) {
  check({"ALinkInItsPlace",
         [this] {
           interpreter.on_dir = [this] {
             // A link where the listing should be is refused with ELOOP, hence the text about too
             // many levels although there is just one link. A failed ASSERT_EQ leaves this lambda
             // only, not the test.
             ASSERT_EQ(symlink("elsewhere", listing_path().c_str()), 0);
           };
           environment().drive.origin = DriveOrigin::kQuoplemDrive;
         },
         1, "Path/File access error",
         [this] {
           return "quoplem: cannot open '" + listing_path() +
                  "' in the drive (named by QUOPLEM_DRIVE): Too many levels of symbolic links\n";
         }});
}

TEST_F(RunCauseTest, ListingNotDeleted) {
  check({"ReadOnlyListing",
         [this] {
           interpreter.on_dir = [this] {
             write_file(listing_path(), kListing);
             // The owner may read the file but not write it, so the listing opens and the refusal
             // comes at the deletion. Unlinking by itself depends on the folder's permissions; it
             // is FileTable::delete_matching() that turns a file without write permission into
             // EACCES.
             std::filesystem::permissions(listing_path(), std::filesystem::perms::owner_read);
           };
           environment().drive.origin = DriveOrigin::kHome;
         },
         1, "Path/File access error",
         [this] {
           return "quoplem: cannot delete '" + listing_path() +
                  "' in the drive (the home folder): Permission denied\n";
         }});
}

// Without a listing, an interpreter ended by a signal is named, and the report gives
// the fixed text nearest to it.
TEST_F(RunCauseTest, AnInterpreterEndedByASignalIsNamed) {
  struct Signal {
    int number;
    const char* report;
    const char* line;
  };
  // The report's text depends on the signal: the file size limit counts as a device fault, a kill
  // as lack of memory, and a segmentation fault simply as a listing that is not there.
  for (const Signal& s : {Signal{SIGXFSZ, "Device fault", "SIGXFSZ (File size limit exceeded)"},
                          Signal{SIGKILL, "Out of memory", "SIGKILL (Killed)"},
                          Signal{SIGSEGV, "File not found", "SIGSEGV (Segmentation fault)"}}) {
    whole_run.reset();
    env.reset();
    // A fresh screen for each signal: the report of the pass before would otherwise still stand
    // there and could satisfy the search.
    screen = test_support::MemoryScreen(80, 25);
    check({s.line, [this, &s] { interpreter.dir_ended_by = s.number; }, 1, s.report,
           [&s] {
             return std::string("quoplem: the listing command was ended by signal ") + s.line +
                    "\n";
           }});
  }
}

TEST_F(RunCauseTest, AnInterpreterWithoutADescriptorToStartIsNamed) {
  // The report can only say "Out of memory" for EMFILE; the line on standard error names the
  // interpreter and the real shortage.
  check({"NoDescriptor", [this] { interpreter.start_error = EMFILE; }, 1, "Out of memory",
         [] {
           return std::string(
               "quoplem: cannot start the interpreter '/builtin/quoplem-cmd': Too many open "
               "files\n");
         }});
}

// The output the system refused turns a run that ended well into a failure, and only
// standard error says so; a turned-away date is a usage error.
TEST_F(RunCauseTest, RefusedOutputAndTurnedAwayDatesHaveTheirOwnStatus) {
  struct Outcome {
    const char* name;
    const char* tail;
    int refused;
    int status;
    const char* lines;
  };
  // The last row joins both faults: the date's status 2 stands against the 1 of refused output,
  // yet the write error is still told. No row expects a failure report on the screen.
  for (const Outcome& o :
       {Outcome{"Whole", "12-25-93", 0, 0, ""},
        Outcome{"Refused", "12-25-93", ENOSPC, 1,
                "quoplem: write error: No space left on device\n"},
        Outcome{"TurnedAway", "1-5-93", 0, 2, ""},
        Outcome{"TurnedAwayRefused", "1-5-93", EPIPE, 2, "quoplem: write error: Broken pipe\n"}}) {
    whole_run.reset();
    env.reset();
    screen = test_support::MemoryScreen(80, 25);
    // The folder is shared by all passes, so a listing left by one is cleared before the next.
    std::filesystem::remove(listing_path());
    check({o.name,
           [this, &o] {
             // Replaces the tail check() has just set.
             command_tail = o.tail;
             streams.refused = o.refused;
             interpreter_writes(kListing);
           },
           o.status, "", [&o] { return std::string(o.lines); }});
  }
  // A run that ended well leaves no record of a failure behind.
  EXPECT_EQ(whole_run->cause.drive_step, DriveStep::kNone);
}

}  // namespace
}  // namespace quoplem

// What becomes of dir.lis around a run: a strict umask never makes it a file the next
// run cannot replace or delete, and a listing that cannot be made anew is not
// reported as today's.
#include <sys/stat.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/fixtures/e2e_fixture.h"

namespace quoplem::e2e {
namespace {

class StrictUmaskTest : public E2eTest, public testing::WithParamInterface<const char*> {
 protected:
  // quoplem under the umask, through a wrapper: the files of the run's shell (its
  // status, the report's file) keep the user's umask, so that a user who is not root
  // may read them back.
  RunOptions masked(RunOptions options) {
    const fs::path wrapper = work() / "masked.sh";
    write_file(wrapper, std::string("#!/bin/sh\numask ") + GetParam() + "\nexec " +
                            shell_quote(QUOPLEM_PROGRAM) + " \"$@\"\n");
    fs::permissions(wrapper, fs::perms::owner_all);
    options.program = wrapper.string();
    return options;
  }
};

// Two runs, a file added between them: the second shows it, and neither leaves a
// listing.
TEST_P(StrictUmaskTest, EveryRunListsTheDriveAsItIsNow) {
  add_file("a.txt", "", "1993-12-25 10:05");
  // The report into a file: a failure then does not wait for a key.
  ASSERT_NO_FATAL_FAILURE(start(masked({.args = {"12-25-93"}, .stdout_file = "first.txt"})));
  ASSERT_TRUE(wait_done());
  EXPECT_EQ(status(), 0) << read_file(work() / "first.txt");
  EXPECT_TRUE(no_listing_left());

  add_file("b.txt", "", "1993-12-25 11:30");
  start_over();
  ASSERT_NO_FATAL_FAILURE(start(masked({.args = {"12-25-93"}})));
  ASSERT_TRUE(wait_done());
  EXPECT_EQ(status(), 0);
  EXPECT_TRUE(screen_is(screen_->capture(),
                        {literal_row(kHeading), literal_row("Directory of " + drive().string()),
                         literal_row(entry_line("A", "TXT", "0", "12-25-93", "10:05a")),
                         literal_row(entry_line("B", "TXT", "0", "12-25-93", "11:30a")),
                         literal_row(""), free_line()}));
  EXPECT_TRUE(no_listing_left());
}

// The listing names folders that other users may not be allowed to read: whatever the
// umask, it is its owner's alone while it stands in the drive root.
TEST_P(StrictUmaskTest, TheListingIsTheOwnersAlone) {
  add_file("a.txt", "", "1993-12-25 10:05");
  const std::string mode = shell_quote(work() / "mode.txt");
  // The interpreter makes the listing under the umask; the mode is noted under the
  // user's own, so that a user who is not root may read it back.
  const std::string comspec = fake_interpreter(
      shell_quote(QUOPLEM_CMD_PATH) + " \"$@\"; (umask 077; stat -c %a dir.lis > " + mode + ")");
  ASSERT_NO_FATAL_FAILURE(
      start(masked({.args = {"12-25-93"}, .comspec = comspec, .stdout_file = "out.txt"})));
  ASSERT_TRUE(wait_done());
  EXPECT_EQ(status(), 0) << read_file(work() / "out.txt");
  EXPECT_EQ(read_file(work() / "mode.txt"), "600\n") << "umask " << GetParam();
  EXPECT_TRUE(no_listing_left());
}

INSTANTIATE_TEST_SUITE_P(Masks, StrictUmaskTest, testing::Values("022", "0277", "0222", "0777"),
                         [](const testing::TestParamInfo<const char*>& p) {
                           return std::string("Umask") + p.param;
                         });

const std::string kOldListing =
    cr_lf_lines({"Directory of /old/place", "", entry_line("OLD", "TXT", "10", "12-25-93", "9:00a"),
                 "        1 file(s)           10 bytes", "", "                  42 bytes free"});

enum class Drive { kNoInodeLeft, kRootNotWritable, kListingReadOnly };
enum class Output { kTerminal, kFile, kPipe };

struct StaleCase {
  const char* name;
  Drive drive;
  Output output = Output::kTerminal;
};

void PrintTo(const StaleCase& c, std::ostream* out) { *out << c.name; }

class StaleListingTest : public E2eTest, public testing::WithParamInterface<StaleCase> {
 protected:
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(drive(), fs::perms::owner_all, fs::perm_options::add, ignored);
    E2eTest::TearDown();
  }
};

// Yesterday's dir.lis in the root, and the interpreter cannot make today's: the old
// one stays as it was, and the run shows it and then says what the interpreter said.
// Where it may be deleted (a file system without an inode left) the run ends as any
// other; where it may not (a root its user may not write, or a dir.lis that is
// read-only, which the interpreter refuses also for the superuser), the run fails at
// the delete.
TEST_P(StaleListingTest, YesterdaysListingIsNotTakenForTodays) {
  const StaleCase& c = GetParam();
  RunOptions options{.args = {"12-25-93"}, .program = (work() / "wrapper.sh").string()};
  if (c.output == Output::kFile) options.stdout_file = "out.txt";
  std::string wrapper = "#!/bin/sh\n";
  if (c.drive == Drive::kNoInodeLeft) {
    // A tmpfs of its own, in a mount namespace of its own, full of files.
    wrapper +=
        "if [ \"$(id -u)\" = 0 ]; then share=-m; else share=-rm; fi\n"
        "exec unshare $share --propagation private sh -c '"
        "mount -t tmpfs -o size=1m,nr_inodes=16 none \"$QUOPLEM_DRIVE\" || exit 77\n"
        "printf \"%s\" \"$0\" > \"$QUOPLEM_DRIVE/dir.lis\"\n"
        "i=0; while touch \"$QUOPLEM_DRIVE/f$i\" 2>/dev/null; do i=$((i+1)); done\n"
        "touch mounted; exec \"$@\"' '" +
        kOldListing + "' " + shell_quote(QUOPLEM_PROGRAM) + " \"$@\"\n";
  } else if (c.drive == Drive::kListingReadOnly) {
    write_file(drive() / "dir.lis", kOldListing);
    fs::permissions(drive() / "dir.lis", fs::perms::owner_read | fs::perms::group_read);
    wrapper += "touch mounted\nexec " + shell_quote(QUOPLEM_PROGRAM) + " \"$@\"\n";
  } else {
    write_file(drive() / "dir.lis", kOldListing);
    fs::permissions(work(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(drive(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read |
                                 fs::perms::others_exec);
    // The superuser may write anywhere: the program runs as nobody, from copies in the
    // work folder, as its build folder may be closed to that user (as /root is).
    const fs::path bin = work() / "bin";
    fs::create_directory(bin);
    fs::copy_file(QUOPLEM_PROGRAM, bin / "quoplem");
    fs::copy_file(QUOPLEM_CMD_PATH, bin / "quoplem-cmd");
    const std::string program = shell_quote((bin / "quoplem").string());
    // Into a pipe, its reader has the terminal beside the program.
    const std::string run = c.output == Output::kPipe ? " \"$@\" | cat; exit\n" : " \"$@\"\n";
    wrapper +=
        "touch mounted\n"
        "if [ \"$(id -u)\" = 0 ]; then\n"
        "  exec setpriv --reuid=65534 --regid=65534 --clear-groups " +
        program + run +
        "fi\n"
        "exec " +
        program + run;
  }
  write_file(work() / "wrapper.sh", wrapper);
  fs::permissions(work() / "wrapper.sh", fs::perms::owner_all);
  ASSERT_NO_FATAL_FAILURE(start(options));
  if (c.output != Output::kTerminal) {
    // Nothing waits for a key: the report went to the file or the reader, and the
    // terminal has what the interpreter said, once the run has ended.
    ASSERT_TRUE(wait_done());
    const ScreenCapture screen = screen_->capture();
    EXPECT_NE(joined_rows(screen, 1, screen.height(), 80).find(older_listing_note("Access denied")),
              std::string::npos)
        << screen.dump();
    if (c.output == Output::kFile) {
      EXPECT_EQ(status(), 1);
      EXPECT_NE(read_file(work() / "out.txt").find("Path/File access error"), std::string::npos);
    }
    EXPECT_EQ(read_file_so_far(drive() / "dir.lis"), kOldListing) << screen.dump();
    return;
  }
  if (c.drive == Drive::kNoInodeLeft) {
    ASSERT_TRUE(wait_done()) << screen_->capture().dump();
    if (!fs::exists(work() / "mounted")) {
      QUOPLEM_LACKING("the right to mount a tmpfs in a mount namespace of its own");
    }
    // The old listing's report, and no failure: the note follows it.
    std::vector<Row> report = {literal_row(kHeading), literal_row("Directory of /old/place"),
                               literal_row(entry_line("OLD", "TXT", "10", "12-25-93", "9:00a")),
                               literal_row(""), literal_row("                  42 bytes free")};
    for (const Row& row : wrapped(older_listing_note("Insufficient disk space"), 80)) {
      report.push_back(row);
    }
    EXPECT_TRUE(screen_is(screen_->capture(), report));
    EXPECT_EQ(status(), 0);
    EXPECT_TRUE(terminal_given_back());
    return;
  }
  ASSERT_TRUE(screen_->wait_for_text(kHitAnyKey)) << screen_->capture().dump();
  // Below the failure and before the pause: what the interpreter said.
  EXPECT_TRUE(screen_is(screen_->capture(), older_listing_failure("Access denied")));
  screen_->send_keys({"x"});
  ASSERT_TRUE(wait_done());
  EXPECT_EQ(status(), 1);
  EXPECT_EQ(read_file(drive() / "dir.lis"), kOldListing);
  EXPECT_TRUE(terminal_given_back());
}

INSTANTIATE_TEST_SUITE_P(
    Drives, StaleListingTest,
    testing::Values(StaleCase{"NoInodeLeft", Drive::kNoInodeLeft},
                    StaleCase{"RootNotWritable", Drive::kRootNotWritable},
                    StaleCase{"RootNotWritableIntoAFile", Drive::kRootNotWritable, Output::kFile},
                    StaleCase{"RootNotWritableIntoAPipe", Drive::kRootNotWritable, Output::kPipe},
                    StaleCase{"ListingReadOnly", Drive::kListingReadOnly}),
    [](const testing::TestParamInfo<StaleCase>& p) { return p.param.name; });

}  // namespace
}  // namespace quoplem::e2e

// A drive on a FAT file system, as on a USB stick or an SD card: a vfat image mounted
// through FUSE (fusefat, which needs no kernel driver), which keeps no mode of its own
// and refuses every change of it. The listing is made there all the same, with the
// access the mount gives, and it replaces an older one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "support/fixtures/e2e_fixture.h"

namespace quoplem::e2e {
namespace {

const std::string kOldListing =
    cr_lf_lines({"Directory of /old/place", "", entry_line("OLD", "TXT", "10", "12-25-93", "9:00a"),
                 "        1 file(s)           10 bytes", "", "                  42 bytes free"});

class FatDriveTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    QUOPLEM_NEEDS_COMMAND("mkfs.vfat");
    QUOPLEM_NEEDS_COMMAND("fusefat");
    QUOPLEM_NEEDS_COMMAND("fusermount");
    const fs::path image = work() / "stick.img";
    {
      const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::ftruncate(fd, off_t{16} * 1024 * 1024), 0);
      ::close(fd);
    }
    const RunResult made = run_command({"mkfs.vfat", image.string()});
    ASSERT_EQ(made.status, 0) << made.out;
    // In UTC, as the runs read the times.
    const RunResult mounted =
        run_command({"env", "TZ=UTC", "fusefat", "-o", "rw+", image.string(), drive().string()});
    if (mounted.status != 0) QUOPLEM_LACKING("a FUSE mount of a vfat image: " << mounted.out);
    mounted_ = true;
    // fusefat may answer 0 and still not mount (no /dev/fuse for this user, say): the
    // drive is then the plain folder it was.
    struct stat drive_st{};
    struct stat work_st{};
    ASSERT_EQ(::stat(drive().c_str(), &drive_st), 0);
    ASSERT_EQ(::stat(work().c_str(), &work_st), 0);
    if (drive_st.st_dev == work_st.st_dev) {
      QUOPLEM_LACKING("a FUSE mount of a vfat image: fusefat ended with 0 and mounted nothing");
    }
    // What the mount gives a file made there, and that it refuses a change of mode.
    const fs::path probe = drive() / "probe";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    struct stat st{};
    ASSERT_EQ(::fstat(fd, &st), 0);
    mount_mode_ = st.st_mode & 07777;
    EXPECT_NE(::fchmod(fd, 0600), 0) << "the mount took a change of mode";
    ::close(fd);
    fs::remove(probe);
    add_file("notes.txt", "hello", "1993-12-25 10:04");
    write_file(drive() / "dir.lis", kOldListing);
  }

  void TearDown() override {
    screen_.reset();
    if (mounted_) run_command({"fusermount", "-u", "-z", drive().string()});
    E2eTest::TearDown();
  }

  const std::string entry = entry_line("NOTES", "TXT", "5", "12-25-93", "10:04a");
  bool mounted_ = false;
  mode_t mount_mode_ = 0;
};

TEST_F(FatDriveTest, TheDriveIsListedAndTheListingGoesAtTheEnd) {
  ASSERT_NO_FATAL_FAILURE(start({.args = {"12-25-93"}}));
  ASSERT_TRUE(wait_done()) << screen_->capture().dump();
  EXPECT_EQ(status(), 0);
  const ScreenCapture screen = screen_->capture();
  EXPECT_TRUE(
      screen_is(screen, {literal_row(kHeading), literal_row("Directory of " + drive().string()),
                         literal_row(entry), literal_row(""), free_line()}));
  EXPECT_TRUE(rows_in_colour(screen, 1, 1, kGreen));
  EXPECT_TRUE(rows_in_colour(screen, 2, 3, kCyan));
  EXPECT_TRUE(no_listing_left());
  EXPECT_TRUE(terminal_given_back());
}

// A run whose input ends at once leaves its listing: today's, in place of the old one,
// with the access of the mount.
TEST_F(FatDriveTest, TheNewListingReplacesTheOldOneWithTheAccessOfTheMount) {
  ASSERT_NO_FATAL_FAILURE(start({.args = {"12-25-93"}, .stdin_redirect = "< /dev/null"}));
  ASSERT_TRUE(wait_done()) << screen_->capture().dump();
  EXPECT_EQ(status(), 0);
  EXPECT_TRUE(screen_is(screen_->capture(), {literal_row(kHeading)}));
  const std::string listing = read_file(drive() / "dir.lis");
  EXPECT_EQ(listing.rfind("Directory of " + drive().string() + "\r\n", 0), 0u) << listing;
  EXPECT_NE(listing.find(entry + "\r\n"), std::string::npos) << listing;
  struct stat st{};
  ASSERT_EQ(::stat((drive() / "dir.lis").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, mount_mode_);
  EXPECT_EQ(names_in(drive().string()), (std::set<std::string>{"dir.lis", "notes.txt"}));
}

}  // namespace
}  // namespace quoplem::e2e

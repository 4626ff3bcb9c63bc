// A drive folder renamed while runs go on: each run lists the folder it opened at its
// start, or fails, and never reads, shows or deletes a file outside it.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "support/fixtures/e2e_fixture.h"

namespace quoplem::e2e {
namespace {

constexpr int kRuns = 60;

const std::string kForged =
    cr_lf_lines({"Directory of /forged", "", entry_line("FORGED", "TXT", "1", "12-25-93", "9:00a"),
                 "        1 file(s)            1 bytes", "", "                  42 bytes free"});

// Swaps the names `a` and `b` in a loop while it lives, as the user nobody if asked;
// a short pause after each swap lets many runs find either one in place at their start.
class Swapper {
 public:
  Swapper(const std::string& a, const std::string& b, bool as_nobody) : pid_(fork()) {
    if (pid_ == 0) {
      if (as_nobody && !become_nobody()) _exit(125);
      for (;;) {
        renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
        usleep(300);
      }
    }
  }
  ~Swapper() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  Swapper(const Swapper&) = delete;
  Swapper& operator=(const Swapper&) = delete;
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_;
};

class DriveRenameTest : public E2eTest {};

// The probe that found the fault: a sticky folder where another user owns the drive
// folder and a link beside it to a victim's folder, and swaps the two names all the
// while; the superuser runs quoplem on the drive again and again, its report into a
// file. As anyone else, the same with the user's own folders.
TEST_F(DriveRenameTest, ARunNeverReachesOutsideTheFolderItOpened) {
  const bool root = geteuid() == 0;
  ASSERT_EQ(chmod(work().c_str(), 0755), 0);
  const std::string place = work() / "sticky";
  const std::string drive = place + "/drv";
  const std::string link = place + "/link";
  const std::string victim = work() / "victim";
  make_folder(place);
  ASSERT_EQ(chmod(place.c_str(), 01777), 0);
  make_folder(drive);
  make_folder(victim);
  make_file(drive + "/drive.txt", 1, utc(1993, 12, 25, 10, 5));
  make_file(victim + "/victim.txt", 1, utc(1993, 12, 25, 10, 5));
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  if (root) {
    ASSERT_EQ(chown(drive.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(lchown(link.c_str(), kNobody, kNobody), 0);
  }
  const std::string victim_listing = victim + "/dir.lis";
  write_file(work() / "forged", kForged);
  write_file(victim_listing, kForged);
  // After each run, what the victim's dir.lis then held; and the forged one put back.
  const std::string loop = "i=0; while [ $i -lt " + std::to_string(kRuns) + " ]; do " +
                           shell_quote(QUOPLEM_PROGRAM) +
                           " 12-25-93 > out.$i; echo $? > status.$i; "
                           "cat victim/dir.lis > victim.$i 2>/dev/null; cp forged victim/dir.lis; "
                           "i=$((i+1)); done";
  write_file(work() / "loop.sh", "#!/bin/sh\n" + loop + "\n");
  fs::permissions(work() / "loop.sh", fs::perms::owner_all);

  {
    Swapper swapper(drive, link, root);
    ASSERT_TRUE(swapper.started());
    ASSERT_NO_FATAL_FAILURE(start({.before = "export QUOPLEM_DRIVE=" + shell_quote(drive),
                                   .program = (work() / "loop.sh").string()}));
    ASSERT_TRUE(wait_done(60s));
  }
  int drive_runs = 0;
  int victim_runs = 0;
  for (int run = 0; run < kRuns; ++run) {
    const std::string n = std::to_string(run);
    const std::string out = read_file(work() / ("out." + n));
    std::string what = "run " + n + " (status ";
    what += read_file(work() / ("status." + n));
    what += "):\n" + out;
    EXPECT_EQ(out.find("FORGED"), std::string::npos) << "the victim's dir.lis was read, " << what;
    // Each folder's file under that folder's own path, or not at all: the drive's under
    // either name it has while the names are swapped, as an interpreter that finds the
    // path no longer leads to the drive names the folder it stands in.
    const bool listed_drive =
        out.find("Directory of " + drive + "\r\nDRIVE    TXT ") != std::string::npos ||
        out.find("Directory of " + link + "\r\nDRIVE    TXT ") != std::string::npos;
    const bool listed_victim =
        out.find("Directory of " + victim + "\r\nVICTIM   TXT ") != std::string::npos;
    EXPECT_EQ(count_of(out, "DRIVE    TXT "), listed_drive ? 1u : 0u) << what;
    EXPECT_EQ(count_of(out, "VICTIM   TXT "), listed_victim ? 1u : 0u)
        << "the victim's files under another header, " << what;
    if (listed_drive) ++drive_runs;
    // A run whose start found the victim's folder under the drive's path had that
    // folder for its drive, and its listing went as any listing of the drive goes.
    if (listed_victim) {
      ++victim_runs;
      continue;
    }
    EXPECT_EQ(read_file(work() / ("victim." + n)), kForged)
        << "the victim's dir.lis was deleted or written, " << what;
  }
  // Enough runs found the drive where it belongs for the test to say anything.
  EXPECT_GE(drive_runs, 10) << victim_runs << " runs listed the victim's folder";
}

}  // namespace
}  // namespace quoplem::e2e

// A run ended by a signal from outside once its listing is written deletes the
// listing as its normal end would, then ends by that signal: with the terminal's
// handlers in force (put back as the user had it), and without any terminal at all.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ostream>
#include <string>

#include "support/fixtures/e2e_fixture.h"

namespace quoplem::e2e {
namespace {

enum class Phase { kScan, kFailurePause };

struct ScanSignalCase {
  const char* name;
  int signal;
  Phase phase;
};
void PrintTo(const ScanSignalCase& c, std::ostream* out) { *out << c.name; }

class ScanSignalTest : public E2eTest, public testing::WithParamInterface<ScanSignalCase> {};

// The scan is held at its first key poll: standard input is a fifo that stays open
// and empty. A run that has failed (an empty listing) keeps its listing, as its own
// end would.
TEST_P(ScanSignalTest, DeletesTheListingAsTheEndWouldThenEndsByTheSignal) {
  const ScanSignalCase& c = GetParam();
  add_file("a.txt", "", "1993-12-25 10:05");
  RunOptions options{.args = {"12-25-93"}};
  if (c.phase == Phase::kScan) {
    options.before = "mkfifo hold && exec 3<>hold";
    options.stdin_redirect = "< hold";
  } else {
    options.comspec = fake_interpreter(": > dir.lis");
  }
  ASSERT_NO_FATAL_FAILURE(start(options));
  ASSERT_TRUE(screen_->wait_for_text(c.phase == Phase::kScan ? kHeading : kHitAnyKey));
  ASSERT_TRUE(fs::exists(drive() / "dir.lis"));
  const pid_t pid = program_pid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, c.signal), 0);
  ASSERT_TRUE(wait_done());

  EXPECT_EQ(status(), 128 + c.signal);
  if (c.phase == Phase::kScan) {
    EXPECT_TRUE(no_listing_left());
  } else {
    EXPECT_TRUE(fs::exists(drive() / "dir.lis"));
  }
  EXPECT_TRUE(fs::exists(drive() / "a.txt"));
  EXPECT_TRUE(terminal_given_back());
}

INSTANTIATE_TEST_SUITE_P(
    Signals, ScanSignalTest,
    testing::Values(ScanSignalCase{"TermDuringTheScan", SIGTERM, Phase::kScan},
                    ScanSignalCase{"HupDuringTheScan", SIGHUP, Phase::kScan},
                    ScanSignalCase{"Usr1DuringTheScan", SIGUSR1, Phase::kScan},
                    ScanSignalCase{"AlrmDuringTheScan", SIGALRM, Phase::kScan},
                    ScanSignalCase{"TermInTheFailurePause", SIGTERM, Phase::kFailurePause},
                    ScanSignalCase{"Usr2InTheFailurePause", SIGUSR2, Phase::kFailurePause}),
    [](const testing::TestParamInfo<ScanSignalCase>& p) { return p.param.name; });

// No terminal at all, as under CI: a session of its own, the report into a file.
TEST(ScanSignalWithoutTerminalTest, DeletesTheListingThenEndsByTheSignal) {
  for (int signal_number : {SIGTERM, SIGHUP, SIGINT, SIGUSR1}) {
    const TempDir folder;
    const fs::path work = folder.path();
    const fs::path drive = work / "drive";
    fs::create_directories(drive);
    write_file(drive / "a.txt", "");
    int hold[2];
    ASSERT_EQ(pipe(hold), 0);
    const std::string out = work / "out.txt";
    pid_t pid = fork();
    if (pid == 0) {
      int report = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (setsid() < 0 || report < 0 || dup2(hold[0], 0) < 0 || dup2(report, 1) < 0 ||
          dup2(report, 2) < 0) {
        _exit(126);
      }
      close(hold[1]);
      const std::string env_drive = "QUOPLEM_DRIVE=" + drive.string();
      const std::string env_home = "HOME=" + work.string();
      char* argv[] = {const_cast<char*>(QUOPLEM_PROGRAM), const_cast<char*>("12-25-93"), nullptr};
      char* envp[] = {const_cast<char*>(env_drive.c_str()), const_cast<char*>(env_home.c_str()),
                      const_cast<char*>("TZ=UTC"), nullptr};
      execve(argv[0], argv, envp);
      _exit(127);
    }
    close(hold[0]);
    ASSERT_GT(pid, 0);
    // Held at its first key poll once the heading is out.
    const bool scanning = wait_until([&] {
      return read_file_so_far(out).find("These are all the files saved on") != std::string::npos;
    });
    const bool listed = fs::exists(drive / "dir.lis");
    kill(pid, signal_number);
    int status = 0;
    waitpid(pid, &status, 0);
    close(hold[1]);
    EXPECT_TRUE(scanning) << read_file_so_far(out);
    EXPECT_TRUE(listed);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number)
        << strsignal(signal_number) << " " << status;
    EXPECT_FALSE(fs::exists(drive / "dir.lis")) << strsignal(signal_number);
    EXPECT_TRUE(fs::exists(drive / "a.txt"));
  }
}

}  // namespace
}  // namespace quoplem::e2e

// What a script sees of a run that did not do what was asked: its exit status, and on
// standard error why, for an output the system refused, descriptors closed or too few,
// an interpreter ended by a limit, and a drive that may not be written.
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "support/fixtures/e2e_fixture.h"

namespace quoplem::e2e {
namespace {

struct Ended {
  int status = -1;  // the exit status; -1 when it did not exit
  std::string out;  // standard output, when it went to a file
  std::string err;
};

// The built quoplem in a session of its own (no terminal, as under CI) on `drive`, with
// `arguments`; `in_child` arranges its descriptors and limits just before it starts.
// The descriptors the start opened for itself are closed across the start.
Ended run_alone(const fs::path& work, const fs::path& drive,
                const std::vector<std::string>& arguments, const std::function<void()>& in_child) {
  std::vector<std::string> argv = {QUOPLEM_PROGRAM};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const std::string out = work / "out.txt";
  const std::string err = work / "err.txt";
  std::vector<std::string> environment = {"QUOPLEM_DRIVE=" + drive.string(),
                                          "HOME=" + work.string(), "TZ=UTC"};
  const pid_t pid = start_program(argv, work, err, environment, [&] {
    if (setsid() < 0) _exit(126);
    in_child();
    syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
  });
  const int status = wait_for(pid);
  Ended ended;
  ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  ended.out = read_file_so_far(out);
  ended.err = read_file_so_far(err);
  return ended;
}

// Standard output into out.txt in `work`.
void output_to_file(const fs::path& work) {
  const int fd = open((work / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || dup2(fd, 1) != 1) _exit(126);
}

class FailureCausesTest : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(drive());
    write_file(drive() / "a.txt", "1");
  }
  fs::path work() const { return folder_.path(); }
  fs::path drive() const { return work() / "drive"; }

 private:
  TempDir folder_;
};

// A full disk refuses the output: the run, the usage and the version end with 1, and
// standard error says so in one line.
TEST_F(FailureCausesTest, OutputTheSystemRefusedEndsWithOne) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, {"12-25-93"}, {"--help"}, {"--version"}}) {
    const Ended ended = run_alone(work(), drive(), arguments, [] {
      const int full = open("/dev/full", O_WRONLY);
      if (full < 0 || dup2(full, 1) != 1) _exit(126);
    });
    const std::string what = arguments.empty() ? "no arguments" : arguments.front();
    EXPECT_EQ(ended.status, 1) << what;
    EXPECT_EQ(ended.err, "quoplem: write error: No space left on device\n") << what;
  }
}

// With descriptors 0, 1 and 2 closed, nothing opened later takes their place: the run
// goes as with /dev/null for all three, its input ending at the first poll (so the
// listing stays, as it does then), and nothing else is written into the drive.
TEST_F(FailureCausesTest, ClosedStandardDescriptorsAreNotTakenByFiles) {
  const Ended ended = run_alone(work(), drive(), {"12-25-93"}, [] {
    close(0);
    close(1);
    close(2);
  });
  EXPECT_EQ(ended.status, 0);
  EXPECT_EQ(names_in(drive()), (std::set<std::string>{"a.txt", "dir.lis"}));
  EXPECT_EQ(read_file_so_far(drive() / "dir.lis").rfind("Directory of " + drive().string(), 0), 0u);
}

// Each limit on descriptors below what a run needs: the run fails with the system's
// reason on standard error, never with a report that hides it.
TEST_F(FailureCausesTest, TooFewDescriptorsSayTooManyOpenFiles) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's check of an object's type takes a pipe of its own, which the one
  // descriptor left at 4 cannot give.
  constexpr rlim_t kLowest = 5;
#else
  constexpr rlim_t kLowest = 4;
#endif
  int failed = 0;
  for (rlim_t limit = kLowest; limit <= 13; ++limit) {
    const fs::path& work = this->work();
    const Ended ended = run_alone(work, drive(), {"12-25-93"}, [&work, limit] {
      output_to_file(work);
      const rlimit descriptors{limit, limit};
      if (setrlimit(RLIMIT_NOFILE, &descriptors) != 0) _exit(126);
    });
    const std::string what = "limit " + std::to_string(limit) + ": " + ended.out + ended.err;
    if (ended.status == 0) {
      EXPECT_EQ(ended.err, "") << what;
      continue;
    }
    ++failed;
    EXPECT_EQ(ended.status, 1) << what;
    EXPECT_NE(ended.err.find("Too many open files\n"), std::string::npos) << what;
    EXPECT_EQ(ended.out.find("Illegal function call"), std::string::npos) << what;
  }
  // The lowest limit leaves the run no descriptor for the interpreter's start.
  EXPECT_GT(failed, 0);
}

// A file size limit below the listing's size ends the interpreter by SIGXFSZ: the
// report gives the nearest fixed text, standard error the signal, and nothing is left.
TEST_F(FailureCausesTest, AnInterpreterEndedByTheFileSizeLimitIsNamed) {
  for (int i = 0; i < 60; ++i) write_file(drive() / ("file" + std::to_string(i) + ".txt"), "");
  const fs::path work = this->work();
  const Ended ended = run_alone(work, drive(), {"12-25-93"}, [&work] {
    output_to_file(work);
    const rlimit size{1024, 1024};
    if (setrlimit(RLIMIT_FSIZE, &size) != 0) _exit(126);
  });
  EXPECT_EQ(ended.status, 1);
  EXPECT_NE(ended.out.find("\r\nDevice fault in module QUOPLEM  at address "), std::string::npos)
      << ended.out;
  EXPECT_EQ(ended.err,
            "quoplem: the listing command was ended by signal SIGXFSZ (File size limit "
            "exceeded)\n");
  std::set<std::string> expected = {"a.txt"};
  for (int i = 0; i < 60; ++i) expected.insert("file" + std::to_string(i) + ".txt");
  EXPECT_EQ(names_in(drive()), expected);
}

// The drive on a read-only file system (a tmpfs mounted read-only in a mount namespace
// of its own): the write-protected medium's text, and the reason with the path.
TEST_F(FailureCausesTest, AReadOnlyDriveSaysSo) {
  const std::string script =
      "if [ \"$(id -u)\" = 0 ]; then share=-m; else share=-rm; fi\n"
      "unshare $share true 2>/dev/null || exit 77\n"
      "exec unshare $share --propagation private sh -c '"
      "mount -t tmpfs -o ro none \"$QUOPLEM_DRIVE\" || exit 77\n"
      "exec \"$0\" 12-25-93' " +
      shell_quote(QUOPLEM_PROGRAM) + "\n";
  write_file(work() / "wrapper.sh", "#!/bin/sh\n" + script);
  fs::permissions(work() / "wrapper.sh", fs::perms::owner_all);
  const std::string out = work() / "out.txt";
  const std::string err = work() / "err.txt";
  const pid_t pid = start_program({"/bin/sh", (work() / "wrapper.sh").string()}, work(), err,
                                  {"QUOPLEM_DRIVE=" + drive().string(), "HOME=" + work().string(),
                                   "TZ=UTC", "PATH=/usr/sbin:/usr/bin:/sbin:/bin"},
                                  [&out] {
                                    if (setsid() < 0) _exit(126);
                                    const int fd =
                                        open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                                    if (fd < 0 || dup2(fd, 1) != 1) _exit(126);
                                  });
  const int status = wait_for(pid);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) {
    QUOPLEM_LACKING("the right to mount a tmpfs in a mount namespace of its own");
  }
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string report = read_file_so_far(out);
  EXPECT_NE(report.find("\r\nPermission denied in module QUOPLEM  at address "), std::string::npos)
      << report;
  EXPECT_EQ(read_file_so_far(err),
            "Access denied\r\nquoplem: cannot write '" + fs::canonical(drive()).string() +
                "/dir.lis' in the drive (named by QUOPLEM_DRIVE): Read-only file system\n");
}

class ClosedOutputTest : public E2eTest {};

// Standard output closed on a terminal: the terminal is not taken for it, and the
// report goes nowhere.
TEST_F(ClosedOutputTest, TheReportDoesNotReachTheTerminal) {
  add_file("a.txt", "", "1993-12-25 10:05");
  ASSERT_NO_FATAL_FAILURE(start({.args = {"12-25-93"}, .stdin_redirect = ">&-"}));
  ASSERT_TRUE(wait_done());
  EXPECT_EQ(status(), 0);
  EXPECT_TRUE(screen_is(screen_->capture(), {}));
  EXPECT_TRUE(no_listing_left());
  EXPECT_TRUE(terminal_given_back());
}

}  // namespace
}  // namespace quoplem::e2e

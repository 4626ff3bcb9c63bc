// A run ended by a signal from outside once its listing is written deletes the
// listing as its normal end would, then ends by that signal: with the terminal's
// handlers in force (put back as the user had it), and without any terminal at all.
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/fixtures/e2e_fixture.h"

namespace quoplem::e2e {
namespace {

enum class Phase { kScan, kFailurePause };

// A signal and the phase of the run it comes in.
struct PhaseCase {
  const char* name;
  int signal;
  Phase phase;
};
void PrintTo(const PhaseCase& c, std::ostream* out) { *out << c.name; }

class ScanSignalTest : public E2eTest, public testing::WithParamInterface<PhaseCase> {};

// The scan is held at its first key poll: standard input is a fifo that stays open
// and empty. A run that has failed (an empty listing) keeps its listing, as its own
// end would.
TEST_P(ScanSignalTest, DeletesTheListingAsTheEndWouldThenEndsByTheSignal) {
  const PhaseCase& c = GetParam();
  add_file("a.txt", "", "1993-12-25 10:05");
  RunOptions options{.args = {"12-25-93"}};
  if (c.phase == Phase::kScan) {
    options.before = "mkfifo hold && exec 3<>hold";
    options.stdin_redirect = "< hold";
  } else {
    options.comspec = fake_interpreter(": > dir.lis");
  }
  ASSERT_NO_FATAL_FAILURE(start(options));
  ASSERT_NO_FATAL_FAILURE(end_run(
      [&] {
        return screen_->wait_for_text(c.phase == Phase::kScan ? kHeading : kHitAnyKey) &&
               fs::exists(drive() / "dir.lis");
      },
      [&] { return send_signal(c.signal); }));

  EXPECT_TRUE(ended_by_signal(c.signal));
  if (c.phase == Phase::kScan) {
    EXPECT_TRUE(no_listing_left());
  } else {
    EXPECT_TRUE(fs::exists(drive() / "dir.lis"));
  }
  EXPECT_TRUE(fs::exists(drive() / "a.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    Signals, ScanSignalTest,
    testing::Values(PhaseCase{"TermDuringTheScan", SIGTERM, Phase::kScan},
                    PhaseCase{"HupDuringTheScan", SIGHUP, Phase::kScan},
                    PhaseCase{"Usr1DuringTheScan", SIGUSR1, Phase::kScan},
                    PhaseCase{"AlrmDuringTheScan", SIGALRM, Phase::kScan},
                    PhaseCase{"TermInTheFailurePause", SIGTERM, Phase::kFailurePause},
                    PhaseCase{"Usr2InTheFailurePause", SIGUSR2, Phase::kFailurePause}),
    [](const testing::TestParamInfo<PhaseCase>& p) { return p.param.name; });

class PlainEndTest : public E2eTest, public testing::WithParamInterface<PhaseCase> {};

// On a terminal without sequences the run writes plain lines. A signal that ends it
// while a line is being written (the write held by a terminal that takes no output for
// now, as Ctrl-S holds it) waits until the line is out; one that comes while the last
// line is open (the failure pause's) ends that line. The shell's next words begin a
// line of their own.
TEST_P(PlainEndTest, TheLastLineIsWholeAndTheShellsNextWordsStartALine) {
  const PhaseCase& c = GetParam();
  add_file("a.txt", "", "1993-12-25 10:05");
  RunOptions options{.args = {"12-25-93"},
                     .comspec = "/nonexistent",
                     .before = "export TERM=dumb",
                     .after = "echo next",
                     .shell_messages_aside = true};
  if (c.phase == Phase::kScan)
    options.comspec = fake_interpreter(gate_action() + "; " + real_interpreter_call());
  ASSERT_NO_FATAL_FAILURE(start(options));
  std::vector<Row> last_lines;
  if (c.phase == Phase::kScan) {
    // The heading is the first write after the listing.
    last_lines = {literal_row(kAnnounce), literal_row(kHeading)};
    ASSERT_NO_FATAL_FAILURE(end_run(
        [&] {
          if (!wait_for_gate() || !screen_->hold_output(true)) return false;
          open_gate();
          const pid_t pid = program_pid();
          return wait_until([&] { return waits_in_write(pid, 1); });
        },
        [&] {
          testing::AssertionResult sent = send_signal(c.signal);
          // The end has come; only a write that waits for it holds the run now.
          if (!screen_->hold_output(false)) return testing::AssertionFailure() << "held";
          return sent;
        }));
  } else {
    last_lines = {literal_row(""), failure_line("Illegal function call"), literal_row(""),
                  literal_row(kHitAnyKey)};
    ASSERT_NO_FATAL_FAILURE(end_run([&] { return screen_->wait_for_text(kHitAnyKey); },
                                    [&] { return send_signal(c.signal); }));
  }
  screen_->hold_output(false);
  ASSERT_TRUE(wait_done());
  EXPECT_TRUE(ended_by_signal(c.signal));
  last_lines.push_back(literal_row("next"));
  EXPECT_TRUE(screen_is(screen_->capture(), last_lines));
}

INSTANTIATE_TEST_SUITE_P(
    Signals, PlainEndTest,
    testing::Values(PhaseCase{"TermDuringTheScan", SIGTERM, Phase::kScan},
                    PhaseCase{"HupDuringTheScan", SIGHUP, Phase::kScan},
                    PhaseCase{"TermInTheFailurePause", SIGTERM, Phase::kFailurePause},
                    PhaseCase{"HupInTheFailurePause", SIGHUP, Phase::kFailurePause}),
    [](const testing::TestParamInfo<PhaseCase>& p) { return p.param.name; });

struct AppearsCase {
  const char* name;
  int signal;
  bool to_interpreter;  // else to the program
  int status;
};
void PrintTo(const AppearsCase& c, std::ostream* out) { *out << c.name; }

class ListingAppearsTest : public E2eTest, public testing::WithParamInterface<AppearsCase> {};

// Waits until the name `name` is made or moved into the folder watched by `watch`.
bool wait_for_name(int watch, const std::string& name) {
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  alignas(inotify_event) char buffer[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{.fd = watch, .events = POLLIN, .revents = 0};
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t got = read(watch, buffer, sizeof buffer);
    for (ssize_t at = 0; got > 0 && at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->len > 0 && name == event->name) return true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return false;
}

// The first child of `pid`, as the system lists them; -1 for none.
pid_t child_of(pid_t pid) {
  std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                         "/children");
  pid_t child = -1;
  return children >> child ? child : -1;
}

// A signal to the program the moment the interpreter puts dir.lis in place (which the
// test sees through inotify), before the program has opened it: the run ends by the
// signal without leaving the listing. The scan would then wait at its first poll
// (standard input an empty fifo kept open), so the program is still there for a
// signal that comes late. Sent instead to the interpreter once it has put the listing
// in place (it then waits at a gate), a signal from outside leaves the run to go on
// and delete the listing at its end, and an interrupt ends the run, which takes the
// listing away as a signal to it would.
TEST_P(ListingAppearsTest, LeavesNoListing) {
  const AppearsCase& c = GetParam();
  for (int i = 0; i < 50; ++i) add_file("f" + std::to_string(i) + "/a.txt", "", "1993-12-25 10:05");
  const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, drive().c_str(), IN_CREATE | IN_MOVED_TO), 0);
  RunOptions options{.args = {"12-25-93"}};
  if (c.to_interpreter) {
    // The real interpreter writes the listing; then this one waits in its place.
    options.comspec = fake_interpreter(shell_quote(QUOPLEM_CMD_PATH) + " \"$@\"; " + gate_action());
  } else {
    options.before = "mkfifo hold && exec 3<>hold";
    options.stdin_redirect = "< hold";
  }
  ASSERT_NO_FATAL_FAILURE(start(options));
  pid_t target = -1;
  ASSERT_NO_FATAL_FAILURE(end_run(
      [&] {
        bool appeared = false;
        if (c.to_interpreter) {
          appeared = wait_for_gate() && fs::exists(drive() / "dir.lis");
          target = child_of(program_pid());
        } else {
          appeared = wait_for_name(watch, "dir.lis");
          // Written before the program started, so there by now: read without a wait.
          const std::string noted = read_file_so_far(work() / "pid");
          target = noted.empty() ? -1 : static_cast<pid_t>(std::stoi(noted));
        }
        close(watch);
        return appeared && target > 0;
      },
      [&] { return send_signal(c.signal, target); }));

  EXPECT_EQ(status(), c.status);
  EXPECT_TRUE(no_listing_left());
  EXPECT_TRUE(terminal_given_back());
}

INSTANTIATE_TEST_SUITE_P(
    Signals, ListingAppearsTest,
    testing::Values(AppearsCase{"TermToTheProgram", SIGTERM, false, 128 + SIGTERM},
                    AppearsCase{"HupToTheProgram", SIGHUP, false, 128 + SIGHUP},
                    AppearsCase{"IntToTheProgram", SIGINT, false, 128 + SIGINT},
                    AppearsCase{"Usr1ToTheProgram", SIGUSR1, false, 128 + SIGUSR1},
                    AppearsCase{"TermToTheInterpreter", SIGTERM, true, 0},
                    AppearsCase{"IntToTheInterpreter", SIGINT, true, 128 + SIGINT}),
    [](const testing::TestParamInfo<AppearsCase>& p) { return p.param.name; });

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
    // The report goes where the errors go; the scan's first poll waits on a pipe that
    // stays open and empty.
    const pid_t pid =
        start_program({QUOPLEM_PROGRAM, "12-25-93"}, work, out,
                      {"QUOPLEM_DRIVE=" + drive.string(), "HOME=" + work.string(), "TZ=UTC"}, [&] {
                        if (setsid() < 0 || dup2(hold[0], 0) < 0 || dup2(2, 1) < 0) _exit(126);
                        close(hold[1]);
                      });
    close(hold[0]);
    ASSERT_GT(pid, 0);
    // Held at its first key poll once the heading is out.
    const bool scanning = wait_until([&] {
      return read_file_so_far(out).find("These are all the files saved on") != std::string::npos;
    });
    const bool listed = fs::exists(drive / "dir.lis");
    kill(pid, signal_number);
    const int status = wait_for(pid);
    close(hold[1]);
    EXPECT_TRUE(scanning) << read_file_so_far(out);
    EXPECT_TRUE(listed);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number)
        << strsignal(signal_number) << " " << status;
    EXPECT_FALSE(fs::exists(drive / "dir.lis")) << strsignal(signal_number);
    EXPECT_TRUE(fs::exists(drive / "a.txt"));
  }
}

// The fcntl calls of a run of quoplem in order, as strace names them; `trace` holds
// strace's lines for openat and fcntl alone (fcntl64 where the system call has that
// name, as on i386). The number (from 1) of the first that copies a descriptor to 3
// or above after the open of dir.lis for reading: the step that arms the listing's
// removal on the opened file. 0 when there is none.
int arming_fcntl_after_the_open(const std::string& trace) {
  std::istringstream lines(trace);
  std::string line;
  int count = 0;
  bool opened = false;
  while (std::getline(lines, line)) {
    if (line.rfind("openat(", 0) == 0 && line.find("\"dir.lis\"") != std::string::npos &&
        line.find("O_RDONLY") != std::string::npos && line.find("O_PATH") == std::string::npos) {
      opened = true;
    } else if (line.rfind("fcntl(", 0) == 0 || line.rfind("fcntl64(", 0) == 0) {
      ++count;
      if (opened && line.find("F_DUPFD_CLOEXEC, 3)") != std::string::npos) return count;
    }
  }
  return 0;
}

// The removal moves from "any new dir.lis" to the file the program opened: a signal
// while it moves (held there by a tracer that makes that step's system call last) is
// taken once the removal stands again, and the listing goes.
TEST(ListingOpenedSignalTest, ASignalWhileTheRemovalMovesToTheOpenedFileRemovesIt) {
  QUOPLEM_NEEDS_COMMAND("strace");
  const TempDir folder;
  const fs::path work = folder.path();
  const fs::path drive = work / "drive";
  fs::create_directories(drive);
  write_file(drive / "a.txt", "");
  const std::vector<std::string> environment{"QUOPLEM_DRIVE=" + drive.string(),
                                             "HOME=" + work.string(), "TZ=UTC",
                                             "ASAN_OPTIONS=detect_leaks=0"};
  // One run, each time: no terminal, the scan's first poll waiting on a pipe that stays
  // open and empty.
  auto run = [&](const std::vector<std::string>& tracer,
                 const std::function<void(pid_t)>& meanwhile) {
    int hold[2];
    if (pipe(hold) != 0) return -1;
    std::vector<std::string> argv = tracer;
    argv.insert(argv.end(), {QUOPLEM_PROGRAM, "12-25-93"});
    const pid_t pid = start_program(argv, work, work / "out.txt", environment, [&] {
      if (setsid() < 0 || dup2(hold[0], 0) < 0 || dup2(2, 1) < 0) _exit(126);
      close(hold[1]);
    });
    close(hold[0]);
    if (pid > 0) meanwhile(pid);
    const int status = pid > 0 ? wait_for(pid) : -1;
    close(hold[1]);
    return status;
  };
  const std::string trace = work / "trace";
  // "?": a name this architecture lacks is no error.
  run({"/usr/bin/env", "strace", "-qq", "-o", trace, "-e", "trace=openat,fcntl,?fcntl64"},
      [&](pid_t tracer) {
        wait_until([&] {
          return read_file_so_far(work / "out.txt").find("These are all") != std::string::npos;
        });
        kill(child_of(tracer), SIGTERM);
      });
  const int step = arming_fcntl_after_the_open(read_file_so_far(trace));
  ASSERT_GT(step, 0) << read_file_so_far(trace);
  ASSERT_FALSE(fs::exists(drive / "dir.lis"));

  const std::string inject =
      "inject=fcntl,?fcntl64:delay_exit=1500000:when=" + std::to_string(step);
  bool listed = false;
  const int status = run({"/usr/bin/env", "strace", "-qq", "-o", "/dev/null", "-e",
                          "trace=fcntl,?fcntl64", "-e", inject},
                         [&](pid_t tracer) {
                           listed = wait_until([&] { return fs::exists(drive / "dir.lis"); });
                           // Well inside the second and a half that step now lasts.
                           std::this_thread::sleep_for(std::chrono::milliseconds(300));
                           const std::string noted = read_file_so_far(work / "out.txt");
                           EXPECT_EQ(noted.find("These are all"), std::string::npos) << noted;
                           // The tracer ends as quoplem did.
                           kill(child_of(tracer), SIGTERM);
                         });
  EXPECT_TRUE(listed);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_FALSE(fs::exists(drive / "dir.lis"));
  EXPECT_TRUE(fs::exists(drive / "a.txt"));
}

}  // namespace
}  // namespace quoplem::e2e

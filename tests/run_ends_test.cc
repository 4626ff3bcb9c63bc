// Every way a run ends, and a stop and `fg` wherever a run waits: afterwards the cursor
// stands at the console's output position, shown, in the user's colours and modes, and
// the shell's next line begins there.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/fixtures/e2e_fixture.h"

namespace quoplem::e2e {
namespace {

// Where the run stands when the test acts.
enum class Place {
  kEnd,           // nowhere: the run goes to its end
  kTurnedAway,    // the date is turned away
  kKeyStop,       // a key typed while the listing is made stops the scan after a line
  kListing,       // the interpreter makes the listing (held at the gate)
  kScanWaiting,   // the scan waits in its key poll: standard input is a fifo held open
  kScanReading,   // the scan drops a long run of NUL bytes, polling without a wait
  kFailurePause,  // the failure report waits for a key
  kLockWait,      // another holds the drive's lock
};

enum class Act {
  kNothing,    // the run ends by itself
  kSignal,     // `signal` sent to the program
  kKeys,       // `key` typed at the terminal
  kStopAndFg,  // stopped, brought back with fg, then let go on to its end
  // As kStopAndFg, the program started by a shell of its own (sh -c), as scripts start
  // it: that shell stops first, and the interactive one takes the terminal, before the
  // stop reaches the rest of the job, whose process group is then in the background.
  kJobStopsFirst,
};

struct EndCase {
  const char* name;
  Place place;
  Act act;
  int signal = 0;
  const char* key = "";
};

struct Cursor {
  int row;
  int column;
};

struct TableCase {
  EndCase end;
  int width;
};
void PrintTo(const TableCase& c, std::ostream* out) { *out << c.end.name << c.width; }

const std::string kWaiting = "Waiting for another run on this drive to end...";
const std::string kDirectory = "Directory of /drive";
const std::string kEntry = entry_line("A", "TXT", "1", "12-25-93", "10:05a");
// As wide as a narrow screen, so that its line end follows a pending wrap there.
const std::string kFree = std::string(24, ' ') + "12345 bytes free";
// The line the scan is reading at kScanReading: "X", then the NUL bytes.
const std::string kReading = "X";

class RunEndTest : public E2eTest, public testing::WithParamInterface<TableCase> {
 protected:
  int width() const { return GetParam().width; }
  const EndCase& end() const { return GetParam().end; }
  bool stops() const { return end().act == Act::kStopAndFg || end().act == Act::kJobStopsFirst; }

  std::vector<Row> rows(const std::vector<std::string>& lines) const {
    std::vector<Row> out;
    for (const std::string& line : lines) {
      for (const Row& row : wrapped(line, width())) out.push_back(row);
    }
    return out;
  }
  std::vector<Row> heading() const {
    // Narrow, the room rule puts the date on a row of its own.
    return width() >= static_cast<int>(kHeading.size())
               ? rows({kHeading})
               : rows({"These are all the files saved on", "12-25-93."});
  }
  static std::vector<Row> plus(std::vector<Row> a, const std::vector<Row>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }
  std::vector<Row> whole_report() const {
    return plus(heading(), rows({kDirectory, kEntry, "", kFree}));
  }
  std::vector<Row> stopped_after_first_line() const {
    return plus(heading(), rows({"", kDirectory}));
  }
  std::vector<Row> failure_report() const {
    std::vector<Row> report{literal_row("")};
    if (width() == 80) {
      report.push_back(failure_line("Illegal function call"));
    } else {
      report.push_back(literal_row("Illegal function call in module QUOPLEM"));
      report.push_back(pattern_row(" at address [0-9A-F]{4}:[0-9A-F]{4}"));
    }
    report.push_back(literal_row(""));
    report.push_back(literal_row(kHitAnyKey));
    return report;
  }

  // What the screen shows when the test acts.
  std::vector<Row> at_the_place() const {
    switch (end().place) {
      case Place::kEnd:
        return whole_report();
      case Place::kTurnedAway:
        return rows({"1-5-93 is not a valid date.", "Format is mm-dd-yy."});
      case Place::kKeyStop:
        return stopped_after_first_line();
      case Place::kListing:
        return rows({kAnnounce});
      case Place::kScanWaiting:
        return heading();
      case Place::kScanReading:
        return plus(heading(), rows({kDirectory, kEntry}));
      case Place::kFailurePause:
        return failure_report();
      case Place::kLockWait:
        return rows({kWaiting});
    }
    return {};
  }

  // What the screen shows once the run has ended, and where the cursor then stands.
  struct Ending {
    std::vector<Row> rows;
    Cursor cursor;
  };
  Ending at_the_end() const {
    std::vector<Row> shown = at_the_place();
    if (stops()) {
      switch (end().place) {
        case Place::kListing:
        case Place::kLockWait:
          shown = whole_report();
          break;
        case Place::kScanWaiting:
          shown = stopped_after_first_line();
          break;
        case Place::kScanReading:
          shown = plus(shown, rows({"", kReading}));
          break;
        default:
          break;
      }
    }
    const int used = static_cast<int>(shown.size());
    // The pause ends with a line end after its key; a signal comes before it.
    if (end().place == Place::kFailurePause && end().act == Act::kSignal) {
      return {shown, Cursor{used, static_cast<int>(kHitAnyKey.size()) + 1}};
    }
    return {shown, Cursor{used + 1, 1}};
  }

  int expected_status() const {
    switch (end().act) {
      case Act::kSignal:
        return 128 + end().signal;
      case Act::kKeys:
        if (end().place == Place::kListing) return 128 + end().signal;
        break;
      default:
        break;
    }
    if (end().place == Place::kTurnedAway) return 2;  // a usage error
    return end().place == Place::kFailurePause ? 1 : 0;
  }

  // Starts the case's run.
  void start_run() {
    const fs::path listing = work() / "listing";
    write_file(listing, cr_lf_lines({kDirectory, "", kEntry,
                                     entry_line("B", "TXT", "2", "12-24-93", "10:05a"),
                                     "        2 file(s)            3 bytes", "", kFree}));
    write_file(work() / "listing.head", cr_lf_lines({kDirectory, "", kEntry}) + kReading);
    write_file(work() / "listing.tail", cr_lf_lines({"", kFree}));
    std::string make = "cp " + shell_quote(listing) + " dir.lis";
    if (end().place == Place::kScanReading) {
      // Sparse: the NUL bytes cost no disk, and take the scan a while to drop.
      make = "cat " + shell_quote(work() / "listing.head") +
             " > dir.lis; truncate -s +8G dir.lis; cat " + shell_quote(work() / "listing.tail") +
             " >> dir.lis";
    }
    const bool gated = end().place == Place::kListing || end().place == Place::kKeyStop;
    RunOptions options{
        .width = width(),
        .args = {end().place == Place::kTurnedAway ? "1-5-93" : "12-25-93"},
        .comspec = fake_interpreter(gated ? gate_action() + "; " + make : make),
        // The interrupt keys reach the shell's process group too, without job control.
        .before = "trap : INT QUIT",
        .after =
            "i=0; while [ ! -e shell.go ] && [ $i -lt 1500 ]; do sleep 0.02; i=$((i+1)); done; "
            "echo next",
        .job_control = stops(),
        .shell_messages_aside = true,
    };
    if (end().place == Place::kFailurePause) options.comspec = "/nonexistent";
    if (end().act == Act::kJobStopsFirst) {
      const fs::path wrapper = work() / "wrapper.sh";
      write_file(wrapper, "#!/bin/sh\nsh -c 'echo $$ > qpid; exec \"$0\" \"$@\"' " +
                              shell_quote(QUOPLEM_PROGRAM) + " \"$@\"\nexit $?\n");
      fs::permissions(wrapper, fs::perms::owner_all);
      options.program = wrapper.string();
    }
    if (end().place == Place::kScanWaiting) {
      options.before += "; mkfifo hold && exec 3<>hold";
      options.stdin_redirect = "< hold";
    }
    if (end().place == Place::kLockWait) {
      lock_ = ::open(drive().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ASSERT_GE(lock_, 0);
      ASSERT_EQ(::flock(lock_, LOCK_EX), 0);
    }
    ASSERT_NO_FATAL_FAILURE(start(options));
  }

  // Waits until the run stands at the place.
  bool reach_the_place() {
    if (program_pid() <= 0) return false;
    switch (end().place) {
      case Place::kListing:
        return wait_for_gate();
      case Place::kKeyStop:
        if (!wait_for_gate()) return false;
        screen_->send_keys({"y"});
        if (!wait_until([&] { return screen_->input_waiting() == 1; })) return false;
        open_gate();
        return true;
      case Place::kScanWaiting:
      case Place::kScanReading:
      case Place::kFailurePause:
      case Place::kLockWait:
        return wait_until(
            [&] { return static_cast<bool>(screen_is(screen_->capture(), at_the_place())); });
      default:
        return true;
    }
  }

  testing::AssertionResult act() {
    switch (end().act) {
      case Act::kSignal:
        return send_signal(end().signal);
      case Act::kKeys:
        return type_keys({end().key});
      case Act::kStopAndFg:
      case Act::kJobStopsFirst:
        stop_and_fg();
        if (HasFatalFailure()) return testing::AssertionFailure() << "stopped, not brought back";
        break;
      case Act::kNothing:
        break;
    }
    return testing::AssertionSuccess();
  }

  // Lets a run brought back from a stop go on to its end.
  void let_go_on() {
    switch (end().place) {
      case Place::kListing:
        open_gate();
        break;
      case Place::kScanWaiting: {
        const int fifo = ::open((work() / "hold").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fifo, 0);
        EXPECT_EQ(::write(fifo, "k", 1), 1);
        ::close(fifo);
        break;
      }
      case Place::kScanReading:
      case Place::kFailurePause:
        screen_->send_keys({"x"});
        break;
      case Place::kLockWait:
        ::close(lock_);
        lock_ = -1;
        break;
      default:
        break;
    }
  }

  void stop_and_fg() {
    const pid_t pid = program_pid();
    ASSERT_GT(pid, 0);
    if (end().act == Act::kJobStopsFirst) {
      // The job's own shell (pid) first; once the interactive shell has the terminal,
      // the whole group, the program among it.
      const pid_t program = pid_in("qpid");
      ASSERT_GT(program, 0);
      ASSERT_EQ(kill(pid, SIGTSTP), 0);
      ASSERT_TRUE(wait_stopped());
      ASSERT_TRUE(terminal_elsewhere(program));
      ASSERT_EQ(kill(-getpgid(pid), SIGTSTP), 0);
      ASSERT_TRUE(wait_until([&] { return is_stopped(program); }));
    } else if (end().place == Place::kListing || end().place == Place::kLockWait) {
      // Ctrl-Z where the terminal has the user's interrupt keys; elsewhere it is a key.
      screen_->send_keys({"C-z"});
      ASSERT_TRUE(wait_stopped());
    } else {
      ASSERT_EQ(kill(pid, SIGTSTP), 0);
      ASSERT_TRUE(wait_stopped());
    }
    // Stopped: the shell has the user's terminal, the cursor where output stood (before
    // the take-over the terminal is the user's own, and it echoed the ^Z).
    const std::vector<Row> here = at_the_place();
    PaneState state = screen_->state();
    EXPECT_TRUE(state.cursor_visible);
    EXPECT_TRUE(state.autowrap);
    const int used = static_cast<int>(here.size());
    const Cursor expected = end().place == Place::kFailurePause
                                ? Cursor{used, static_cast<int>(kHitAnyKey.size()) + 1}
                                : Cursor{used + 1, 1};
    if (end().place != Place::kLockWait) {
      EXPECT_EQ(state.cursor_row, expected.row);
      EXPECT_EQ(state.cursor_column, expected.column);
    }
    // What a shell may write meanwhile: the program shows its own screen again.
    screen_->write_to_terminal("\033[2J\033[HStopped\r\n$ fg\r\n");
    continue_job();
    const bool own = end().place != Place::kListing && end().place != Place::kLockWait;
    if (own) {
      EXPECT_TRUE(wait_until([&] {
        return static_cast<bool>(screen_is(screen_->capture(), here));
      })) << "not shown again after fg\n"
          << screen_is(screen_->capture(), here);
    } else {
      ASSERT_TRUE(wait_until([&] { return !fs::exists(work() / "stopped.mark"); }));
    }
    let_go_on();
  }

  void TearDown() override {
    if (lock_ >= 0) ::close(lock_);
    E2eTest::TearDown();
  }

  int lock_ = -1;
};

TEST_P(RunEndTest, TheCursorStandsAtTheOutputPositionAndTheShellGoesOnThere) {
  ASSERT_NO_FATAL_FAILURE(start_run());
  ASSERT_NO_FATAL_FAILURE(end_run([&] { return reach_the_place(); }, [&] { return act(); }));

  const Ending ending = at_the_end();
  ScreenCapture screen = screen_->capture();
  EXPECT_TRUE(screen_is(screen, ending.rows));
  const PaneState state = screen_->state();
  EXPECT_EQ(state.cursor_row, ending.cursor.row) << screen.dump();
  EXPECT_EQ(state.cursor_column, ending.cursor.column) << screen.dump();
  EXPECT_EQ(status(), expected_status());
  EXPECT_TRUE(terminal_given_back());
  EXPECT_TRUE(no_listing_left());

  // The shell's next line: where the cursor stood, in the user's colours.
  write_file(work() / "shell.go", "");
  ASSERT_TRUE(wait_done());
  std::vector<Row> with_next = ending.rows;
  const auto row = static_cast<std::size_t>(ending.cursor.row - 1);
  if (with_next.size() <= row) with_next.resize(row + 1, literal_row(""));
  Row& next = with_next[row];
  if (next.pattern) {
    next.text += "next";
  } else {
    next.text = next.text.substr(0, static_cast<std::size_t>(ending.cursor.column - 1)) + "next";
  }
  screen = screen_->capture();
  EXPECT_TRUE(screen_is(screen, with_next));
  for (int column = ending.cursor.column; column < ending.cursor.column + 4; ++column) {
    EXPECT_EQ(screen.cell(ending.cursor.row, column).fg, 39) << screen.dump();
  }
}

const std::vector<EndCase> kEnds = {
    {"NormalEnd", Place::kEnd, Act::kNothing},
    {"TurnedAwayDate", Place::kTurnedAway, Act::kNothing},
    {"KeyStop", Place::kKeyStop, Act::kNothing},
    {"FailurePauseKey", Place::kFailurePause, Act::kKeys, 0, "x"},
    {"TermInListing", Place::kListing, Act::kSignal, SIGTERM},
    {"HupInListing", Place::kListing, Act::kSignal, SIGHUP},
    {"IntInListing", Place::kListing, Act::kSignal, SIGINT},
    {"QuitInListing", Place::kListing, Act::kSignal, SIGQUIT},
    {"CtrlCInListing", Place::kListing, Act::kKeys, SIGINT, "C-c"},
    {"CtrlBackslashInListing", Place::kListing, Act::kKeys, SIGQUIT, "C-\\"},
    {"TermInScanPoll", Place::kScanWaiting, Act::kSignal, SIGTERM},
    {"HupInScanPoll", Place::kScanWaiting, Act::kSignal, SIGHUP},
    {"IntInScanPoll", Place::kScanWaiting, Act::kSignal, SIGINT},
    {"QuitInScanPoll", Place::kScanWaiting, Act::kSignal, SIGQUIT},
    {"TermInScanReading", Place::kScanReading, Act::kSignal, SIGTERM},
    {"HupInScanReading", Place::kScanReading, Act::kSignal, SIGHUP},
    {"IntInScanReading", Place::kScanReading, Act::kSignal, SIGINT},
    {"QuitInScanReading", Place::kScanReading, Act::kSignal, SIGQUIT},
    {"TermInFailurePause", Place::kFailurePause, Act::kSignal, SIGTERM},
    {"HupInFailurePause", Place::kFailurePause, Act::kSignal, SIGHUP},
    {"IntInFailurePause", Place::kFailurePause, Act::kSignal, SIGINT},
    {"QuitInFailurePause", Place::kFailurePause, Act::kSignal, SIGQUIT},
    {"TermInLockWait", Place::kLockWait, Act::kSignal, SIGTERM},
    {"HupInLockWait", Place::kLockWait, Act::kSignal, SIGHUP},
    {"IntInLockWait", Place::kLockWait, Act::kSignal, SIGINT},
    {"QuitInLockWait", Place::kLockWait, Act::kSignal, SIGQUIT},
    {"StopInListing", Place::kListing, Act::kStopAndFg},
    {"StopInScanPoll", Place::kScanWaiting, Act::kStopAndFg},
    {"StopInScanReading", Place::kScanReading, Act::kStopAndFg},
    {"StopInFailurePause", Place::kFailurePause, Act::kStopAndFg},
    {"StopInLockWait", Place::kLockWait, Act::kStopAndFg},
    {"JobStopsFirstInListing", Place::kListing, Act::kJobStopsFirst},
    {"JobStopsFirstInScanPoll", Place::kScanWaiting, Act::kJobStopsFirst},
    {"JobStopsFirstInFailurePause", Place::kFailurePause, Act::kJobStopsFirst},
};

std::vector<TableCase> table() {
  std::vector<TableCase> cases;
  for (int width : {80, 40}) {
    for (const EndCase& end : kEnds) cases.push_back({end, width});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Ends, RunEndTest, testing::ValuesIn(table()),
                         [](const testing::TestParamInfo<TableCase>& p) {
                           return std::string(p.param.end.name) + std::to_string(p.param.width);
                         });

}  // namespace
}  // namespace quoplem::e2e

// Any signal from outside that ends the run (not only the usual SIGTERM and SIGHUP)
// ends it by that signal, the screen as it stood and the user's terminal given back.
#include <signal.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "support/fixtures/e2e_fixture.h"

namespace quoplem::e2e {
namespace {

// Runs the program once for each table entry, holds it at a known point, sends the signal there,
// then compares the screen and cursor with what stood before. The phase decides how the run is
// held: a COMSPEC that does not exist leads to the failure screen and its key prompt, while a fake
// interpreter waiting at a gate keeps the announcement up. Each branch sets the wait, the rows and
// the cursor together, since the checks at the end rely on all three matching.
enum class Phase { kFailurePause, kInterpreterRunning };

struct SignalCase {
  const char* name;
  int signal;
  Phase phase;
};
void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.name; }

// Both count from 1, so the zero defaults match no real position.
struct Cursor {
  int row = 0;
  int column = 0;
};

class SignalTest : public E2eTest, public testing::WithParamInterface<SignalCase> {};

TEST_P(SignalTest, EndsByTheSignalAndGivesTheTerminalBack) {
  const SignalCase& c = GetParam();
  // The shell's own words on the signal go aside: the screen is the program's.
  RunOptions options{.args = {"12-25-93"}, .shell_messages_aside = true};
  std::function<bool()> reached;
  std::vector<Row> shown;
  Cursor cursor;
  if (c.phase == Phase::kFailurePause) {
    options.comspec = "/nonexistent";
    reached = [&] { return screen_->wait_for_text(kHitAnyKey); };
    shown = {literal_row(""), failure_line("Illegal function call"), literal_row(""),
             literal_row(kHitAnyKey)};
    // The prompt is the fourth row and its line stays open, so the cursor stands just past its
    // last character: column 11 for a prompt of 10.
    cursor = {4, static_cast<int>(kHitAnyKey.size()) + 1};
  } else {
    // The gate is never opened here, so the interpreter cannot finish before the signal comes.
    options.comspec = fake_interpreter(gate_action());
    reached = [&] { return wait_for_gate(); };
    shown = {literal_row(kAnnounce)};
    cursor = {2, 1};
  }
  ASSERT_NO_FATAL_FAILURE(start(options));
  ASSERT_NO_FATAL_FAILURE(end_run(reached, [&] { return send_signal(c.signal); }));

  EXPECT_TRUE(ended_by_signal(c.signal));
  const ScreenCapture screen = screen_->capture();
  EXPECT_TRUE(screen_is(screen, shown));
  const PaneState state = screen_->state();
  EXPECT_EQ(state.cursor_row, cursor.row) << screen.dump();
  EXPECT_EQ(state.cursor_column, cursor.column) << screen.dump();
  // Neither phase gets as far as writing a listing, so none may turn up.
  EXPECT_TRUE(no_listing_left());
}

INSTANTIATE_TEST_SUITE_P(
    Signals, SignalTest,
    testing::Values(SignalCase{"TermInFailurePause", SIGTERM, Phase::kFailurePause},
                    SignalCase{"HupInFailurePause", SIGHUP, Phase::kFailurePause},
                    SignalCase{"XcpuInFailurePause", SIGXCPU, Phase::kFailurePause},
                    SignalCase{"RealTimeInFailurePause", SIGRTMIN + 2, Phase::kFailurePause},
                    SignalCase{"TermWhileInterpreterRuns", SIGTERM, Phase::kInterpreterRunning},
                    SignalCase{"HupWhileInterpreterRuns", SIGHUP, Phase::kInterpreterRunning},
                    SignalCase{"Usr1WhileInterpreterRuns", SIGUSR1, Phase::kInterpreterRunning}),
    [](const testing::TestParamInfo<SignalCase>& p) { return p.param.name; });

}  // namespace
}  // namespace quoplem::e2e

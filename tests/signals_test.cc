// Any signal from outside that ends the run (not only the usual SIGTERM and SIGHUP)
// ends it with the user's terminal given back.
#include <signal.h>

#include <ostream>
#include <string>

#include "support/fixtures/e2e_fixture.h"

namespace quoplem::e2e {
namespace {

// Where the run stands when the signal comes: waiting for a key after a failure, or with its
// interpreter still running.
enum class Phase { kFailurePause, kInterpreterRunning };

struct SignalCase {
  const char* name;
  int signal;
  Phase phase;
};
void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.name; }

class SignalTest : public E2eTest, public testing::WithParamInterface<SignalCase> {};

TEST_P(SignalTest, GivesTheTerminalBack) {
  const SignalCase& c = GetParam();
  RunOptions options{.args = {"12-25-93"}};
  if (c.phase == Phase::kFailurePause) {
    // No interpreter can be started from this path, so the run fails and stops at its prompt for a
    // key.
    options.comspec = "/nonexistent";
  } else {
    options.comspec = fake_interpreter(gate_action());
  }
  ASSERT_NO_FATAL_FAILURE(start(options));
  // The signal has to find the run in its phase, so the test first waits for the prompt or for the
  // interpreter to reach its gate.
  if (c.phase == Phase::kFailurePause) {
    ASSERT_TRUE(screen_->wait_for_text("Hit any key to return to system"));
  } else {
    ASSERT_TRUE(wait_for_gate());
  }
  const pid_t pid = program_pid();
  // kill takes 0 and negative numbers as process groups, so such a value must not reach it.
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, c.signal), 0);
  // The outcome is kept and asserted only once the gate is open: a failing ASSERT leaves the test
  // at once, and the interpreter would go on waiting.
  const bool ended = wait_done();
  open_gate();  // lets a waiting interpreter go
  ASSERT_TRUE(ended);
  EXPECT_NE(status(), 0);
  EXPECT_TRUE(terminal_given_back());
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

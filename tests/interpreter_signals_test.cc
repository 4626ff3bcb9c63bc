// Signals around a running interpreter: an interrupt key that ends it, or comes after
// its end before the terminal is taken back, ends the run the same way, and a signal
// from outside is passed on to it before the program ends.
#include <signal.h>

#include <cerrno>
#include <ostream>
#include <sstream>
#include <string>

#include "support/fixtures/e2e_fixture.h"

namespace quoplem::e2e {
namespace {

struct KeyCase {
  const char* name;
  const char* key;
  int signal;
};
void PrintTo(const KeyCase& c, std::ostream* out) { *out << c.name; }

class InterruptKeyTest : public E2eTest, public testing::WithParamInterface<KeyCase> {
 protected:
  // Ended by the key: no open, no "File not found", no listing, the terminal given back.
  void expect_ended_by_the_key() {
    EXPECT_TRUE(ended_by_signal(GetParam().signal));
    ScreenCapture screen = screen_->capture();
    EXPECT_EQ(screen.text(1), kAnnounce) << screen.dump();
    for (int row = 2; row <= screen.height(); ++row) {
      EXPECT_EQ(screen.text(row).find("File not found"), std::string::npos) << screen.dump();
    }
    EXPECT_TRUE(no_listing_left());
  }
};

// The key reaches the interpreter, which ends by it; the program then goes no further
// (no open, no "File not found") and ends by the same signal, the terminal given back.
TEST_P(InterruptKeyTest, EndsTheRunByTheSameSignal) {
  const KeyCase& c = GetParam();
  add_file("a.txt", "", "1993-12-25 10:05");
  const std::string comspec = fake_interpreter(gate_action() + "; " + real_interpreter_call());
  // The key signals the whole foreground group; the shell that started the program
  // must live on to note how it ended.
  ASSERT_NO_FATAL_FAILURE(
      start({.args = {"12-25-93"}, .comspec = comspec, .before = "trap : INT QUIT"}));
  ASSERT_NO_FATAL_FAILURE(
      end_run([&] { return wait_for_gate(); }, [&] { return type_keys({c.key}); }));

  expect_ended_by_the_key();
}

// The signals pending for `pid` (its own and its process's), from /proc; 0 when it
// cannot be read.
unsigned long long pending_signals(pid_t pid) {
  unsigned long long pending = 0;
  std::istringstream status(read_file_so_far("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
      pending |= std::stoull(line.substr(7), nullptr, 16);
    }
  }
  return pending;
}

// The key typed after the interpreter has ended and been waited for, before the program
// takes the terminal back: held there, the program stopped by its tracer right after the
// wait, the key typed, and the program let go once the key's signal waits for it. The
// run ends by the key all the same, with no listing left.
TEST_P(InterruptKeyTest, AKeyAfterTheInterpreterEndedStillEndsTheRun) {
  QUOPLEM_NEEDS_COMMAND("strace");
  const KeyCase& c = GetParam();
  add_file("a.txt", "", "1993-12-25 10:05");
  // The second wait4 is the listing command's; strace itself takes no key (-I3).
  const fs::path held = work() / "held.sh";
  write_file(held,
             "#!/bin/sh\n"
             "exec strace -I3 -qq -o /dev/null -e trace=wait4 "
             "-e inject=wait4:signal=SIGSTOP:when=2 "
             "sh -c 'echo $$ > qpid; exec \"$0\" \"$@\"' " +
                 shell_quote(QUOPLEM_PROGRAM) + " \"$@\"\n");
  fs::permissions(held, fs::perms::owner_all);
  ASSERT_NO_FATAL_FAILURE(
      start({.args = {"12-25-93"}, .before = "trap : INT QUIT", .program = held.string()}));
  pid_t program = -1;
  const int bit = c.signal - 1;
  ASSERT_NO_FATAL_FAILURE(end_run(
      [&] {
        program = pid_in("qpid");
        return program > 0 &&
               wait_until([&] { return is_stopped(program) && fs::exists(drive() / "dir.lis"); });
      },
      [&] {
        screen_->send_keys({c.key});
        if (!wait_until([&] { return (pending_signals(program) >> bit & 1) != 0; })) {
          return testing::AssertionFailure() << "the key's signal did not come";
        }
        return send_signal(SIGCONT, program);
      }));

  expect_ended_by_the_key();
}

INSTANTIATE_TEST_SUITE_P(Keys, InterruptKeyTest,
                         testing::Values(KeyCase{"CtrlC", "C-c", SIGINT},
                                         KeyCase{"CtrlBackslash", "C-\\", SIGQUIT}),
                         [](const testing::TestParamInfo<KeyCase>& p) { return p.param.name; });

struct OutsideCase {
  const char* name;
  int signal;
};
void PrintTo(const OutsideCase& c, std::ostream* out) { *out << c.name; }

class OutsideSignalTest : public E2eTest, public testing::WithParamInterface<OutsideCase> {};

// The interpreter does not live on as an orphan that finishes the listing: it has
// ended, and been waited for, by the time the program has ended by the signal.
TEST_P(OutsideSignalTest, IsPassedOnToTheInterpreterFirst) {
  const OutsideCase& c = GetParam();
  add_file("a.txt", "", "1993-12-25 10:05");
  const std::string child_pid = shell_quote(work() / "child.pid");
  const std::string comspec = fake_interpreter("echo $$ > " + child_pid + "; " + gate_action() +
                                               "; " + real_interpreter_call());
  ASSERT_NO_FATAL_FAILURE(start({.args = {"12-25-93"}, .comspec = comspec}));
  pid_t child = -1;
  bool child_gone = false;
  // Once the run has ended the gate opens: an orphan would then go on and write the
  // listing.
  ASSERT_NO_FATAL_FAILURE(end_run(
      [&] {
        if (!wait_for_gate()) return false;
        const std::string child_text = read_file_so_far(work() / "child.pid");
        child = child_text.empty() ? -1 : static_cast<pid_t>(std::stoi(child_text));
        return child > 0;
      },
      [&] { return send_signal(c.signal); },
      // Reaped already: not even a zombie is left of it.
      [&] { child_gone = kill(child, 0) != 0 && errno == ESRCH; }));

  EXPECT_TRUE(child_gone);
  EXPECT_TRUE(ended_by_signal(c.signal));
  EXPECT_TRUE(wait_until([&] { return kill(child, 0) != 0; }));
  EXPECT_TRUE(no_listing_left());
}

// SIGINT and SIGQUIT as kill sends them, not as the terminal's keys do.
INSTANTIATE_TEST_SUITE_P(Signals, OutsideSignalTest,
                         testing::Values(OutsideCase{"Term", SIGTERM}, OutsideCase{"Hup", SIGHUP},
                                         OutsideCase{"Int", SIGINT}, OutsideCase{"Quit", SIGQUIT},
                                         OutsideCase{"Usr1", SIGUSR1}),
                         [](const testing::TestParamInfo<OutsideCase>& p) { return p.param.name; });

}  // namespace
}  // namespace quoplem::e2e

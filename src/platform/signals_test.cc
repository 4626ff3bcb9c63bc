#include "platform/signals.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "support/files.h"

namespace quoplem {
namespace {

using test_support::read_file;
using test_support::TempDir;

// Where the hooks note that they ran: a descriptor opened before the child forks.
int g_notes = -1;

// Opens `folder`'s notes file as g_notes; its path, to read the notes back.
std::string open_notes(const TempDir& folder) {
  std::string notes = folder / "notes";
  g_notes = open(notes.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  return notes;
}

// Each hook notes its letter; `data` is the letter.
signals::Verdict note(int, const siginfo_t*, void* letter) {
  (void)!write(g_notes, letter, 1);
  return signals::Verdict::kGoOn;
}

char kA = 'a', kB = 'b', kC = 'c', kD = 'd', kS = 's';

enum class End { kTerm, kFault, kExit, kIgnoredAtStart };

struct EndCase {
  const char* name;
  End end;
  const char* noted;
};

// The hooks armed for an end run, the last armed first, then the process ends as the
// end asks; a disarmed hook and one for other events do not run.
TEST(Signals, HooksRunLastArmedFirstForTheirEventsThenTheEnd) {
  const EndCase cases[] = {
      {"SIGTERM", End::kTerm, "ba"},
      {"a fault", End::kFault, "bc"},
      {"exit()", End::kExit, "a"},
      {"SIGUSR1, ignored when the handlers were installed", End::kIgnoredAtStart, ""},
  };
  for (const EndCase& c : cases) {
    TempDir folder;
    const std::string notes = open_notes(folder);
    ASSERT_GE(g_notes, 0);
    auto body = [&] {
      if (c.end == End::kIgnoredAtStart) signal(SIGUSR1, SIG_IGN);
      signals::install(signals::Handlers::kAll);
      signals::Hook a;
      signals::Hook fault;
      signals::Hook b;
      signals::Hook gone;
      signals::Hook stop;
      a.arm(signals::kOutside | signals::kExit, &note, &kA);
      fault.arm(signals::kCrash, &note, &kC);
      b.arm(signals::kOutside | signals::kCrash, &note, &kB);
      gone.arm(signals::kOutside | signals::kCrash | signals::kExit, &note, &kD);
      stop.arm(signals::kStop, &note, &kS);
      gone.disarm();
      switch (c.end) {
        case End::kTerm:
          raise(SIGTERM);
          break;
        case End::kFault:
          raise(SIGSEGV);
          break;
        case End::kExit:
          a.disarm();  // an exit hook armed since
          a.arm(signals::kExit, &note, &kA);
          std::exit(3);
        case End::kIgnoredAtStart:
          raise(SIGUSR1);
          b.disarm();
          a.disarm();
          std::_Exit(0);
      }
      std::_Exit(9);  // the signal did not end it
    };
    switch (c.end) {
      case End::kTerm:
        EXPECT_EXIT(body(), testing::KilledBySignal(SIGTERM), "") << c.name;
        break;
      case End::kFault:
        EXPECT_EXIT(body(), testing::KilledBySignal(SIGSEGV), "") << c.name;
        break;
      case End::kExit:
        EXPECT_EXIT(body(), testing::ExitedWithCode(3), "") << c.name;
        break;
      case End::kIgnoredAtStart:
        EXPECT_EXIT(body(), testing::ExitedWithCode(0), "") << c.name;
        break;
    }
    close(g_notes);
    EXPECT_EQ(read_file(notes), c.noted) << c.name;
  }
}

signals::Verdict defer(int, const siginfo_t*, void*) {
  (void)!write(g_notes, "h", 1);
  return signals::Verdict::kDefer;
}

signals::Verdict ignore_interrupt(int signal, const siginfo_t*, void*) {
  (void)!write(g_notes, "i", 1);
  return signal == SIGINT ? signals::Verdict::kIgnore : signals::Verdict::kGoOn;
}

// A hook that defers the end: the process goes on until the hook is disarmed and the end
// run, then the hooks armed before it run and the process ends by the signal. A
// hook that ignores the signal leaves the process going.
TEST(Signals, ADeferredEndWaitsForEndDeferredAndAnIgnoredSignalIsSpent) {
  TempDir folder;
  const std::string notes = open_notes(folder);
  ASSERT_GE(g_notes, 0);
  auto body = [] {
    signals::install(signals::Handlers::kAll);
    signals::Hook before;
    signals::Hook deferring;
    signals::Hook ignoring;
    before.arm(signals::kOutside, &note, &kA);
    deferring.arm(signals::kOutside, &defer, nullptr);
    signals::end_deferred();  // nothing deferred: nothing
    raise(SIGTERM);
    (void)!write(g_notes, "-", 1);
    ignoring.arm(signals::kOutside, &ignore_interrupt, nullptr);
    raise(SIGINT);
    (void)!write(g_notes, "-", 1);
    ignoring.disarm();
    deferring.disarm();
    signals::end_deferred();
    std::_Exit(9);
  };
  EXPECT_EXIT(body(), testing::KilledBySignal(SIGTERM), "");
  close(g_notes);
  EXPECT_EQ(read_file(notes), "h-i-a");
}

void note_catch_up(void*, bool continued, bool resized) {
  (void)!write(g_notes, continued ? "c" : "-", 1);
  (void)!write(g_notes, resized ? "r" : "-", 1);
}

// A stop runs the stop hooks and stops; continued, the main thread catches up with it
// (and with a resize), and only once.
TEST(Signals, AStopRunsItsHooksAndTheMainThreadCatchesUpAfterTheContinue) {
  TempDir folder;
  const std::string notes = open_notes(folder);
  ASSERT_GE(g_notes, 0);
  const pid_t child = fork();
  if (child == 0) {
    // A group of its own, whose parent is in another: a stop is not discarded there.
    setpgid(0, 0);
    signals::install(signals::Handlers::kAll);
    signals::Hook stop;
    signals::Hook end;
    stop.arm(signals::kStop, &note, &kS);
    end.arm(signals::kOutside, &note, &kA);
    signals::set_catcher(&note_catch_up, nullptr);
    signals::catch_up();  // nothing came yet
    raise(SIGTSTP);       // stopped here until the parent continues it
    raise(SIGWINCH);
    signals::catch_up();
    signals::catch_up();
    _exit(0);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
  EXPECT_TRUE(WIFSTOPPED(status) && WSTOPSIG(status) == SIGTSTP) << status;
  EXPECT_EQ(read_file(notes), "s");
  kill(child, SIGCONT);
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  close(g_notes);
  EXPECT_EQ(read_file(notes), "scr");
}

signals::Verdict continue_meanwhile(int, const siginfo_t*, void*) {
  (void)!write(g_notes, "s", 1);
  kill(getpid(), SIGCONT);
  return signals::Verdict::kGoOn;
}

// A continue that comes while the stop hooks run (the shell's `fg` right after a stop
// of the whole job) was meant for this stop: the process goes on at once, and the main
// thread catches up with it as after any continue. Stopped there, nobody would ever
// continue it.
TEST(Signals, AContinueWhileTheStopHooksRunIsNotLost) {
  TempDir folder;
  const std::string notes = open_notes(folder);
  ASSERT_GE(g_notes, 0);
  const pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);  // a stop is not discarded here
    signals::install(signals::Handlers::kAll);
    signals::Hook stop;
    stop.arm(signals::kStop, &continue_meanwhile, nullptr);
    signals::set_catcher(&note_catch_up, nullptr);
    raise(SIGTSTP);
    signals::catch_up();
    // And the next stop stops, as before.
    stop.arm(signals::kStop, &note, &kS);
    raise(SIGTSTP);
    signals::catch_up();
    _exit(0);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  int stops = 0;
  for (;;) {
    ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
    if (!WIFSTOPPED(status)) break;
    ++stops;
    kill(child, SIGCONT);
  }
  EXPECT_EQ(stops, 1) << "the second stop alone";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  close(g_notes);
  EXPECT_EQ(read_file(notes), "sc-sc-");
}

// A child started by the program gets every signal as a process starts with it, but
// one the user had ignored (nohup's hang-up) stays ignored for it too; the broken pipe
// that the program ignores for itself does not.
TEST(Signals, AChildKeepsWhatTheUserIgnoredAndNothingElse) {
  auto body = [] {
    signal(SIGHUP, SIG_IGN);
    signals::install(signals::Handlers::kAll);
    const pid_t child = fork();
    if (child == 0) {
      signals::reset_for_exec();
      struct sigaction hup{};
      struct sigaction term{};
      struct sigaction pipe{};
      sigaction(SIGHUP, nullptr, &hup);
      sigaction(SIGTERM, nullptr, &term);
      sigaction(SIGPIPE, nullptr, &pipe);
      const bool as_meant =
          hup.sa_handler == SIG_IGN && term.sa_handler == SIG_DFL && pipe.sa_handler == SIG_DFL;
      _exit(as_meant ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    std::_Exit(WIFEXITED(status) ? WEXITSTATUS(status) : 2);
  };
  EXPECT_EXIT(body(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quoplem

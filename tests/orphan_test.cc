// A killed program takes its interpreter with it, and a killed interpreter leaves no
// file of its own behind: the interpreter's temporary file where the file system gives
// it a name, removed by the program.
#include <signal.h>
#include <unistd.h>

#include <set>
#include <string>

#include "support/fixtures/e2e_fixture.h"

namespace quoplem::e2e {
namespace {

// Gone, or only a zombie that nobody has reaped yet: it runs no more.
bool ended(pid_t pid) {
  const std::string stat = read_file_so_far("/proc/" + std::to_string(pid) + "/stat");
  std::size_t close = stat.rfind(')');
  return stat.empty() || (close != std::string::npos && stat.compare(close, 3, ") Z") == 0);
}

class OrphanTest : public E2eTest {
 protected:
  // 60 folders and a wait of 100 ms before each: a walk of six seconds at least.
  void make_slow_drive() {
    for (int i = 0; i < 60; ++i)
      add_file("f" + std::to_string(i) + "/a.txt", "", "1993-12-25 10:05");
  }
  static constexpr const char* kSlowWalk =
      "export QUOPLEM_WALK_DELAY_MS=100 QUOPLEM_WALK_THREADS=1";
  // The interpreter of the test build, whose walk the wait slows, for the listing; it
  // notes its pid first (exec keeps it).
  std::string noting_interpreter() {
    return fake_interpreter("echo $$ > " + shell_quote(work() / "child.pid") + "; exec " +
                            shell_quote(QUOPLEM_HOOKED_CMD_PATH) + " \"$@\"");
  }
};

// The program dies by SIGKILL while its interpreter walks: the interpreter ends too,
// before it writes a listing or draws its count again over the shell's prompt.
TEST_F(OrphanTest, AKilledProgramTakesItsInterpreterWithIt) {
  make_slow_drive();
  const std::set<std::string> before = names_in(drive());
  ASSERT_NO_FATAL_FAILURE(
      start({.args = {"12-25-93"}, .comspec = noting_interpreter(), .before = kSlowWalk}));
  ASSERT_TRUE(screen_->wait_for_text(" folders, "));  // the walk is under way
  const pid_t program = program_pid();
  const pid_t child = pid_in("child.pid");
  ASSERT_GT(program, 0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(kill(program, SIGKILL), 0);
  ASSERT_TRUE(wait_done());
  EXPECT_EQ(status(), 128 + SIGKILL);
  EXPECT_TRUE(wait_until([&] { return ended(child); }, 5s)) << "the interpreter lives on";
  if (!ended(child)) kill(child, SIGKILL);
  // Nothing more can come now: no listing, no file of its own.
  EXPECT_EQ(names_in(drive()), before);
}

// Where the file system cannot make a file without a name, the interpreter writes a
// hidden one; killed by SIGKILL it cannot remove it, and the program does: that file
// and nothing else.
TEST_F(OrphanTest, AKilledInterpretersHiddenFileIsRemovedByTheProgram) {
  make_slow_drive();
  write_file(drive() / ".dir.lis.user01", "the user's own");
  const std::set<std::string> before = names_in(drive());
  ASSERT_NO_FATAL_FAILURE(start({.args = {QUOPLEM_PROGRAM, "12-25-93"},
                                 .comspec = noting_interpreter(),
                                 .before = kSlowWalk,
                                 .program = QUOPLEM_WITHOUT_TMPFILE}));
  // The walk has begun: a second hidden file stands beside the user's.
  ASSERT_TRUE(wait_until([&] { return names_in(drive()).size() == before.size() + 1; }))
      << "no hidden file was made";
  const pid_t child = pid_in("child.pid");
  ASSERT_GT(child, 0);
  ASSERT_EQ(kill(child, SIGKILL), 0);
  // Killed outright, as the memory limit kills: the report says so.
  ASSERT_TRUE(screen_->wait_for_text(kHitAnyKey));
  EXPECT_TRUE(screen_is(screen_->capture(),
                        {literal_row(kAnnounce), literal_row(""), failure_line("Out of memory"),
                         literal_row(""), literal_row(kHitAnyKey)}));
  screen_->send_keys({"x"});
  ASSERT_TRUE(wait_done());
  EXPECT_EQ(status(), 1);
  EXPECT_EQ(names_in(drive()), before);
  EXPECT_EQ(read_file(drive() / ".dir.lis.user01"), "the user's own");
  EXPECT_TRUE(terminal_given_back());
}

// The interpreter killed outright while its count shows cannot take the count away:
// the program does when it takes the terminal back, and the report follows below the
// announce line as after any failed listing.
TEST_F(OrphanTest, AKilledInterpretersCountIsErased) {
  make_slow_drive();
  ASSERT_NO_FATAL_FAILURE(
      start({.args = {"12-25-93"}, .comspec = noting_interpreter(), .before = kSlowWalk}));
  ASSERT_TRUE(screen_->wait_for_text(" folders, "));
  const pid_t child = pid_in("child.pid");
  ASSERT_GT(child, 0);
  ASSERT_EQ(kill(child, SIGKILL), 0);
  ASSERT_TRUE(screen_->wait_for_text(kHitAnyKey));
  const ScreenCapture screen = screen_->capture();
  EXPECT_TRUE(
      screen_is(screen, {literal_row(kAnnounce), literal_row(""), failure_line("Out of memory"),
                         literal_row(""), literal_row(kHitAnyKey)}));
  EXPECT_TRUE(rows_in_colour(screen, 1, 5, kRed));
  screen_->send_keys({"x"});
  ASSERT_TRUE(wait_done());
  EXPECT_EQ(status(), 1);
  EXPECT_TRUE(terminal_given_back());
}

}  // namespace
}  // namespace quoplem::e2e

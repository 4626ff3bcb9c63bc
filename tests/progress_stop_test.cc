// The interpreter's count while it lists, across a stop (Ctrl-Z) and `fg`: it comes
// back on its own row, below the announce line, over the program's screen shown again,
// and no stale count stays elsewhere.
#include <regex>
#include <string>

#include "support/fixtures/e2e_fixture.h"

namespace quoplem::e2e {
namespace {

class ProgressStopTest : public E2eTest {};

TEST_F(ProgressStopTest, AfterAStopAndFgTheCountComesBackOnItsOwnRow) {
  // 300 folders and a wait of 100 ms before each: the listing lasts half a minute at
  // least, far longer than the steps below; the test ends it itself.
  for (int i = 0; i < 300; ++i)
    add_file("f" + std::to_string(i) + "/a.txt", "", "1993-12-25 10:05");
  ASSERT_NO_FATAL_FAILURE(start({
      .args = {"12-25-93"},
      .comspec = fake_interpreter("exec " + shell_quote(QUOPLEM_HOOKED_CMD_PATH) + " \"$@\""),
      .before = "export QUOPLEM_WALK_DELAY_MS=100 QUOPLEM_WALK_THREADS=1",
      .job_control = true,
  }));
  const std::regex count("  [0-9]+ folders, [0-9]+ files listed");
  // The rows that show a count.
  auto count_rows = [&](const ScreenCapture& screen) {
    std::vector<int> rows;
    for (int row = 1; row <= screen.height(); ++row) {
      if (std::regex_match(screen.text(row), count)) rows.push_back(row);
    }
    return rows;
  };
  std::string before;
  ASSERT_TRUE(wait_until([&] {
    ScreenCapture screen = screen_->capture();
    before = screen.text(2);
    return screen.text(1) == kAnnounce && std::regex_match(before, count);
  })) << screen_->capture().dump();

  // Ctrl-Z reaches the interpreter and the program: the user's interrupt keys are in
  // force while the interpreter runs.
  screen_->send_keys({"C-z"});
  ASSERT_TRUE(wait_stopped()) << screen_->capture().dump();
  continue_job();
  // The program's screen again, the shell's lines gone, and the count going on on its
  // row and nowhere else.
  const std::vector<Row> shown{literal_row(kAnnounce),
                               pattern_row("  [0-9]+ folders, [0-9]+ files listed")};
  ScreenCapture screen = screen_->capture();
  EXPECT_TRUE(wait_until([&] {
    screen = screen_->capture();
    return screen.text(2) != before && screen_is(screen, shown);
  })) << screen_is(screen, shown);
  EXPECT_EQ(count_rows(screen), std::vector<int>{2}) << screen.dump();
  EXPECT_EQ(screen_->state().cursor_row, 2) << screen.dump();

  ASSERT_TRUE(send_signal(SIGTERM));
  ASSERT_TRUE(wait_done());
  EXPECT_TRUE(count_rows(screen_->capture()).empty()) << screen_->capture().dump();
}

}  // namespace
}  // namespace quoplem::e2e

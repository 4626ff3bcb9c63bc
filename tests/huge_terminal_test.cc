// A terminal that claims a huge size: the program uses at most 1,000 by 1,000 cells
// of it and runs as on any other, instead of running out of memory.
#include <string>

#include "support/fixtures/e2e_fixture.h"

namespace quoplem::e2e {
namespace {

class HugeTerminalTest : public E2eTest {};

TEST_F(HugeTerminalTest, RunsToTheEndAndGivesTheTerminalBack) {
  add_file("a.txt", "", "1993-12-25 10:05");
  ASSERT_NO_FATAL_FAILURE(start(
      {.args = {"12-25-93"}, .before = "stty rows 30000 cols 30000", .after = "stty size > size"}));
  ASSERT_TRUE(wait_done());
  EXPECT_EQ(status(), 0) << screen_->capture().dump();
  EXPECT_TRUE(terminal_given_back());
  EXPECT_TRUE(no_listing_left());
  EXPECT_EQ(read_file(work() / "size"), "30000 30000\n") << "the terminal's own size is left alone";
  EXPECT_TRUE(
      screen_is(screen_->capture(), {literal_row("These are all the files saved on 12-25-93."),
                                     literal_row("Directory of " + drive().string()),
                                     literal_row(entry_line("A", "TXT", "0", "12-25-93", "10:05a")),
                                     literal_row(""), free_line()}));
}

}  // namespace
}  // namespace quoplem::e2e

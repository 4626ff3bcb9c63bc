// Two runs on one drive: the second waits for the first, says so, and each reports its
// own listing whole.
#include <signal.h>

#include <string>
#include <vector>

#include "support/fixtures/e2e_fixture.h"

namespace quoplem::e2e {
namespace {

const std::string kWaiting = "Waiting for another run on this drive to end...";

// A second run with its own work folder and terminal, on the drive of the test's own.
class OtherRun : public E2eTest {
 public:
  void TestBody() override {}
  using E2eTest::SetUp;
  using E2eTest::start;
  using E2eTest::status;
  using E2eTest::TearDown;
  using E2eTest::wait_done;
  TmuxScreen& screen() { return *screen_; }
};

class DriveLockTest : public E2eTest {
 protected:
  std::vector<Row> report() const {
    return {literal_row("These are all the files saved on 12-25-93."),
            literal_row("Directory of " + drive().string()),
            literal_row(entry_line("A", "TXT", "0", "12-25-93", "10:05a")), literal_row(""),
            free_line()};
  }
  // Starts `second` on this drive; what its screen showed once it said it waits.
  testing::AssertionResult start_waiting(OtherRun& second) {
    second.SetUp();
    second.start({.args = {"12-25-93"}, .before = "export QUOPLEM_DRIVE=" + shell_quote(drive())});
    if (!second.screen().wait_for_text(kWaiting)) {
      return testing::AssertionFailure() << "the second run does not wait";
    }
    return screen_is(second.screen().capture(), {literal_row(kWaiting)});
  }
};

TEST_F(DriveLockTest, ASecondRunWaitsAndNeitherTakesTheOthersListing) {
  add_file("a.txt", "", "1993-12-25 10:05");
  // The first run holds its finished listing while its interpreter waits at the gate.
  const std::string comspec =
      fake_interpreter(shell_quote(QUOPLEM_CMD_PATH) + " \"$@\"; " + gate_action());
  ASSERT_NO_FATAL_FAILURE(start({.args = {"12-25-93"}, .comspec = comspec}));
  ASSERT_TRUE(wait_for_gate());

  OtherRun second;
  const testing::AssertionResult waits = start_waiting(second);
  const bool first_listing_kept = fs::exists(drive() / "dir.lis");
  open_gate();
  EXPECT_TRUE(waits);
  EXPECT_TRUE(first_listing_kept);

  ASSERT_TRUE(wait_done());
  EXPECT_TRUE(screen_is(screen_->capture(), report()));
  EXPECT_EQ(status(), 0);
  ASSERT_TRUE(second.wait_done());
  // The first clear took the waiting line away.
  EXPECT_TRUE(screen_is(second.screen().capture(), report()));
  EXPECT_EQ(second.status(), 0);
  EXPECT_TRUE(no_listing_left());
  second.TearDown();
}

// The first run dies by SIGKILL while its interpreter, which will not end by the
// SIGTERM that the program's death sends it, still writes: a second run waits for
// that interpreter, and neither its listing nor the orphan's is left.
TEST_F(DriveLockTest, ASecondRunWaitsForTheInterpreterOfAKilledRun) {
  add_file("a.txt", "", "1993-12-25 10:05");
  const std::string comspec = fake_interpreter("trap '' TERM; " + gate_action() + "; " +
                                               shell_quote(QUOPLEM_CMD_PATH) + " \"$@\"");
  ASSERT_NO_FATAL_FAILURE(start({.args = {"12-25-93"}, .comspec = comspec}));
  ASSERT_TRUE(wait_for_gate());
  const pid_t first = program_pid();
  ASSERT_GT(first, 0);
  ASSERT_EQ(kill(first, SIGKILL), 0);
  ASSERT_TRUE(wait_done());

  OtherRun second;
  const testing::AssertionResult waits = start_waiting(second);
  open_gate();  // the orphan writes its listing and ends
  EXPECT_TRUE(waits);

  ASSERT_TRUE(second.wait_done());
  EXPECT_TRUE(screen_is(second.screen().capture(), report()));
  EXPECT_EQ(second.status(), 0);
  EXPECT_TRUE(no_listing_left());
  second.TearDown();
}

}  // namespace
}  // namespace quoplem::e2e

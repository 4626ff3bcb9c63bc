/*
 * Checks the choice of interpreter from plain environment entries, and the length limit of a
 * command against the fixture's recording interpreter and screen.
 */
#include "report/run_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/run.h"
#include "support/fixtures/run_fixture.h"

namespace quoplem {
namespace {

using test_support::RunFixture;

class RunCommandTest : public RunFixture {};

TEST(InterpreterPath, FirstExactComspecEntryWins) {
  struct Case {
    std::vector<std::string> environment;
    std::string path;
  };
  // Case and blanks count in the name, so near misses fall to the builtin; an empty value still
  // matches and gives "".
  for (const Case& c : {Case{{}, "builtin"}, Case{{"comspec=/x"}, "builtin"},
                        Case{{"COMSPEC =/x"}, "builtin"}, Case{{" COMSPEC=/x"}, "builtin"},
                        Case{{"PATH=/bin", "COMSPEC=/first", "COMSPEC=/second"}, "/first"},
                        Case{{"COMSPEC= /with blank "}, " /with blank "}, Case{{"COMSPEC="}, ""}}) {
    EXPECT_EQ(interpreter_path(c.environment, "builtin"), c.path);
  }
}

TEST_F(RunCommandTest, ACommandOverTheLimitIsRefusedBeforeAnythingRuns) {
  quoplem::Run run(environment());
  run.console.take_over();
  EXPECT_EQ(test_support::failure_of([&] { run_command(run, std::string(125, 'x'), Site{}); }),
            "Illegal function call");
  EXPECT_TRUE(interpreter.commands.empty());
  // The length is checked before the console is handed over, so a refusal leaves the screen alone.
  EXPECT_EQ(screen.hand_overs(), 0);
  // The limit itself passes: 124 > 124 is false, 125 > 124 raises.
  run_command(run, std::string(124, 'x'), Site{});
  EXPECT_EQ(interpreter.commands.size(), 1u);
}

}  // namespace
}  // namespace quoplem

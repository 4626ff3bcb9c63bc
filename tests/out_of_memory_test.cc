// Memory that runs out before the run's own steps (here: the console's model of a huge
// screen) still ends with the failure report, not an abort.
#include <regex>
#include <string>

#include "support/fixtures/e2e_fixture.h"

namespace quoplem::e2e {
namespace {

class OutOfMemoryTest : public E2eTest {};

TEST_F(OutOfMemoryTest, BeforeTheRunIsReportedAsOutOfMemory) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's reservations do not fit under an address-space limit; its allocator
  // refuses instead what passes 2 MB at once, as the cells of a screen of 1,000 by 1,000
  // do (4 MB).
  const std::string limit =
      "export ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}allocator_may_return_null=1:"
      "max_allocation_size_mb=2\"";
#else
  // Room for the program itself (about 6 MB) but not for the cells of a screen of 1,000
  // by 1,000 as well (4 MB).
  const std::string limit = "ulimit -v 8000";
#endif
  ASSERT_NO_FATAL_FAILURE(start({.args = {"12-25-93"},
                                 .stdout_file = "out.txt",
                                 .before = "stty rows 1000 cols 1000; " + limit}));
  ASSERT_TRUE(wait_done());
  const std::string out = read_file(work() / "out.txt");
  EXPECT_TRUE(std::regex_match(
      out,
      std::regex("\r\nOut of memory in module QUOPLEM  at address [0-9A-F]{4}:[0-9A-F]{4}\r\n")))
      << out;
  EXPECT_EQ(status(), 1);
  EXPECT_TRUE(no_listing_left());
}

}  // namespace
}  // namespace quoplem::e2e
